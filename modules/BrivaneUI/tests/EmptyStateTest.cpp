/*
 * Checks the placeholder view shown when there is nothing to list: a figure, a title, and
 * optionally a message, an accessory, a primary button and a secondary area. The view receives
 * factories for its figure and its primary button, and the factories used here count their calls,
 * so a test can tell that a part was never built and not merely hidden. Layout tests show the view
 * at a fixed size and measure the text column. The gallery saves pictures for a person to look at.
 */
#include <BrivaneUI/EmptyState.h>

#include <BrivaneUI/LineLimitedLabel.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace BrivaneUI;

namespace {

// Long enough to need more than two lines in a column 260 pixels wide, which the wrapping test
// confirms before relying on it.
const QString kLongMessage =
    u"The daemon on this computer is not running, so there is nothing to show here yet. Start it "
    "from the status menu, or wait a moment while it comes back on its own after an update."_s;

// Counts factory calls and button actions. The factories keep a reference to it, so it must be
// declared before the view and outlive it.
struct Calls
{
    int icon = 0;
    int progress = 0;
    int button = 0;
    int action = 0;
};

// Fixed sizes and colours, so that the tests can compare against plain numbers such as 36, 260 and
// 6.
EmptyStateStyle styleCounting(Calls &calls, bool dark = false)
{
    EmptyStateStyle style;
    style.iconSize = 36;
    style.titleFont.setPointSize(15);
    style.titleFont.setBold(true);
    style.messageFont.setPointSize(11);
    style.iconTint = dark ? QColor(143, 163, 240) : QColor(91, 108, 204);
    style.titleTint = dark ? QColor(237, 241, 248) : QColor(31, 36, 51);
    style.messageTint = dark ? QColor(155, 166, 188) : QColor(74, 84, 104);
    style.spacing = 12;
    style.textSpacing = 6;
    style.textWidth = 260;
    style.messageLineLimit = 2;
    style.primaryButton = [&calls](std::function<void()> action) {
        ++calls.button;
        auto *button = new QPushButton(u"Start daemon"_s);
        // The button is also the context object, so the connection ends when the button is
        // deleted.
        QObject::connect(button, &QPushButton::clicked, button, action);
        return button;
    };
    return style;
}

/// An icon that reports the size it was built for.
std::function<QWidget *(qreal)> iconCounting(Calls &calls)
{
    return [&calls](qreal size) {
        ++calls.icon;
        auto *icon = new QLabel(u"\u25CE"_s);
        // The object names let a test tell which of the two factories made the figure.
        icon->setObjectName(u"icon"_s);
        icon->setProperty("builtForSize", size);
        QFont font = icon->font();
        font.setPixelSize(int(size));
        icon->setFont(font);
        return icon;
    };
}

// Unlike the icon factory, this one takes no size.
std::function<QWidget *()> progressCounting(Calls &calls)
{
    return [&calls] {
        ++calls.progress;
        auto *progress = new QLabel(u"\u231B"_s);
        progress->setObjectName(u"progress"_s);
        return progress;
    };
}

// Saves a picture only if the environment variable names a folder, so an ordinary run writes
// nothing.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"empty-state-"_s + name + u".png"_s));
}

} // namespace

class EmptyStateTest : public QObject
{
    Q_OBJECT

private slots:
    void buildsOnlyTheShownFigure_data();
    void buildsOnlyTheShownFigure();
    void primaryButtonOnlyWithAnAction();
    void messageWrapsWithinTheColumn_data();
    void messageWrapsWithinTheColumn();
    void accessoryFollowsTheTitleWithoutAMessage();
    void gallery();
};

void EmptyStateTest::buildsOnlyTheShownFigure_data()
{
    QTest::addColumn<bool>("showsProgress");
    QTest::newRow("icon") << false;
    QTest::newRow("progress") << true;
}

void EmptyStateTest::buildsOnlyTheShownFigure()
{
    QFETCH(bool, showsProgress);
    Calls calls;
    // No message and an empty action; the last argument builds the progress figure and is passed
    // in both rows, so the flag alone decides which figure appears.
    EmptyState state(u"No agents yet"_s, std::nullopt, {}, showsProgress, styleCounting(calls),
                     iconCounting(calls), nullptr, nullptr, progressCounting(calls));
    QCOMPARE(calls.icon, showsProgress ? 0 : 1);
    QCOMPARE(calls.progress, showsProgress ? 1 : 0);
    QCOMPARE(state.figure()->objectName(), showsProgress ? u"progress"_s : u"icon"_s);
    if (!showsProgress) {
        QCOMPARE(state.figure()->property("builtForSize").toReal(), 36.0);
        // The view itself applies the icon tint, since the factory sets no colour.
        QCOMPARE(state.figure()->palette().color(QPalette::WindowText), QColor(91, 108, 204));
    }
}

