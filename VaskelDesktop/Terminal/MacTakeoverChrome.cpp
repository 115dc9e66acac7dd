/*
 * Shows that another device has taken control of a terminal, and offers to take it back. The state
 * class holds the model and the cooldown, changes them on displacement, user choices and mode
 * reports, and calls its change callback after each new model. The overlay draws a given model as
 * a dialog, a lock bar or a toast, and sends button clicks out as signals without changing the
 * model itself, so its owner has to link the two. The take-over buttons count the cooldown down on
 * their own. Pending and toast phases end through scheduled callbacks that check whether the state
 * still exists.
 */
#include "Terminal/MacTakeoverChrome.h"

#include "App/AppLifecycleGate.h"
#include "GlassChrome/VaskelToast.h"
#include "SharedUI/LanguageManager.h"

#include <BrivaneUI/DesignTokens.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace Tokens = BrivaneUI::DesignTokens;

// ---- state ----------------------------------------------------------------------------------

MacTakeoverChromeState::MacTakeoverChromeState(Clock clock, Schedule schedule,
                                               std::function<void()> changed)
    : m_clock(std::move(clock)), m_schedule(std::move(schedule)), m_changed(std::move(changed)),
      m_self(std::make_shared<MacTakeoverChromeState *>(this))
{}

// Every change of the model goes through here. The model is stored before the callback runs, so a
// callback that reads the state sees the new value.
void MacTakeoverChromeState::set(const MacTakeoverChromeModel &model)
{
    m_model = model;
    if (m_changed)
        m_changed();
}

void MacTakeoverChromeState::displaced(bool elsewhere,
                                       const std::optional<QDateTime> &cooldownUntil)
{
    // Set ahead of the model because set() notifies at once, and the listener may read the
    // cooldown together with the model.
    m_cooldownUntil = cooldownUntil;
    set({elsewhere, false, false, false});
}

// Starts a takeover, or returns false and changes nothing while the cooldown runs. At the exact
// end of the cooldown the request is allowed, since only a later time blocks it.
bool MacTakeoverChromeState::takeOver(const std::function<void()> &request)
{
    if (m_cooldownUntil && *m_cooldownUntil > m_clock())
        return false;
    MacTakeoverChromeModel next = m_model;
    // Dismissing the dialog along with setting pending moves the display to the lock bar, which is
    // where the progress is shown.
    next.dialogDismissed = true;
    next.pending = true;
    set(next);
    // Called after pending is set: if the request is answered before it returns,
    // authoritativeMode() already finds pending true and shows the toast.
    if (request)
        request();
    // The state object owns the only lasting shared pointer, so this weak one expires with it and
    // a late timer can't reach a destroyed object.
    const std::weak_ptr<MacTakeoverChromeState *> weak = m_self;
    m_schedule(kPendingTimeout, [weak] {
        const auto self = weak.lock();
        // Pending is already false when an answer came in time, and then the timeout has nothing
        // to do.
        if (!self || !*self || !(*self)->m_model.pending)
            return;
        // Copied from the model as it is now, not as it was at the request, so changes made in
        // between are kept. The dialog stays dismissed and the lock bar offers its button again.
        MacTakeoverChromeModel later = (*self)->m_model;
        later.pending = false;
        (*self)->set(later);
    });
    return true;
}

// Hides the dialog but leaves the displacement in place, so the lock bar stays as the sign that
// the pane is read-only.
void MacTakeoverChromeState::keepWatching()
{
    MacTakeoverChromeModel next = m_model;
    next.dialogDismissed = true;
    set(next);
}

