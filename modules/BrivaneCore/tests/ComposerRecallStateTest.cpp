#include <BrivaneCore/ComposerRecallState.h>

#include <QTest>

using namespace Qt::StringLiterals;
using namespace BrivaneCore;

namespace {

using Records = QList<std::pair<QString, QString>>; // pane, sent text
using Histories = QHash<QString, QStringList>;

} // namespace

class ComposerRecallStateTest : public QObject
{
    Q_OBJECT

private slots:
    void record_data();
    void record();
    void keepsTheNewestHundredInSendingOrder();
    void retain_data();
    void retain();
};

void ComposerRecallStateTest::record_data()
{
    QTest::addColumn<Records>("records");
    QTest::addColumn<Histories>("expected");

    QTest::newRow("blank text leaves no list behind")
        << Records{{u"%1"_s, u"  \n\t \r\n"_s}, {u"%1"_s, QString()}} << Histories{};
    QTest::newRow("same text twice in a row is kept once")
        << Records{{u"%1"_s, u"ls"_s}, {u"%1"_s, u"ls"_s}} << Histories{{u"%1"_s, {u"ls"_s}}};
    QTest::newRow("a text can come back after another")
        << Records{{u"%1"_s, u"ls"_s}, {u"%1"_s, u"pwd"_s}, {u"%1"_s, u"ls"_s}}
        << Histories{{u"%1"_s, {u"ls"_s, u"pwd"_s, u"ls"_s}}};
    QTest::newRow("stored trimmed, and the trimmed text is then a repeat")
        << Records{{u"%1"_s, u"   fix the build\n"_s}, {u"%1"_s, u"fix the build"_s}}
        << Histories{{u"%1"_s, {u"fix the build"_s}}};
    QTest::newRow("inner line breaks stay") << Records{{u"%1"_s, u"\nline one\nline two\n"_s}}
                                            << Histories{{u"%1"_s, {u"line one\nline two"_s}}};
    QTest::newRow("panes are independent")
        << Records{{u"%1"_s, u"ls"_s}, {u"%2"_s, u"ls"_s}, {u"%1"_s, u"pwd"_s}}
        << Histories{{u"%1"_s, {u"ls"_s, u"pwd"_s}}, {u"%2"_s, {u"ls"_s}}};
}

void ComposerRecallStateTest::record()
{
    QFETCH(Records, records);
    QFETCH(Histories, expected);

    ComposerRecallState state;
    for (const auto &[pane, text] : records)
        state.record(pane, text);
    QCOMPARE(state.historyByPane, expected);
}

void ComposerRecallStateTest::keepsTheNewestHundredInSendingOrder()
{
    ComposerRecallState state;
    QStringList sent;
    for (int i = 1; i <= 101; ++i) {
        sent << u"message %1"_s.arg(i);
        state.record(u"%1"_s, sent.constLast());
    }

    QCOMPARE(state.historyByPane.value(u"%1"_s), sent.mid(1));
    state.record(u"%1"_s, u"message 101"_s);
    QCOMPARE(state.historyByPane.value(u"%1"_s).size(), ComposerRecallState::kMaxEntries);
}

void ComposerRecallStateTest::retain_data()
{
    QTest::addColumn<QSet<QString>>("listed");
    QTest::addColumn<QStringList>("expectedPanes");

    QTest::newRow("panes still listed keep their history")
        << QSet<QString>{u"%1"_s, u"%3"_s, u"%9"_s} << QStringList{u"%1"_s, u"%3"_s};
    QTest::newRow("none of the recorded panes listed") << QSet<QString>{u"%7"_s} << QStringList{};
    QTest::newRow("empty set") << QSet<QString>{} << QStringList{};
}

void ComposerRecallStateTest::retain()
{
    QFETCH(QSet<QString>, listed);
    QFETCH(QStringList, expectedPanes);

    ComposerRecallState state;
    for (const QString &pane : {u"%1"_s, u"%2"_s, u"%3"_s})
        state.record(pane, u"echo "_s + pane);
    state.retain(listed);

    QStringList panes = state.historyByPane.keys();
    panes.sort();
    QCOMPARE(panes, expectedPanes);
    for (const QString &pane : std::as_const(panes))
        QCOMPARE(state.historyByPane.value(pane), QStringList{u"echo "_s + pane});
}

QTEST_GUILESS_MAIN(ComposerRecallStateTest)

#include "ComposerRecallStateTest.moc"
