/*
 * Draws a round button in a small panel floating over a host window and turns a tap into a phrase
 * sent to the selected pane or an answer to its waiting prompt. The button works out its action
 * from the model each time it is asked. A tap must pass the gate first, and the send or answer
 * settles the gate when the reply arrives. A drag goes to the controller instead, which slides the
 * panel along the host's right side and stores its height as a fraction. Attaching builds the
 * panel and button; detaching takes them down.
 */
#include "Terminal/GoButtonPanel.h"

#include "GlassChrome/GlassEnvironment.h"
#include "SharedUI/SharedIcon.h"
#include "Terminal/TerminalDiagLog.h"
#include "Terminal/TerminalViewerModel.h"

#include <BrivaneUI/DesignTokens.h>
#include <DesktopIsolationCore/Defaults.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QApplication>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace BrivaneCore;

namespace VaskelDesktop {

Q_LOGGING_CATEGORY(lcGoButton, "vaskel.go-button")

namespace {

namespace Palette = BrivaneUI::DesignTokens::Palette;
constexpr double kDragThreshold = 3;
constexpr int kFeedbackReturnMs = 300;
// Delay before the button reads its lock again after a reply.
constexpr int kLockRefreshMs = 2400;
// Counted upwards from the bottom of the allowed band: 0 is the lowest place, 1 the highest.
constexpr double kDefaultFraction = 0.35;

QString rectText(const QRect &rect)
{
    return QString::asprintf("x=%.0f y=%.0f w=%.0f h=%.0f", double(rect.x()), double(rect.y()),
                             double(rect.width()), double(rect.height()));
}

void pressLog(const std::optional<QString> &pane, std::optional<bool> frontmost,
              const QString &outcome)
{
    const QString paneText = pane ? *pane : u"none"_s;
    const QString front = frontmost ? (*frontmost ? u"yes"_s : u"no"_s) : u"n/a"_s;
    qCInfo(lcGoButton).noquote() << QString(u"[go-button] press pane=%1 frontmost=%2 outcome=%3"_s)
                                        .arg(paneText, front, outcome);
    terminalDiagLog(u"go-button press pane="_s + paneText + u" frontmost="_s + front +
                    u" outcome="_s + outcome);
}

} // namespace

// MARK: - Face

double MacGoButtonFace::discOpacity() const
{
    // The disc is opaque here even when disabled, so that state shows only in the bolt, which
    // paint() draws at half opacity.
    if (reduceTransparency)
        return 1;
    const double base = enabled ? (active ? 0.95 : 0.8) : 0.4;
    // The cap holds when the feedback's opacity is above 1: 0.95 times 1.1 would be 1.045 and
    // becomes 1.
    return std::min(1.0, base * GoButtonFeedbacks::visual(feedback, reduceMotion).opacity);
}

void MacGoButtonFace::paint(QPainter &painter, const QRectF &bounds) const
{
    const GoButtonFeedbackVisual visual = GoButtonFeedbacks::visual(feedback, reduceMotion);
    const double side = 24;
    QRectF disc(0, 0, side, side);
    disc.moveCenter(bounds.center());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Moving the centre to the origin before scaling and back afterwards makes the disc grow and
    // shrink in place; scaling alone would also shift it.
    painter.translate(disc.center());
    painter.scale(visual.scale, visual.scale);
    painter.translate(-disc.center());

    painter.setOpacity(discOpacity());
    painter.setPen(Qt::NoPen);
    QColor tint = Palette::bgElevated.dark;
    tint.setAlphaF(reduceTransparency ? 1.0 : 0.55);
    // A fixed dark layer goes under the tint, which is see-through at 0.55 unless transparency is
    // reduced.
    painter.setBrush(QColor(20, 24, 34, 150));
    painter.drawEllipse(disc);
    painter.setBrush(tint);
    painter.drawEllipse(disc);
    painter.setPen(QPen(Palette::borderStrong.dark, 0.75));
    painter.setBrush(Qt::NoBrush);
    // The inset is half the 0.75 pen width, which keeps the whole stroke inside the disc.
    painter.drawEllipse(disc.adjusted(0.375, 0.375, -0.375, -0.375));

    if (visual.cue != GoButtonFeedbackVisual::Cue::None) {
        const QColor cue = feedback == GoButtonFeedback::Accepted
                               ? BrivaneUI::DesignTokens::StatusInk::ok.dark
                               : Palette::statusWarn.dark;
        // setOpacity() replaces the earlier value instead of multiplying it, so the disc's opacity
        // does not carry over into the cue. The flash fades to nothing as the progress reaches 1.
        painter.setOpacity(visual.flashOpacity * (1 - cueProgress));
        painter.setPen(Qt::NoPen);
        painter.setBrush(cue);
        painter.drawEllipse(disc);
        if (visual.ringTravel > 0) {
            // The ring widens from 2 to 4 while it fades. Insetting by half the width holds its
            // outer edge on the disc's edge: at progress 0.5 the width is 3 and the inset 1.5.
            const double width = 2 + 2 * cueProgress;
            QPen ring(cue, width);
            ring.setMiterLimit(10);
            painter.setOpacity(std::max(0.0, 1 - cueProgress));
            painter.setPen(ring);
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(disc.adjusted(width / 2, width / 2, -width / 2, -width / 2));
        }
    }

    painter.setOpacity(enabled ? 1.0 : 0.5);
    QRectF symbol(0, 0, 13.44, 13.44);
    symbol.moveCenter(disc.center());
    SharedIcon::paint(painter, symbol, u"bolt.fill"_s, BrivaneUI::DesignTokens::StatusInk::ok.dark);
    painter.restore();
}

// MARK: - Button

MacGoButtonView::MacGoButtonView(TerminalViewerModel &model, DragActions drag,
                                 GoButtonPanelController *panel, QWidget *parent)
    : QWidget(parent), m_model(model), m_drag(std::move(drag)), m_panel(panel),
      m_nextPhrase(GoButtonPhrases::continues().front())
{
    setObjectName(u"go-button"_s);
    setFixedSize(GoButtonPanelController::kPanelSide, GoButtonPanelController::kPanelSide);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    // The starting pane and state are noted before the signals are connected, so the gate hears
    // only of differences from them.
    m_lastPane = m_model.selectedPaneId();
    m_lastPaneState = paneState();
    connect(&m_model, &TerminalViewerModel::selectedPaneIdChanged, this, [this] {
        const std::optional<QString> pane = m_model.selectedPaneId();
        if (pane != m_lastPane) {
            // The gate learns of the new pane before paneStateChanged() reports a state for it.
            m_lastPane = pane;
            m_gate.activePaneChanged(pane);
        }
        paneStateChanged();
    });
    // Both signals lead to one slot because paneState() depends on the prompt as well as on the
    // viewer's state.
    for (auto signal : {&TerminalViewerModel::awaitingPromptChanged,
                        &TerminalViewerModel::stateChanged})
        connect(&m_model, signal, this, &MacGoButtonView::paneStateChanged);
    refreshAccessibility();
}

// The order of the tests is the priority: without a pane nothing else counts, and a waiting prompt
// wins over a running stream, so a pane that is streaming while it asks something counts as
// awaiting.
GoButtonPaneState MacGoButtonView::paneState() const
{
    if (!m_model.selectedPaneId())
        return GoButtonPaneState::unavailable();
    if (const auto &prompt = m_model.awaitingPrompt()) {
        QList<QString> labels;
        for (const TerminalViewerCore::ApprovalOption &option : prompt->options)
            labels.append(option.label);
        return GoButtonPaneState::awaiting(labels);
    }
    if (m_model.state().kind == TerminalViewerCore::ViewerState::Kind::StreamingRunning)
        return GoButtonPaneState::working();
    return GoButtonPaneState::idle();
}

// The action and the accessibility label use the same m_nextPhrase, so the phrase announced is the
// one a tap sends. press() picks another only after handing this one on.
GoButtonAction MacGoButtonView::action() const
{
    return GoButtonDecision::action(paneState(), m_nextPhrase);
}

// The gate is given the current time, so the answer can change without any signal from the model;
// startLockRefresh() covers that case.
bool MacGoButtonView::isLocked() const
{
    return m_gate.isLocked(m_model.selectedPaneId(),
                           paneState().kind == GoButtonPaneState::Kind::Working,
                           QDateTime::currentDateTimeUtc());
}

bool MacGoButtonView::isButtonEnabled() const
{
    return action().isEnabled() && !isLocked();
}

MacGoButtonFace MacGoButtonView::face() const
{
    // A plain snapshot of the view's state; painting needs nothing else from the widget.
    MacGoButtonFace face;
    face.enabled = isButtonEnabled();
    face.active = m_hovering || m_dragging || m_pressed;
    face.feedback = m_feedback;
    face.cueProgress = m_cueProgress;
    face.reduceMotion = GlassEnvironment::flag(this, GlassEnvironment::Key::reduceMotion);
    face.reduceTransparency =
        GlassEnvironment::flag(this, GlassEnvironment::Key::reduceTransparency);
    return face;
}

QString MacGoButtonView::accessibilityLabel() const
{
    return GoButtonDecision::accessibilityLabel(paneState(), m_nextPhrase);
}

QString MacGoButtonView::accessibilityValue() const
{
    return isLocked() ? u"Already sending"_s : QString();
}

void MacGoButtonView::refreshAccessibility()
{
    setAccessibleName(accessibilityLabel());
    setAccessibleDescription(accessibilityValue());
    setToolTip(accessibilityLabel());
}

void MacGoButtonView::paneStateChanged()
{
    const GoButtonPaneState state = paneState();
    // The gate is told only when the state really differs, but the texts and the drawing are
    // refreshed on each signal, since the lock may have changed as well.
    if (!(state == m_lastPaneState)) {
        m_lastPaneState = state;
        m_gate.paneStateChanged(m_model.selectedPaneId(), state, QDateTime::currentDateTimeUtc());
    }
    refreshAccessibility();
    update();
}

// Each call takes a new generation, which makes the return timer of an earlier call harmless. With
// two acknowledging feedbacks 200 ms apart, the first timer fires at 300 ms, finds a newer
// generation and leaves the second showing until 500 ms. A feedback that does not acknowledge the
// tap starts no timer and stays until the next call.
void MacGoButtonView::setFeedback(GoButtonFeedback feedback)
{
    const QUuid generation = QUuid::createUuid();
    m_cueGeneration = generation;
    if (m_cue) {
        // deleteLater() takes effect only in the event loop, so the old animation is stopped now;
        // otherwise it could go on writing m_cueProgress over the new cue.
        m_cue->stop();
        m_cue->deleteLater();
        m_cue = nullptr;
    }
    m_feedback = feedback;
    if (GoButtonFeedbacks::acknowledgesTheTap(feedback)) {
        m_cueProgress = 0;
        m_cue = new QVariantAnimation(this);
        m_cue->setStartValue(0.0);
        m_cue->setEndValue(1.0);
        m_cue->setDuration(GoButtonFeedbacks::kDecayDurationMilliseconds);
        m_cue->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_cue, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_cueProgress = value.toDouble();
            update();
        });
        m_cue->start();
        QTimer::singleShot(kFeedbackReturnMs, this, [this, generation] {
            if (m_cueGeneration != generation)
                return;
            m_feedback = GoButtonFeedback::Idle;
            // Progress 1 is the end of the cue, where flash and ring are fully faded.
            m_cueProgress = 1;
            update();
        });
    }
    update();
}