// Handles a confirmation that this device has control, given as "takeover" or "owned". Other modes
// are ignored and leave the chrome as it was.
void MacTakeoverChromeState::authoritativeMode(const QString &mode)
{
    if (mode != u"takeover"_s && mode != u"owned"_s)
        return;
    // Success is announced only when this device had asked for control. A toast already showing is
    // carried over, so a repeated report of the mode does not cut it short; a report that nobody
    // asked for just clears the chrome.
    const bool toast = m_model.pending || m_model.showToast;
    set({std::nullopt, false, false, toast});
    if (!toast)
        return;
    const std::weak_ptr<MacTakeoverChromeState *> weak = m_self;
    m_schedule(kToastDuration, [weak] {
        const auto self = weak.lock();
        if (!self || !*self)
            return;
        // Only the toast flag is lowered in the current model, so a displacement that arrived
        // while the toast was up is kept.
        MacTakeoverChromeModel later = (*self)->m_model;
        later.showToast = false;
        (*self)->set(later);
    });
}

// Returns to the empty model, in which the overlay shows nothing, and forgets the cooldown before
// listeners are told.
void MacTakeoverChromeState::reset()
{
    m_cooldownUntil.reset();
    set({});
}

// Rounds up, so the count reaches 0 only when the time is really over: 2100 ms left gives 3, 1 ms
// gives 1, and a past or absent time gives 0. The buttons are enabled at 0 and so never open
// early.
int MacTakeoverChromeState::remainingSeconds(const std::optional<QDateTime> &until,
                                             const QDateTime &now)
{
    if (!until)
        return 0;
    const double seconds = double(now.msecsTo(*until)) / 1000.0;
    if (seconds <= 0)
        return 0;
    return int(std::ceil(seconds));
}

// With 3 seconds left "Take Over" becomes "Take Over · 3s"; at 0 the plain label returns.
QString MacTakeoverChromeState::buttonLabel(const QString &label, int remaining)
{
    if (remaining <= 0)
        return label;
    return label + u" \u00B7 "_s + QString::number(remaining) + u's';
}

// ---- take-over button -----------------------------------------------------------------------

MacTakeOverButton::MacTakeOverButton(const QString &label, QWidget *parent)
    : QWidget(parent), m_label(label), m_clock([] { return QDateTime::currentDateTimeUtc(); }),
      m_foreground([] { return AppLifecycleGate::shared().isForegroundAndVisible(); })
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new QPushButton(this);
    m_button->setObjectName(u"takeover-btn"_s);
    m_button->setAccessibleName(u"takeover-btn"_s);
    m_button->setCursor(Qt::PointingHandCursor);
    QFont font = m_button->font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    m_button->setFont(font);
    const QColor accent = Tokens::Palette::accent.dark;
    m_button->setStyleSheet(
        u"QPushButton { color: white; background: %1; border: 1px solid %2; border-radius: 7px;"
        u" padding: 7px 14px; }"
        u"QPushButton:hover { background: %2; }"
        u"QPushButton:disabled { color: rgba(255,255,255,0.55); background: rgba(143,163,240,0.35);"
        u" border-color: rgba(143,163,240,0.35); }"_s.arg(Tokens::Palette::accent.light.name(),
                                                          accent.name()));
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &MacTakeOverButton::clicked);
    m_tick = new QTimer(this);
    m_tick->setInterval(1000);
    // The timer only triggers a new look at the clock. It is created before the first refresh(),
    // which uses it, and is not started here.
    connect(m_tick, &QTimer::timeout, this, &MacTakeOverButton::refresh);
    refresh();
}

void MacTakeOverButton::setCooldownUntil(const std::optional<QDateTime> &until)
{
    // Each setter refreshes at once, so the text, the enabled state and the timer follow a new
    // value without waiting for a tick.
    m_until = until;
    refresh();
}

void MacTakeOverButton::setClock(MacTakeoverChromeState::Clock clock)
{
    m_clock = std::move(clock);
    refresh();
}

void MacTakeOverButton::setForeground(std::function<bool()> foreground)
{
    m_foreground = std::move(foreground);
    refresh();
}

bool MacTakeOverButton::ticking() const
{
    return m_tick->isActive();
}