void EmptyStateTest::primaryButtonOnlyWithAnAction()
{
    Calls calls;
    EmptyState without(u"Nothing here"_s, u"Come back later."_s, {}, false, styleCounting(calls),
                       iconCounting(calls), nullptr, nullptr, progressCounting(calls));
    // Without an action the factory is not even called, and no other push button may exist in the
    // view either.
    QCOMPARE(calls.button, 0);
    QVERIFY(!without.primaryButton());
    QVERIFY(!without.findChild<QPushButton *>());

    EmptyState with(u"Nothing here"_s, u"Come back later."_s, [&calls] { ++calls.action; }, false,
                    styleCounting(calls), iconCounting(calls), nullptr, nullptr,
                    progressCounting(calls));
    QCOMPARE(calls.button, 1);
    QVERIFY(with.primaryButton());
    with.resize(400, 300);
    with.show();
    QVERIFY(QTest::qWaitForWindowExposed(&with));
    QTest::mouseClick(with.primaryButton(), Qt::LeftButton);
    // Exactly one: the style's factory has already connected the action, so a second connection
    // made by the view would count 2.
    QCOMPARE(calls.action, 1);
}

void EmptyStateTest::messageWrapsWithinTheColumn_data()
{
    QTest::addColumn<int>("lineLimit");
    QTest::newRow("cut at two lines") << 2;
    // 0 is just this test's mark for no limit; the style expresses that with an empty optional.
    QTest::newRow("no limit shows every line") << 0;
}

void EmptyStateTest::messageWrapsWithinTheColumn()
{
    QFETCH(int, lineLimit);
    Calls calls;
    EmptyStateStyle style = styleCounting(calls);
    if (lineLimit == 0)
        style.messageLineLimit.reset();
    EmptyState state(u"Daemon stopped"_s, kLongMessage, {}, false, style, iconCounting(calls),
                     nullptr, nullptr, progressCounting(calls));
    state.resize(600, 400);
    state.show();
    QVERIFY(QTest::qWaitForWindowExposed(&state));
    // The column keeps the style's text width although the view is 600 wide.
    QCOMPARE(state.textColumn()->width(), 260);
    // Centred in the offered width.
    QCOMPARE(state.textColumn()->geometry().center().x(), state.rect().center().x());
    LineLimitedLabel *message = state.messageLabel();
    QVERIFY(message);
    const QStringList lines = message->visibleLines(message->width());
    // The text's width on one line, divided by the column width and rounded down. A value of at
    // least 3 proves that two lines cannot hold it, whatever font the machine uses.
    const int whole = message->fontMetrics().horizontalAdvance(kLongMessage) / 260;
    QVERIFY(whole >= 3);
    if (lineLimit == 2) {
        QCOMPARE(lines.size(), 2);
        // A cut message ends in an ellipsis.
        QVERIFY(lines.last().endsWith(u'\u2026'));
    } else {
        QVERIFY(lines.size() > 2);
        QVERIFY(!lines.last().endsWith(u'\u2026'));
    }
    // Cutting affects only what is drawn; the label still returns the whole text.
    QCOMPARE(message->text(), kLongMessage);
}

void EmptyStateTest::accessoryFollowsTheTitleWithoutAMessage()
{
    Calls calls;
    // Created without parents. The view takes both in, and the checks below show the accessory
    // placed inside the text column.
    auto *accessory = new QLabel(u"accessory"_s);
    auto *secondary = new QPushButton(u"Open settings"_s);
    EmptyState state(u"No terminals"_s, std::nullopt, {}, false, styleCounting(calls),
                     iconCounting(calls), accessory, secondary, progressCounting(calls));
    state.resize(400, 300);
    state.show();
    QVERIFY(QTest::qWaitForWindowExposed(&state));
    QVERIFY(!state.messageLabel());
    const QLabel *title = state.titleLabel();
    QCOMPARE(accessory->parentWidget(), state.textColumn());
    // QRect::bottom() is the last row inside the rectangle, so 1 more is the first row below the
    // title; 6 is the style's text spacing.
    QCOMPARE(accessory->geometry().top(), title->geometry().bottom() + 1 + 6);
    // The secondary area comes last, under the text column.
    QVERIFY(secondary->mapTo(&state, QPoint()).y()
            > state.textColumn()->geometry().bottom());
}

// Compares nothing beyond the window being exposed. The action does nothing and is there so that
// the primary button appears.
void EmptyStateTest::gallery()
{
    for (const bool dark : {false, true}) {
        Calls calls;
        EmptyState state(u"Daemon stopped"_s, kLongMessage, [] {}, false,
                         styleCounting(calls, dark), iconCounting(calls), nullptr,
                         new QPushButton(u"Open settings"_s), progressCounting(calls));
        state.setAutoFillBackground(true);
        QPalette palette = state.palette();
        palette.setColor(QPalette::Window, dark ? QColor(19, 24, 36) : QColor(244, 246, 251));
        state.setPalette(palette);
        state.resize(420, 280);
        state.show();
        QVERIFY(QTest::qWaitForWindowExposed(&state));
        saveShot(&state, dark ? u"dark"_s : u"light"_s);
    }
}

QTEST_MAIN(EmptyStateTest)

#include "EmptyStateTest.moc"