void MacGoButtonView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    face().paint(painter, QRectF(rect()));
}

void MacGoButtonView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_hovering = true;
    update();
}

void MacGoButtonView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovering = false;
    update();
}

void MacGoButtonView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_gesture = true;
    m_dragging = false;
    // Global coordinates are needed because the panel moves along with the drag; a position
    // relative to the button would change with each move it causes.
    m_gestureStart = event->globalPosition();
    // Prompt and pane are kept from the moment of the press, so an answer belongs to what was on
    // screen then, even if the model changes before the release.
    m_capturedPrompt = m_model.awaitingPrompt();
    m_capturedPane = m_model.selectedPaneId();
    m_pressed = true;
    setFeedback(GoButtonFeedback::Pressed);
}

void MacGoButtonView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_gesture)
        return QWidget::mouseMoveEvent(event);
    const QPointF translation = event->globalPosition() - m_gestureStart;
    // A move of (2, 2) is about 2.8 and still a tap; (3, 0) starts a drag. Once started, a drag
    // stays one even if the pointer comes back to its start.
    if (!m_dragging && std::hypot(translation.x(), translation.y()) >= kDragThreshold) {
        m_dragging = true;
        m_pressed = false;
        setFeedback(GoButtonFeedback::Idle);
        // Must run before the first change is passed on, because the controller ignores changes
        // until it has noted the panel's origin.
        if (m_drag.began)
            m_drag.began();
    }
    // Passes the whole distance from the press, not the step since the last move.
    if (m_dragging && m_drag.changed)
        m_drag.changed(translation);
}