// Computes the remaining time from the clock on each call instead of counting down, so late or
// missed ticks cause no drift.
void MacTakeOverButton::refresh()
{
    const int remaining = MacTakeoverChromeState::remainingSeconds(m_until, m_clock());
    m_button->setText(MacTakeoverChromeState::buttonLabel(m_label, remaining));
    m_button->setEnabled(remaining == 0);
    // Ticks only while someone can see it and a countdown is left.
    if (remaining > 0 && m_foreground && m_foreground()) {
        // Starting a timer that already runs would begin its second again, and frequent refreshes
        // could then hold the next tick back.
        if (!m_tick->isActive())
            m_tick->start();
    } else {
        // Also reached by the tick that finds no time left, which has just enabled the button and
        // so ends the ticking.
        m_tick->stop();
    }
}

// ---- views ----------------------------------------------------------------------------------

namespace {

/// The symbols of the chrome, drawn with the painter: "clock.arrow.circlepath", "display" and
/// "lock.fill".
void paintSymbol(QPainter &painter, const QRectF &box, const QString &name, const QColor &ink)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // All measures below are fractions of the shorter side, so a symbol keeps its shape at any
    // size and is centred in a box that is not square.
    const double s = std::min(box.width(), box.height());
    const QPointF c = box.center();
    if (name == u"lock.fill"_s) {
        painter.setPen(QPen(ink, s * 0.12));
        painter.setBrush(Qt::NoBrush);
        const QRectF shackle(c.x() - s * 0.24, c.y() - s * 0.46, s * 0.48, s * 0.56);
        // Arc angles are given in sixteenths of a degree, counter-clockwise from the right, so
        // this draws the upper half of the ellipse.
        painter.drawArc(shackle, 0, 180 * 16);
        // The legs start at the arc's ends, 0.18 s above the centre, and go down to 0.02 s above
        // it. The body begins at 0.06 s above, so they overlap by 0.04 s and leave no gap.
        painter.drawLine(QPointF(shackle.left(), shackle.center().y()),
                         QPointF(shackle.left(), c.y() - s * 0.02));
        painter.drawLine(QPointF(shackle.right(), shackle.center().y()),
                         QPointF(shackle.right(), c.y() - s * 0.02));
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawRoundedRect(QRectF(c.x() - s * 0.36, c.y() - s * 0.06, s * 0.72, s * 0.52),
                                s * 0.08, s * 0.08);
    } else if (name == u"display"_s) {
        painter.setPen(QPen(ink, s * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(c.x() - s * 0.46, c.y() - s * 0.38, s * 0.92, s * 0.6),
                                s * 0.07, s * 0.07);
        // The screen's lower edge lies at -0.38 s + 0.6 s = 0.22 s, which is where the stand
        // begins.
        painter.drawLine(QPointF(c.x(), c.y() + s * 0.22), QPointF(c.x(), c.y() + s * 0.38));
        painter.drawLine(QPointF(c.x() - s * 0.2, c.y() + s * 0.4),
                         QPointF(c.x() + s * 0.2, c.y() + s * 0.4));
    } else {
        // Any name not matched above draws this symbol, including the empty name of a badge whose
        // symbol was not set.
        painter.setPen(QPen(ink, s * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        const QRectF ring(c.x() - s * 0.42, c.y() - s * 0.42, s * 0.84, s * 0.84);
        // From 120 degrees over 300 degrees the arc ends at 420, which is 60 degrees, so a gap of
        // 60 degrees stays open at the top.
        painter.drawArc(ring, 120 * 16, 300 * 16);
        // The arrow head closing the circle, at its upper left.
        const QPointF tip(ring.center().x() + ring.width() / 2 * std::cos(M_PI * 120 / 180),
                          ring.center().y() - ring.height() / 2 * std::sin(M_PI * 120 / 180));
        // The tip is the arc's starting point at 120 degrees, about 0.21 s left of the centre and
        // 0.36 s above it. The sine is subtracted because y grows downward in widget coordinates.
        // The two strokes from it form the arrow head.
        painter.drawLine(tip, tip + QPointF(-s * 0.2, -s * 0.02));
        painter.drawLine(tip, tip + QPointF(s * 0.02, -s * 0.2));
        // The two clock hands, one straight up and one down to the right.
        painter.drawLine(c, QPointF(c.x(), c.y() - s * 0.24));
        painter.drawLine(c, QPointF(c.x() + s * 0.17, c.y() + s * 0.1));
    }
    painter.restore();
}

/// A filled and stroked circle around a symbol.
class SymbolBadge : public QWidget
{
public:
    SymbolBadge(int side, double symbolSize, QColor ink, double fill, double stroke,
                QWidget *parent)
        : QWidget(parent), m_symbolSize(symbolSize), m_ink(ink), m_fill(fill), m_stroke(stroke)
    {
        setFixedSize(side, side);
        // Clicks on the badge go to the widget beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setSymbol(const QString &name)
    {
        m_symbol = name;
        setAccessibleName(name);
        update();
    }
    QString symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Fill and rim share the symbol's colour and differ only in opacity, so one ink sets the
        // look of the whole badge.
        QColor fill = m_ink;
        fill.setAlphaF(m_fill);
        QColor stroke = m_ink;
        stroke.setAlphaF(m_stroke);
        painter.setPen(QPen(stroke, 1));
        painter.setBrush(fill);
        // The inset of half a pixel keeps the one-pixel outline inside the widget: in a badge of
        // 44 the circle is 43 wide and its stroke just reaches the edges.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        const QPointF c = QRectF(rect()).center();
        paintSymbol(
            painter,
            QRectF(c.x() - m_symbolSize / 2, c.y() - m_symbolSize / 2, m_symbolSize, m_symbolSize),
            m_symbol, m_ink);
    }

private:
    QString m_symbol;
    double m_symbolSize;
    QColor m_ink;
    double m_fill;
    double m_stroke;
};

/// The floored glass behind the dialog's card and the lock bar: a dark, nearly opaque fill so
/// the text reads over any terminal, with a hairline rim.
class FlooredGlass : public QWidget
{
public:
    FlooredGlass(double cornerRadius, QWidget *parent) : QWidget(parent), m_radius(cornerRadius)
    {
        setAttribute(Qt::WA_StyledBackground, false);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // The radius is held to half the height, so the very large value given for the lock bar
        // yields a pill: a height of 38 leaves a box of 37 and a radius of 18.5.
        const double radius = std::min(m_radius, box.height() / 2);
        QLinearGradient fill(box.topLeft(), box.bottomLeft());
        fill.setColorAt(0, QColor(38, 42, 54, 242));
        fill.setColorAt(1, QColor(24, 27, 35, 242));
        painter.setBrush(fill);
        painter.setPen(QPen(QColor(255, 255, 255, 36), 1));
        painter.drawRoundedRect(box, radius, radius);
    }

private:
    double m_radius;
};

QLabel *makeLabel(const QString &text, double points, QFont::Weight weight, const QColor &ink,
                  QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    // The size is applied in whole pixels, so a fraction is rounded: 10.5 becomes 11.
    font.setPixelSize(int(std::lround(points)));
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ink);
    label->setPalette(palette);
    return label;
}

/// A full-size wash of black at `opacity` that takes no mouse input.
class Wash : public QWidget
{
public:
    Wash(double opacity, QWidget *parent) : QWidget(parent), m_opacity(opacity)
    {
        // The wash lies over the terminal, so mouse input has to pass through it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The opacity is turned into an alpha from 0 to 255: 0.18 gives 45.9, rounded to 46.
        painter.fillRect(rect(), QColor(0, 0, 0, int(std::lround(m_opacity * 255))));
    }

private:
    double m_opacity;
};

const QString kDialogTitleElsewhere = u"Taken over while you were away"_s;
const QString kDialogBodyElsewhere =
    u"Another device started controlling this terminal while this one was away. You're "
    u"watching read-only."_s;
const QString kDialogTitleOpened = u"Another device took over"_s;
const QString kDialogBodyOpened =
    u"This terminal was just opened on another device, so it has control. You're watching "
    u"read-only."_s;

} // namespace

// Builds every part up front and hides it by applying the empty model. That has to come last,
// since setModel() uses the dialog, the lock bar and both buttons without testing for them.
MacTakeoverChromeOverlay::MacTakeoverChromeOverlay(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"takeover-chrome"_s);
    if (parent) {
        // The wash is a sibling of the overlay and not a child, because the overlay is masked down
        // to the lock bar and would clip it. Without a parent there is no wash.
        m_wash = new Wash(0.18, parent);
        m_wash->hide();
    }
    buildDialog();
    buildLockBar();
    setModel({}, std::nullopt);
}

