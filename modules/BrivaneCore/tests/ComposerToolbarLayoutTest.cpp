#include <BrivaneCore/ComposerToolbarLayout.h>

#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;
using namespace BrivaneCore;
using ComposerToolbarLayout::Form;

class ComposerToolbarLayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void texts();
    void form_data();
    void form();
};

void ComposerToolbarLayoutTest::texts()
{
    QStringList texts;
    for (const Form form : ComposerToolbarLayout::kAllForms) {
        texts << ComposerToolbarLayout::text(form);
        QCOMPARE(ComposerToolbarLayout::formFromText(texts.constLast()), form);
    }
    QCOMPARE(texts, (QStringList{u"full"_s, u"compact"_s, u"minimal"_s}));
    QCOMPARE(sizeof(Form), 1u);

    for (const QString &other : {u"Full"_s, u" full"_s, QString(), u"wide"_s})
        QCOMPARE(ComposerToolbarLayout::formFromText(other), std::nullopt);
}

void ComposerToolbarLayoutTest::form_data()
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();

    QTest::addColumn<double>("width");
    QTest::addColumn<double>("trailingWidth");
    QTest::addColumn<Form>("current");
    QTest::addColumn<Form>("expected");

    QTest::newRow("318 stays full") << 318.0 << 0.0 << Form::Full << Form::Full;
    QTest::newRow("just under 318 leaves full") << 317.9 << 0.0 << Form::Full << Form::Compact;
    QTest::newRow("318 does not bring compact back")
        << 318.0 << 0.0 << Form::Compact << Form::Compact;
    QTest::newRow("326 brings compact back") << 326.0 << 0.0 << Form::Compact << Form::Full;
    QTest::newRow("326 brings minimal back to full") << 326.0 << 0.0 << Form::Minimal << Form::Full;
    QTest::newRow("174 stays compact") << 174.0 << 0.0 << Form::Compact << Form::Compact;
    QTest::newRow("just under 174 gives minimal") << 173.9 << 0.0 << Form::Full << Form::Minimal;
    QTest::newRow("174 does not bring minimal back")
        << 174.0 << 0.0 << Form::Minimal << Form::Minimal;
    QTest::newRow("182 brings minimal back") << 182.0 << 0.0 << Form::Minimal << Form::Compact;
    QTest::newRow("trailing accessory: 364 is full") << 364.0 << 40.0 << Form::Full << Form::Full;
    QTest::newRow("trailing accessory: just under 364")
        << 363.5 << 40.0 << Form::Full << Form::Compact;
    QTest::newRow("trailing accessory: 220 is compact")
        << 220.0 << 40.0 << Form::Full << Form::Compact;
    QTest::newRow("trailing accessory: just under 220")
        << 219.5 << 40.0 << Form::Full << Form::Minimal;
    QTest::newRow("negative trailing width reserves nothing")
        << 318.0 << -40.0 << Form::Full << Form::Full;
    QTest::newRow("infinite trailing width reserves nothing")
        << 318.0 << inf << Form::Full << Form::Full;
    QTest::newRow("trailing width not a number reserves nothing")
        << 318.0 << nan << Form::Full << Form::Full;
    QTest::newRow("zero width") << 0.0 << 0.0 << Form::Minimal << Form::Full;
    QTest::newRow("negative width") << -10.0 << 0.0 << Form::Compact << Form::Full;
    QTest::newRow("width not a number") << nan << 0.0 << Form::Minimal << Form::Full;
    QTest::newRow("infinite width") << inf << 0.0 << Form::Minimal << Form::Full;
    QTest::newRow("tiny width") << 1.0 << 0.0 << Form::Full << Form::Minimal;
}

void ComposerToolbarLayoutTest::form()
{
    QFETCH(double, width);
    QFETCH(double, trailingWidth);
    QFETCH(Form, current);
    QFETCH(Form, expected);

    QCOMPARE(ComposerToolbarLayout::form(width, trailingWidth, current), expected);
}

QTEST_GUILESS_MAIN(ComposerToolbarLayoutTest)

#include "ComposerToolbarLayoutTest.moc"