void MacGoButtonView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_gesture || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    m_gesture = false;
    // A release that ends a drag leaves here and does not count as a tap.
    if (m_dragging) {
        m_dragging = false;
        if (m_drag.ended)
            m_drag.ended();
        update();
        return;
    }
    m_pressed = false;
    press(m_capturedPrompt, m_capturedPane);
}

// The action and the pane to hold are read at release, while the prompt and captured pane date
// from the press. Those two moments can differ, which is why the prompt's options are searched
// again below.
void MacGoButtonView::press(std::optional<TerminalViewerCore::AwaitingPrompt> prompt,
                            std::optional<QString> capturedPane)
{
    GoButtonPanelController &panel = this->panel();
    const std::optional<QString> pane = m_model.selectedPaneId();
    const GoButtonAction act = action();
    pressLog(pane, panel.isHostFrontmost(), u"tap action="_s + act.debugText());
    if (!act.isEnabled() || !pane) {
        if (m_feedback == GoButtonFeedback::Pressed)
            setFeedback(GoButtonFeedback::Idle);
        setFeedback(GoButtonFeedback::Refused);
        return;
    }
    const bool working = paneState().kind == GoButtonPaneState::Kind::Working;
    // A refused begin ends the tap without sending and without the refusal cue. After a successful
    // begin each branch below has to lead to a settle() for the same pane.
    if (!m_gate.begin(pane, working, QDateTime::currentDateTimeUtc())) {
        setFeedback(GoButtonFeedback::Idle);
        return;
    }
    // Shown at once, before any reply; the coroutines change it to Refused if the send or answer
    // fails.
    setFeedback(GoButtonFeedback::Accepted);
    refreshAccessibility();
    if (act.kind == GoButtonAction::Kind::Send) {
        bool broughtForward = false;
        if (!panel.isHostFrontmost() && panel.hostWindow()) {
            QWidget *host = panel.hostWindow();
            host->raise();
            host->activateWindow();
            broughtForward = true;
        }
        // A QCoro task starts at once and runs on when its handle is dropped, so the tap does not
        // wait for the reply.
        sendPhrase(act.text, *pane, broughtForward);
    } else {
        // The first option whose label equals the action's text wins; with two equal labels that
        // is the lower index.
        qsizetype match = -1;
        if (prompt)
            for (qsizetype i = 0; i < prompt->options.size() && match < 0; ++i)
                if (prompt->options[i].label == act.text)
                    match = i;
        // Happens when there was no prompt at the press or it offered no such label. Nothing is
        // sent, and the gate is settled here because no coroutine will do it.
        if (match < 0) {
            m_gate.settle(pane, false, false, QDateTime::currentDateTimeUtc());
            setFeedback(GoButtonFeedback::Refused);
            refreshAccessibility();
            return;
        }
        // The answer is addressed with the pane from the press; the last argument is the pane the
        // gate was begun with, needed to settle it.
        answer(*prompt, int(match), capturedPane, *pane);
    }
    m_nextPhrase = GoButtonPhrases::continuePhrase(QRandomGenerator::system()->generate64());
    refreshAccessibility();
}