MacTakeoverChromeOverlay::~MacTakeoverChromeOverlay()
{
    // Wash and toast belong to the parent widget and would outlive the overlay. If the parent has
    // already deleted them the guarded pointers are null, and deleting null does nothing.
    delete m_wash.data();
    delete m_toast.data();
}

void MacTakeoverChromeOverlay::buildDialog()
{
    const QColor accent = Tokens::Palette::accent.dark;
    m_dialog = new QWidget(this);
    m_dialog->setObjectName(u"takeover-dialog"_s);
    m_dialog->setAccessibleName(u"takeover-dialog"_s);
    auto *outer = new QVBoxLayout(m_dialog);
    outer->setContentsMargins(24, 24, 24, 24);
    // This stretch and the one at the end centre the card vertically; the pair in the row does the
    // same sideways.
    outer->addStretch();
    auto *row = new QHBoxLayout;
    row->addStretch();
    m_card = new FlooredGlass(16, m_dialog);
    // The card takes the width it is offered up to this limit, and the stretches beside it take
    // the rest.
    m_card->setMaximumWidth(340);
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    m_badge = new SymbolBadge(44, 17, accent, 0.18, 0.35, m_card);
    column->addWidget(m_badge, 0, Qt::AlignHCenter);
    // Title and body start empty; setModel() fills them in when it is given a displacement.
    m_title = makeLabel({}, 14, QFont::DemiBold, Tokens::Palette::fgPrimary.dark, m_card);
    m_title->setAlignment(Qt::AlignCenter);
    column->addWidget(m_title);
    m_body = makeLabel({}, 12, QFont::Normal, Tokens::Palette::fgSecondary.dark, m_card);
    m_body->setAlignment(Qt::AlignCenter);
    m_body->setWordWrap(true);
    column->addWidget(m_body);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(10);
    buttons->addStretch();
    // A quiet glass button drawn for the dark card, whatever the system appearance.
    m_keepWatching = new QPushButton(
        LanguageManager::localized("macos.mac_takeover_chrome.keep_watching"), m_card);
    m_keepWatching->setObjectName(u"takeover-keep-watching"_s);
    m_keepWatching->setAccessibleName(u"takeover-keep-watching"_s);
    m_keepWatching->setCursor(Qt::PointingHandCursor);
    QFont keepFont = m_keepWatching->font();
    keepFont.setPixelSize(12);
    keepFont.setWeight(QFont::Medium);
    m_keepWatching->setFont(keepFont);
    m_keepWatching->setStyleSheet(
        u"QPushButton { color: %1; background: rgba(255,255,255,0.08);"
        u" border: 1px solid rgba(255,255,255,0.16); border-radius: 7px; padding: 7px 14px; }"
        u"QPushButton:hover { background: rgba(255,255,255,0.14); }"_s.arg(
            Tokens::Palette::fgPrimary.dark.name()));
    buttons->addWidget(m_keepWatching);
    m_dialogTakeOver = new MacTakeOverButton(u"Take Over Here"_s, m_card);
    buttons->addWidget(m_dialogTakeOver);
    buttons->addStretch();
    column->addLayout(buttons);
    row->addWidget(m_card, 1);
    row->addStretch();
    outer->addLayout(row);
    outer->addStretch();
    connect(m_keepWatching, &QAbstractButton::clicked, this,
            &MacTakeoverChromeOverlay::keepWatchingRequested);
    // The lock bar's button raises the same signal, so a listener handles a takeover in one way
    // wherever it was clicked.
    connect(m_dialogTakeOver, &MacTakeOverButton::clicked, this,
            &MacTakeoverChromeOverlay::takeOverRequested);
}

