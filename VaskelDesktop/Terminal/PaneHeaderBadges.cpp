/*
 * Supplies the small widgets of a pane's header: the connection mark, the role and kind badge, the
 * numbered pane badge, the close button and the slot for the machine switcher. State arrives
 * through setters, which work out what to show, keep it in fields or child widgets and ask for a
 * repaint or a new layout; the paint handlers then draw from those fields. Animation and compact
 * forms depend on more than the setters: the connection mark reads the environment flags again
 * when shown and painted, and the switcher slot picks its form from the width it is given. Badges
 * with nothing to show report a zero size, so a header can close the gap they would leave.
 */
#include "Terminal/PaneHeaderBadges.h"

#include "Crew/AgentStatusRing.h"
#include "SharedUI/AgentKindBadge.h"
#include "SharedUI/GlassControlPalette.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "Machines/GlobalMachineSwitcherControl.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"

#include <BrivaneUI/DesignTokens.h>

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace Tokens = BrivaneUI::DesignTokens;

namespace {

// The stroke and the fraction serve both the turning arc and the still one drawn in paintEvent, so
// the two forms keep the same shape. The period goes to the turning arc alone.
constexpr double kRingStroke = 1.25;
constexpr double kRingFraction = 0.7;
constexpr double kRingPeriod = 0.9;

// Decided by exclusion: a connection value added later counts as a ring until it is named here.
bool isRing(TerminalHeaderConnection connection)
{
    return connection != TerminalHeaderConnection::Dot &&
           connection != TerminalHeaderConnection::Quiet;
}

// Empty for the dot and quiet forms, which clears the tooltip and accessible name left by an
// earlier connecting state.
QString connectionText(TerminalHeaderConnection connection)
{
    switch (connection) {
    case TerminalHeaderConnection::Connecting:
        return LanguageManager::localized("macos.terminal.header.connecting_daemon");
    case TerminalHeaderConnection::CheckingLocalConnection:
        return LanguageManager::localized("macos.terminal.header.checking_local_connection");
    case TerminalHeaderConnection::Reconnecting:
        return LanguageManager::localized("macos.terminal.header.reconnecting_daemon");
    case TerminalHeaderConnection::Dot:
    case TerminalHeaderConnection::Quiet:
        break;
    }
    return QString();
}

// The label is returned without a parent; the caller must add it to a widget's layout, which then
// gives it one.
QLabel *chipLabel(const QString &name)
{
    auto *label = new QLabel;
    label->setObjectName(name);
    label->setStyleSheet(u"QLabel { border-radius: 6px; padding: 1px 6px; font-size: 10px;"
                         u" background: rgba(127,127,127,0.16); }"_s);
    label->setFixedHeight(18);
    // An explicit hide keeps the chip hidden when its parent is shown, until setVisible says
    // otherwise.
    label->hide();
    return label;
}

} // namespace

TerminalHeaderConnectionIndicator::TerminalHeaderConnectionIndicator(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"pane-header-connection"_s);
    setFixedSize(8, 8);
    GlassObservation::follow(this);
}

// Reconnecting ignores the caller's colour and uses the warning colour, resolved on each call so
// that it matches the present light or dark appearance.
QColor TerminalHeaderConnectionIndicator::ringColor() const
{
    if (m_connection == TerminalHeaderConnection::Reconnecting)
        return Tokens::Palette::statusWarn.resolved(GlassObservation::isDark(this));
    return isRing(m_connection) ? m_connectingColor : QColor();
}

// The arc takes its colour when it is built, so a changed state or colour deletes it and refresh
// builds another. An identical call keeps the arc, and its turning is not restarted. The fields
// must be stored before refresh, which reads them through ringColor.
void TerminalHeaderConnectionIndicator::setConnection(TerminalHeaderConnection connection,
                                                      const QColor &dotColor,
                                                      const QColor &connectingColor)
{
    const bool changed = connection != m_connection || dotColor != m_dotColor ||
                         connectingColor != m_connectingColor;
    m_connection = connection;
    m_dotColor = dotColor;
    m_connectingColor = connectingColor;
    const QString text = connectionText(connection);
    setToolTip(text);
    setAccessibleName(text);
    if (changed) {
        delete m_arc;
        m_arc = nullptr;
    }
    refresh();
    update();
}