// Without a controller of its own the button uses the process-wide one.
GoButtonPanelController &MacGoButtonView::panel() const
{
    return m_panel ? *m_panel : GoButtonPanelController::shared();
}

// The arguments are taken by value because the coroutine outlives the call in press(), and
// references to its locals would dangle after the first suspension.
QCoro::Task<> MacGoButtonView::sendPhrase(QString phrase, QString pane, bool broughtForward)
{
    // The view or the model can be destroyed during the wait. Both are checked through guarded
    // pointers before any member or the m_model reference is used again.
    QPointer self(this);
    QPointer model(&m_model);
    const bool accepted = co_await m_model.submitComposer(phrase, std::nullopt, u"this window"_s);
    if (!self || !model)
        co_return;
    const std::optional<QString> error = m_model.composerError();
    // This case is recognised by the start of the model's message, so rewording that message would
    // send it down the general path below, which logs the pane and starts the lock refresh.
    if (!accepted && error && error->startsWith(u"Not sent: no pane is selected"_s)) {
        m_gate.settle(pane, false, false, QDateTime::currentDateTimeUtc());
        pressLog(std::nullopt, panel().isHostFrontmost(),
                 u"refused: no pane selected"_s);
        setFeedback(GoButtonFeedback::Refused);
        refreshAccessibility();
        co_return;
    }
    // Settles the pane that was held at the tap, which need not be the selected one by now.
    m_gate.settle(pane, accepted, false, QDateTime::currentDateTimeUtc());
    startLockRefresh();
    QString outcome;
    if (accepted)
        outcome = broughtForward ? u"sent after bringing the window forward"_s : u"sent"_s;
    else
        outcome = u"refused: "_s + error.value_or(u"daemon refused"_s);
    pressLog(pane, !broughtForward, outcome);
    if (!accepted)
        setFeedback(GoButtonFeedback::Refused);
    refreshAccessibility();
}