void MacTakeoverChromeOverlay::buildLockBar()
{
    const QColor warn = Tokens::StatusInk::warn.dark;
    auto *bar = new FlooredGlass(999, this);
    m_lockBar = bar;
    m_lockBar->setObjectName(u"takeover-lockbar"_s);
    m_lockBar->setAccessibleName(u"takeover-lockbar"_s);
    auto *row = new QHBoxLayout(m_lockBar);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(10);
    auto *lock = new SymbolBadge(24, 11, warn, 0.16, 0.40, m_lockBar);
    lock->setSymbol(u"lock.fill"_s);
    row->addWidget(lock);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(makeLabel(LanguageManager::localized("macos.mac_takeover_chrome.read_only"),
                               12, QFont::Medium, Tokens::Palette::fgPrimary.dark, m_lockBar));
    texts->addWidget(makeLabel(
        LanguageManager::localized("macos.mac_takeover_chrome.another_device_has_control"), 10.5,
        QFont::Normal, Tokens::Palette::fgSecondary.dark, m_lockBar));
    row->addLayout(texts);
    row->addSpacing(10);
    row->addStretch();
    // The progress group and the button after it share the end of the bar; setModel() shows
    // exactly one of them.
    m_pending = new QWidget(m_lockBar);
    m_pending->setObjectName(u"takeover-pending"_s);
    m_pending->setAccessibleName(u"takeover-pending"_s);
    auto *pendingRow = new QHBoxLayout(m_pending);
    pendingRow->setContentsMargins(0, 0, 0, 0);
    pendingRow->setSpacing(5);
    auto *progress = new QProgressBar(m_pending);
    // A range from 0 to 0 makes the bar a busy indicator, as there is no measure of progress to
    // show.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(36, 6);
    pendingRow->addWidget(progress);
    pendingRow->addWidget(
        makeLabel(LanguageManager::localized("macos.mac_takeover_chrome.taking_over"), 11,
                  QFont::DemiBold, Tokens::Palette::fgPrimary.dark, m_pending));
    row->addWidget(m_pending);
    m_lockTakeOver = new MacTakeOverButton(u"Take Over"_s, m_lockBar);
    row->addWidget(m_lockTakeOver);
    connect(m_lockTakeOver, &MacTakeOverButton::clicked, this,
            &MacTakeoverChromeOverlay::takeOverRequested);
}