// The environment flags may have changed since setConnection ran, so the arc is brought up to date
// before the mark appears.
void TerminalHeaderConnectionIndicator::showEvent(QShowEvent *event)
{
    refresh();
    QWidget::showEvent(event);
}

// Makes the arc exist exactly while a ring is wanted and neither reduced motion nor static
// rendering is set. It does nothing when that already holds, which lets every handler call it
// freely; isTurning reports the outcome.
void TerminalHeaderConnectionIndicator::refresh()
{
    using Env = GlassEnvironment::Key;
    const bool animated = isRing(m_connection) &&
                          !GlassEnvironment::flag(this, Env::reduceMotion) &&
                          !GlassEnvironment::flag(this, Env::staticRender);
    if (animated && !m_arc) {
        m_arc = new ActivityArc(ringColor(), kRingStroke, kRingFraction, kRingPeriod, this);
        m_arc->setObjectName(u"pane-header-connection-arc"_s);
        m_arc->setGeometry(rect());
        // A child created after its parent became visible stays hidden until it is shown
        // explicitly.
        m_arc->show();
    } else if (!animated && m_arc) {
        delete m_arc;
        m_arc = nullptr;
    }
}

// Draws the dot, or the faint full ring with a still arc on top when no turning arc exists.
// Calling refresh first lets a plain repaint pick up a changed motion flag.
void TerminalHeaderConnectionIndicator::paintEvent(QPaintEvent *)
{
    refresh();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_connection == TerminalHeaderConnection::Quiet)
        return;
    if (m_connection == TerminalHeaderConnection::Dot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_dotColor);
        painter.drawEllipse(QRectF(rect()));
        return;
    }
    const QColor ring = ringColor();
    // A pen is centred on its path, so half the stroke is taken off each side: 0.625 on each side
    // of the 8-point box leaves a 6.75 circle whose outer edge just touches the box.
    const double inset = kRingStroke / 2;
    const QRectF circle = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setPen(QPen(GlassControlPalette::withOpacity(ring, 0.22), kRingStroke));
    painter.drawEllipse(circle);
    // The turning arc is a child widget and paints itself over the faint ring.
    if (m_arc)
        return;
    painter.setPen(QPen(ring, kRingStroke, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
    // therefore starts at twelve o'clock and runs clockwise for 0.7 of the circle, about 252
    // degrees.
    painter.drawArc(circle, 90 * 16, -int(kRingFraction * 360 * 16));
}

PaneRoleBadge::PaneRoleBadge(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"pane-header-role"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    m_role = chipLabel(u"pane-header-role-chip"_s);
    row->addWidget(m_role, 0, Qt::AlignVCenter);
}

// Chooses which of the two chips show. A worker gets the role chip and the kind; a manager with a
// known kind gets the kind badge alone; an exited pane without a role gets only the kind. An
// absent role compares unequal to both names.
void PaneRoleBadge::setPane(const std::optional<QString> &role,
                            TerminalViewerCore::PaneAgentKind kind, bool isExited)
{
    const bool manager = role == u"manager"_s;
    const bool worker = role == u"worker"_s;
    m_shown = manager || worker || isExited;
    // With a known agent the kind badge itself carries the manager's role; a shell or an
    // unknown agent has no kind to show.
    const bool roleChip = worker || (manager && !TerminalViewerCore::displayLabel(kind));
    m_role->setText(LanguageManager::localized(manager ? "Manager" : "Worker"));
    m_role->setVisible(m_shown && roleChip);
    // The kind badge receives its kind and manager flag at construction, so a change in either
    // needs a new badge. It is appended to the row again and so stays after the role chip.
    if (!m_kind || m_kind->agentKind() != kind || m_kindManager != manager) {
        delete m_kind;
        m_kind = new AgentKindBadge(kind, manager, false, std::nullopt, false, this);
        m_kindManager = manager;
        layout()->addWidget(m_kind);
        layout()->setAlignment(m_kind, Qt::AlignVCenter);
    }
    m_kind->setVisible(m_shown && !m_kind->isEmpty());
    // sizeHint depends on what is shown, so the surrounding layout has to measure again.
    updateGeometry();
}

// Colours the role chip only; the kind badge is left alone.
void PaneRoleBadge::setInk(const QColor &ink)
{
    QPalette palette = m_role->palette();
    palette.setColor(QPalette::WindowText, ink);
    m_role->setPalette(palette);
}

// Tests isHidden rather than isVisible, so the answer is right even before the header itself is on
// screen.
QStringList PaneRoleBadge::texts() const
{
    QStringList texts;
    if (!m_role->isHidden())
        texts << m_role->text();
    if (m_kind && !m_kind->isHidden())
        texts << m_kind->shownText();
    return texts;
}

QSize PaneRoleBadge::sizeHint() const
{
    return m_shown ? QWidget::sizeHint() : QSize(0, 0);
}

PaneIdBadge::PaneIdBadge(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"pane-header-pane-id"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 0, 0);
    row->setSpacing(4);
    m_label = new QLabel;
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(10);
    mono.setWeight(QFont::Medium);
    m_label->setFont(mono);
    row->addWidget(m_label);
    GlassObservation::follow(this);
}