QCoro::Task<> MacGoButtonView::answer(TerminalViewerCore::AwaitingPrompt prompt, int optionIndex,
                                      std::optional<QString> pane, QString heldPane)
{
    QPointer self(this);
    QPointer model(&m_model);
    // The index comes from the search in press() over this same prompt, so it is within range.
    const TerminalViewerCore::ApprovalOption option = prompt.options[optionIndex];
    co_await m_model.answerAwaiting(option, prompt, pane);
    if (!self || !model)
        co_return;
    // Success is read from the model after the wait: no answer error means accepted.
    const bool accepted = !m_model.answerError();
    m_gate.settle(heldPane, accepted, false, QDateTime::currentDateTimeUtc());
    startLockRefresh();
    if (!accepted)
        setFeedback(GoButtonFeedback::Refused);
    refreshAccessibility();
}

// Repaints once later to pick up a lock that has ended with time alone. The timer is tied to the
// view and does not fire after its destruction.
void MacGoButtonView::startLockRefresh()
{
    QTimer::singleShot(kLockRefreshMs, this, [this] {
        refreshAccessibility();
        update();
    });
}

// MARK: - Panel

GoButtonPanelController &GoButtonPanelController::shared()
{
    // Allocated on first use and not deleted, so its destructor does not run during static
    // teardown, when the application object may already be gone.
    static auto *controller =
        new GoButtonPanelController(DesktopIsolationCore::DesktopIsolation::defaults());
    return *controller;
}