QWidget *MacTakeoverChromeOverlay::toast() const
{
    // Null while no toast is up, also after the toast has been deleted.
    return m_toast.data();
}

QAbstractButton *MacTakeoverChromeOverlay::keepWatchingButton() const
{
    return m_keepWatching;
}

void MacTakeoverChromeOverlay::setClock(MacTakeoverChromeState::Clock clock)
{
    // Both buttons get the same clock so that their countdowns agree; the first takes a copy and
    // the second the original.
    m_dialogTakeOver->setClock(clock);
    m_lockTakeOver->setClock(std::move(clock));
}

void MacTakeoverChromeOverlay::setForeground(std::function<bool()> foreground)
{
    m_dialogTakeOver->setForeground(foreground);
    m_lockTakeOver->setForeground(std::move(foreground));
}

// Applies the whole model each time, so it can be repeated with the same values. The texts and
// visibilities come first and relayout() last, when the parts to be placed are known.
void MacTakeoverChromeOverlay::setModel(const MacTakeoverChromeModel &model,
                                        const std::optional<QDateTime> &cooldownUntil)
{
    m_model = model;
    // The hidden button gets the cooldown as well, so the countdown goes on in the lock bar when
    // the dialog is dismissed.
    m_dialogTakeOver->setCooldownUntil(cooldownUntil);
    m_lockTakeOver->setCooldownUntil(cooldownUntil);
    // At most one of the three is true. Displaced and not dismissed gives the dialog, displaced
    // and dismissed gives the lock bar, and the toast needs the displacement to be gone.
    const bool dialog = model.displaced && !model.dialogDismissed;
    const bool lockBar = model.displaced && model.dialogDismissed;
    const bool toast = !model.displaced && model.showToast;
    if (model.displaced) {
        // The test above asks whether a value is present, not whether it is true: a stored false
        // is still a displacement, one that happened while this viewer was there.
        const bool elsewhere = *model.displaced;
        // The badge class is local to this source, so the member holds a plainer type. The cast
        // holds because buildDialog() always creates a SymbolBadge for it.
        static_cast<SymbolBadge *>(m_badge)->setSymbol(elsewhere ? u"clock.arrow.circlepath"_s
                                                                 : u"display"_s);
        m_title->setText(elsewhere ? kDialogTitleElsewhere : kDialogTitleOpened);
        m_body->setText(elsewhere ? kDialogBodyElsewhere : kDialogBodyOpened);
    }
    m_pending->setVisible(model.pending);
    m_lockTakeOver->setVisible(!model.pending);
    m_dialog->setVisible(dialog);
    m_lockBar->setVisible(lockBar);
    // A toast already up is kept, so repeated models do not build another one.
    if (toast && !m_toast) {
        VaskelToastMessage message;
        message.kind = VaskelToastMessage::Kind::success;
        message.text = LanguageManager::localized("macos.mac_takeover_chrome.you_have_control");
        // Its parent is the overlay's parent: when the toast shows, the overlay itself is hidden
        // and would hide a child with it.
        m_toast = new VaskelToast(message, parentWidget());
        m_toast->setObjectName(u"takeover-holder-toast"_s);
        m_toast->setAccessibleName(u"takeover-holder-toast"_s);
        m_toast->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_toast->show();
    } else if (!toast && m_toast) {
        // Deleting it empties the guarded pointer, so the next success creates a new toast.
        delete m_toast.data();
    }
    if (m_wash)
        m_wash->setVisible(lockBar);
    setVisible(dialog || lockBar);
    relayout();
}