// Drops surrounding spaces and a single leading percent sign: " %12 " gives "12", while "%%3"
// gives "%3".
QString PaneIdBadge::displayId(const QString &paneId)
{
    const QString trimmed = paneId.trimmed();
    return trimmed.startsWith(u'%') ? trimmed.mid(1) : trimmed;
}

// The order of the tests is the priority: a pane marked both running and exited reads as exited.
QString PaneIdBadge::statusWord(const Status &status)
{
    const char *key = status.isUnavailable ? "macos.storage.unavailable"
                      : status.isExited    ? "dispatch.status.exited"
                      : status.isAwaiting  ? "macos.agent.needs_you"
                      : status.isUnknown   ? "macos.agent.status_unknown"
                      : status.isRunning   ? "macos.agent.running"
                                           : "macos.agent.idle";
    return LanguageManager::localized(key);
}

// The dot has fewer states than the word: the error colour when unavailable, the accent when
// running and neither unknown nor exited, the secondary ink otherwise. Awaiting does not affect
// it, so a running pane that needs the owner keeps the accent and only its word differs. Colours
// are resolved here and stay until the next call.
void PaneIdBadge::setPane(const QString &paneId, const Status &status)
{
    const bool dark = GlassObservation::isDark(this);
    if (status.isUnavailable)
        m_dot = Tokens::Palette::statusErr.resolved(dark);
    else if (!status.isRunning || status.isUnknown || status.isExited)
        m_dot = Tokens::secondaryContentInk(dark);
    else
        m_dot = Tokens::Palette::accent.resolved(dark);
    const QString id = displayId(paneId);
    const QString word = statusWord(status);
    m_label->setText(id);
    QPalette ink = m_label->palette();
    ink.setColor(QPalette::WindowText, Tokens::secondaryContentInk(dark));
    m_label->setPalette(ink);
    // The accessible name keeps the identifier as passed, with its percent sign; the tooltip uses
    // the shortened number.
    setAccessibleName(paneId + u", "_s + word);
    setToolTip(id + u", "_s + word);
    // Room for the dot before the number.
    layout()->setContentsMargins(10, 0, 0, 0);
    update();
}

QString PaneIdBadge::text() const
{
    return m_label->text();
}

void PaneIdBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_dot);
    // The dot is 6 wide, leaving 4 of the left margin of 10 before the number. Subtracting its
    // radius centres it: at height 20 it spans 7 to 13.
    painter.drawEllipse(QRectF(0, height() / 2.0 - 3, 6, 6));
}