GoButtonPanelController::GoButtonPanelController(
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults, QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults))
{
}

GoButtonPanelController::~GoButtonPanelController()
{
    detach();
}

// Null arguments leave the present attachment alone. A repeated call with the same model and
// window keeps the living panel, and any other call detaches first, so there is one panel at a
// time.
void GoButtonPanelController::attach(TerminalViewerModel *model, QWidget *window)
{
    if (!model || !window)
        return;
    if (m_model.data() == model && m_panel && m_host == window)
        return;
    detach();
    m_model = model;
    m_modelGone = connect(model, &QObject::destroyed, this, [this] { detach(); });
    // A frameless tool window owned by the host: it stays above it and goes with it.
    auto *panel = new QWidget(window, Qt::Tool | Qt::FramelessWindowHint |
                                          Qt::WindowDoesNotAcceptFocus |
                                          Qt::NoDropShadowWindowHint);
    panel->setObjectName(u"go-button-panel"_s);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setFixedSize(kPanelSide, kPanelSide);
    // The callbacks live in the button, which belongs to the panel and through it to the host, not
    // to this controller; hence the guarded pointer.
    QPointer<GoButtonPanelController> self(this);
    MacGoButtonView::DragActions drag{
        [self] {
            if (self)
                self->dragBegan();
        },
        [self](QPointF translation) {
            // Only the vertical part matters, as the column is fixed by the host's width.
            if (self)
                self->dragChanged(translation.y());
        },
        [self] {
            if (self)
                self->dragEnded();
        }};
    m_button = new MacGoButtonView(*model, std::move(drag), this, panel);
    m_button->move(0, 0);
    install(panel, window);
    if (!m_activation)
        m_activation = connect(qApp, &QGuiApplication::applicationStateChanged, this,
                               [this] { applyApplicationState(); });
    if (m_panel && !m_panel->isVisible())
        applyApplicationState();
}

void GoButtonPanelController::install(QWidget *panel, QWidget *host)
{
    m_panel = panel;
    m_host = host;
    // Must be set before place(), which looks up the stored fraction under this name.
    m_activeFrameName = QString::fromLatin1(kFrameName);
    host->installEventFilter(this);
    m_hostGone = connect(host, &QObject::destroyed, this, [this] { detach(); });
    // Placing comes before showing, so the panel does not appear first at another spot.
    place();
    refreshVisibility();
    logGeometry("hosted");
}

// Undoes attach(). The pointers are cleared at once although the panel is deleted later, so
// attach() can build a new one straight away, and a second call finds nothing to do.
void GoButtonPanelController::detach()
{
    if (m_host) {
        m_host->removeEventFilter(this);
        disconnect(m_hostGone);
    }
    if (m_panel) {
        // The host may be hiding its children right now, holding a list that names the panel:
        // the button goes at once, the empty panel on the next turn of the event loop.
        m_panel->hide();
        // Pending sends and answers end with the button: their guarded pointers are null when the
        // reply comes.
        delete m_button.data();
        m_panel->deleteLater();
    }
    disconnect(m_modelGone);
    m_panel.clear();
    m_button.clear();
    m_model.clear();
    m_host.clear();
    m_dragOrigin.reset();
    disconnect(m_activation);
    m_activation = {};
}

void GoButtonPanelController::setSurfaceActive(bool active)
{
    m_surfaceActive = active;
    refreshVisibility();
}

