/*
 * Checks the row that ToastContent builds from an icon, a text and an action, and pins the two
 * toast durations.
 */
#include "BrivaneUI/ToastContent.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace BrivaneUI;

class ToastContentTest : public QObject
{
    Q_OBJECT

private slots:
    void rowOfIconTextAndAction();
    void timings();
};

void ToastContentTest::rowOfIconTextAndAction()
{
    auto *icon = new QLabel(u"\u2713"_s);
    auto *action = new QPushButton(u"Undo"_s);
    // A text that happens to be a key is shown as it is.
    ToastContent content(u"toast.copied"_s, icon, action);
    content.show();
    // Positions are meaningful only after the layout has run.
    QVERIFY(QTest::qWaitForWindowExposed(&content));
    QCOMPARE(content.textLabel()->text(), u"toast.copied"_s);
    QCOMPARE(content.textLabel()->textFormat(), Qt::PlainText);
    // QRect::right() is the last column inside the rectangle, hence the extra 1: an icon ending at
    // 9 and a text starting at 18 are 18 - 9 - 1 = 8 apart.
    QCOMPARE(content.textLabel()->x() - icon->geometry().right() - 1, 8);
    QCOMPARE(action->x() - content.textLabel()->geometry().right() - 1, 8);
    QCOMPARE(icon->geometry().center().y(), content.rect().center().y());
    QCOMPARE(action->geometry().center().y(), content.rect().center().y());
    ToastContent bare(u"Saved"_s, nullptr, nullptr);
    // Without icon and action no empty placeholders remain, just the text label.
    QCOMPARE(bare.findChildren<QWidget *>().size(), 1);
}

void ToastContentTest::timings()
{
    QCOMPARE(ToastTiming::successSeconds, 3.0);
    QCOMPARE(ToastTiming::errorSeconds, 5.0);
}

QTEST_MAIN(ToastContentTest)

#include "ToastContentTest.moc"