TerminalCloseButton::TerminalCloseButton(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(u"terminal-close"_s);
    setFixedSize(32, 32);
    setCursor(Qt::PointingHandCursor);
    // Hover tracking makes Qt repaint on enter and leave, which the highlight needs because
    // paintEvent reads underMouse.
    setAttribute(Qt::WA_Hover);
    const QString help = LanguageManager::localized("terminal.mirror.detach");
    setToolTip(help);
    setAccessibleName(help);
    GlassObservation::follow(this);
}

// A disabled button loses the hover plate and fades its glyph. Within the 32-point square the
// plate covers 24 points and the glyph 12.
void TerminalCloseButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse() && isEnabled()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(127, 127, 127, 40));
        painter.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 6, 6);
    }
    QColor ink = Tokens::secondaryContentInk(GlassObservation::isDark(this));
    if (!isEnabled())
        ink.setAlphaF(0.35f);
    SharedIcon::paint(painter, QRectF(rect()).adjusted(10, 10, -10, -10), u"xmark"_s, ink);
}

PaneHeaderInlineMachineSwitcherSlot::PaneHeaderInlineMachineSwitcherSlot(
    MyMacsStore *store, ActiveMachineStore *active, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"pane-header-machine-switcher-slot"_s);
    m_control = new GlobalMachineSwitcherControl(store, active, this);
    // The slot is sized by its header; it follows whether the control shows.
    m_control->installEventFilter(this);
}

void PaneHeaderInlineMachineSwitcherSlot::setSignedIn(bool signedIn)
{
    m_control->setSignedIn(signedIn);
}

bool PaneHeaderInlineMachineSwitcherSlot::isOffered() const
{
    return !m_control->isHidden();
}

// Gives the full width even while the control is compact. Taking the compact width here would make
// the narrow form look sufficient, and resizeEvent would lose the limit it compares against. The
// width is at least 120: a measured 95 becomes 120, while 150 stays.
QSize PaneHeaderInlineMachineSwitcherSlot::sizeHint() const
{
    if (!isOffered())
        return QSize(0, 0);
    GlassButton::Style full = m_control->glassStyle();
    full.rowControl.reset();
    // Measured as drawn at full width, whatever form it has now.
    GlassButton measure(m_control->text(), full);
    measure.setSymbol(m_control->symbol());
    return QSize(std::max(measure.sizeHint().width(), 120), 32);
}

// PaneHeaderPriorityLayout takes this as the item's compact width.
QSize PaneHeaderInlineMachineSwitcherSlot::minimumSizeHint() const
{
    return isOffered() ? QSize(28, 32) : QSize(0, 0);
}

// Switches to the icon form strictly below the full width: with a hint of 150, a width of 149 is
// compact and 150 is not. The style is set only when the form changes, not on each resize.
void PaneHeaderInlineMachineSwitcherSlot::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool compact = event->size().width() < sizeHint().width();
    GlassButton::Style style = m_control->glassStyle();
    const bool wasCompact = style.rowControl == GlassButton::RowControl::icon;
    if (compact != wasCompact) {
        if (compact)
            style.rowControl = GlassButton::RowControl::icon;
        else
            style.rowControl.reset();
        m_control->setStyle(style);
        // The minimum must go in the compact form, since setGeometry would otherwise widen a
        // 28-point control back to 120.
        m_control->setMinimumWidth(compact ? 0 : 120);
    }
    m_control->setGeometry(QRect(QPoint(0, 0), event->size()));
}

// These two events arrive when the control itself is shown or hidden, even under a hidden parent.
// The slot's hint then jumps between zero and full size, so its layout must measure again; the
// event is passed on.
bool PaneHeaderInlineMachineSwitcherSlot::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_control && (event->type() == QEvent::ShowToParent ||
                                 event->type() == QEvent::HideToParent))
        updateGeometry();
    return QWidget::eventFilter(watched, event);
}

} // namespace VaskelDesktop