void GoButtonPanelController::refreshVisibility()
{
    if (!m_panel)
        return;
    // Qt counts a minimised window as visible, so that state is tested separately.
    const bool shown = m_surfaceActive && m_host && m_host->isVisible() && !m_host->isMinimized();
    if (shown) {
        m_panel->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        m_panel->setWindowOpacity(1.0);
        if (!m_panel->isVisible())
            m_panel->show();
    } else {
        m_panel->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        m_panel->hide();
    }
}

// Dims the panel to 0.65 while the application is not the active one.
void GoButtonPanelController::applyApplicationState()
{
    if (m_panel)
        m_panel->setWindowOpacity(
            QGuiApplication::applicationState() == Qt::ApplicationActive ? 1.0 : 0.65);
}

void GoButtonPanelController::follow()
{
    if (!m_panel || !m_host)
        return;
    place();
    refreshVisibility();
    logGeometry("follow");
}

// The cast holds because attach() stores a TerminalViewerModel in this pointer.
TerminalViewerModel *GoButtonPanelController::model() const
{
    return static_cast<TerminalViewerModel *>(m_model.data());
}

// An active panel counts as its host being in front, so focus landing on the panel itself does not
// make a tap raise the window.
bool GoButtonPanelController::isHostFrontmost() const
{
    if (!m_host)
        return false;
    if (m_host->isVisible() && m_host->isActiveWindow())
        return true;
    return m_panel && m_panel->isActiveWindow() && m_panel->parentWidget() == m_host;
}

// For a top-level host this is the area inside the window frame, in screen coordinates, the same
// system the panel is moved in. Without a host it falls back to the primary screen, then to the
// panel's own place.
QRect GoButtonPanelController::hostRect() const
{
    if (m_host)
        return m_host->geometry();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry();
    return m_panel ? m_panel->geometry() : QRect();
}

// The range of the panel's top edge, leaving 52 above and 44 below. A host at top 100 with height
// 800 and a panel 40 high give 152 to 816; "highest" is the smaller number, as y grows downwards.
std::pair<int, int> GoButtonPanelController::band() const
{
    const QRect r = hostRect();
    const int h = m_panel ? m_panel->height() : kPanelSide;
    int highest = r.top() + 52;
    int lowest = r.top() + r.height() - 44 - h;
    // In a host too short for both margins the band shrinks to one point. With height 100 the
    // limits would be 152 and 116, so both become (100 + 160) / 2 = 130.
    if (lowest < highest) {
        const int middle = (r.top() + std::max(r.top(), r.top() + r.height() - h)) / 2;
        highest = lowest = middle;
    }
    return {highest, lowest};
}

int GoButtonPanelController::columnX() const
{
    const QRect r = hostRect();
    const int w = m_panel ? m_panel->width() : kPanelSide;
    // Leaves 4 at the right: a host from 0 to 1000 with a panel 40 wide gives 956. In a host
    // narrower than that the panel starts at the left edge.
    return std::max(r.left(), r.left() + r.width() - w - 4);
}

int GoButtonPanelController::clampedY(int y) const
{
    // band() returns highest no greater than lowest, which std::clamp requires.
    const auto [highest, lowest] = band();
    return std::clamp(y, highest, lowest);
}

// Tries the current key, then the legacy one, then the default, so an unusable value falls through
// to the next source.
double GoButtonPanelController::storedFraction() const
{
    bool ok = false;
    const QVariant stored = m_defaults->value(QString::fromLatin1(kFractionKeyPrefix) + m_activeFrameName);
    if (stored.isValid() && stored.typeId() != QMetaType::QVariantList &&
        stored.typeId() != QMetaType::QStringList) {
        const double value = stored.toDouble(&ok);
        // The finite test is needed because std::clamp lets NaN through, and place() would then
        // round it to a meaningless position.
        if (ok && std::isfinite(value))
            return std::clamp(value, 0.0, 1.0);
    }
    const QVariant legacy = m_defaults->value(QString::fromLatin1(kLegacyKeyPrefix) + m_activeFrameName);
    const QVariantList pair = legacy.toList();
    if (pair.size() == 2) {
        bool firstOk = false;
        bool secondOk = false;
        pair[0].toDouble(&firstOk);
        const double second = pair[1].toDouble(&secondOk);
        // The legacy value is a pair whose second number is the fraction; the first only has to be
        // numeric.
        if (firstOk && secondOk && std::isfinite(second))
            return std::clamp(second, 0.0, 1.0);
    }
    return kDefaultFraction;
}