// Places the parts and restacks them. The raises run from bottom to top: wash, overlay, toast.
void MacTakeoverChromeOverlay::relayout()
{
    m_dialog->setGeometry(rect());
    const int barHeight = m_lockBar->sizeHint().height();
    // Ten pixels are left free on each side, so a width of 600 gives a bar of 580. Below a width
    // of 20 the bar gets zero and not a negative width.
    m_lockBar->setGeometry(10, 10, std::max(0, width() - 20), barHeight);
    if (m_wash && parentWidget()) {
        // As a sibling the wash needs the overlay's geometry in the parent's coordinates, while
        // the children above are placed within rect().
        m_wash->setGeometry(geometry());
        m_wash->raise();
    }
    raise();
    if (m_toast) {
        const QSize hint = m_toast->sizeHint();
        // Centred over the overlay, again in the parent's coordinates: a toast 200 wide over an
        // overlay 600 wide starts 200 from its left edge.
        m_toast->setGeometry(x() + (width() - hint.width()) / 2, y() + 10, hint.width(),
                             hint.height());
        m_toast->raise();
    }
    // Over the lock bar alone, the terminal beneath keeps its mouse.
    if (m_model.displaced && m_model.dialogDismissed)
        setMask(QRegion(m_lockBar->geometry()));
    else
        clearMask();
}

void MacTakeoverChromeOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void MacTakeoverChromeOverlay::paintEvent(QPaintEvent *)
{
    // Only the dialog dims the whole area from here. With the lock bar the overlay paints nothing
    // of its own.
    if (!m_model.displaced || m_model.dialogDismissed)
        return;
    QPainter painter(this);
    // An opacity of 0.55 gives an alpha of 140.
    painter.fillRect(rect(), QColor(0, 0, 0, int(std::lround(0.55 * 255))));
}

} // namespace VaskelDesktop

#include "moc_MacTakeoverChrome.cpp"