void GoButtonPanelController::place()
{
    if (!m_panel)
        return;
    const auto [highest, lowest] = band();
    const double f = storedFraction();
    // In a band of 152 to 816, fraction 0.35 gives 816 - 232.4 = 583.6, rounded to 584.
    const int y = int(std::lround(lowest - f * (lowest - highest)));
    m_panel->move(columnX(), y);
}

// The inverse of place(): 584 in a band of 152 to 816 is stored as 232 / 664, about 0.349. A band
// shrunk to one point has no length to divide by, so the default is stored.
void GoButtonPanelController::saveFraction()
{
    const auto [highest, lowest] = band();
    double f = kDefaultFraction;
    if (lowest - highest > 0)
        f = std::clamp(double(lowest - m_panel->y()) / double(lowest - highest), 0.0, 1.0);
    m_defaults->setValue(QString::fromLatin1(kFractionKeyPrefix) + m_activeFrameName, f);
}

void GoButtonPanelController::dragBegan()
{
    if (m_panel)
        m_dragOrigin = m_panel->pos();
    else
        m_dragOrigin.reset();
}

void GoButtonPanelController::dragChanged(double translationHeight)
{
    if (!m_panel || !m_dragOrigin)
        return;
    // Computed from the fixed origin, not the last position, so going past the limit loses
    // nothing. From 584 in a band ending at 816, a move of 300 stops at 816, and returning to 100
    // gives 684.
    m_panel->move(columnX(), clampedY(int(std::lround(m_dragOrigin->y() + translationHeight))));
}

void GoButtonPanelController::dragEnded()
{
    m_dragOrigin.reset();
    if (!m_panel)
        return;
    // Clamped again because the host may have changed size since the last move. The fraction is
    // saved here only, so a drag writes the settings once.
    m_panel->move(columnX(), clampedY(m_panel->y()));
    saveFraction();
}

bool GoButtonPanelController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
        case QEvent::ActivationChange:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ScreenChangeInternal:
            // Handled after the window has applied the change.
            QTimer::singleShot(0, this, &GoButtonPanelController::follow);
            break;
        case QEvent::Close:
            // The filter runs before the host has handled the event, and the host may still refuse
            // to close. The timer therefore detaches only if the same host is still attached and
            // has become hidden.
            if (event->isAccepted())
                QTimer::singleShot(0, this, [this, host = QPointer<QObject>(watched)] {
                    if (host && host == m_host && !m_host->isVisible())
                        detach();
                });
            break;
        default:
            break;
        }
    }
    // The event is passed on, so watching does not keep anything from the host.
    return QObject::eventFilter(watched, event);
}

void GoButtonPanelController::logGeometry(const char *event) const
{
    // Tested first, so the text is not built on every move of the host unless verbose logging is
    // on.
    if (!terminalDiagVerboseEnabled() || !m_panel)
        return;
    const QRect content = hostRect();
    terminalDiagLog(u"go-button "_s + QString::fromLatin1(event) + u" parent="_s +
                    (m_host ? u"window"_s : u"nil"_s) + u" frame="_s +
                    rectText(m_panel->geometry()) + u" content="_s + rectText(content) +
                    u" inside="_s + (content.contains(m_panel->geometry()) ? u"true"_s : u"false"_s) +
                    u" visible="_s + (m_panel->isVisible() ? u"true"_s : u"false"_s));
}

} // namespace VaskelDesktop
