#pragma once

#include <BrivaneCore/GoButton.h>
#include <TerminalViewerCore/AwaitingPrompt.h>

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

class GoButtonPanelController;
class TerminalViewerModel;

/// The go button's face: a 24-point glass disc with a bolt, dimmed while disabled, brighter
/// while the pointer is on it, pressed in while held, and flashed after a press.
struct MacGoButtonFace
{
    bool enabled = false;
    bool active = false;
    BrivaneCore::GoButtonFeedback feedback = BrivaneCore::GoButtonFeedback::Idle;
    double cueProgress = 1;
    bool reduceMotion = false;
    bool reduceTransparency = false;

    /// The disc's opacity.
    double discOpacity() const;
    void paint(QPainter &painter, const QRectF &bounds) const;
};

/// The go button inside its panel: one press answers the selected pane's pending decision with
/// its affirmative option, or tells the agent to continue; a drag of 3 points or more moves the
/// panel instead. Main thread.
class MacGoButtonView : public QWidget
{
    Q_OBJECT

public:
    struct DragActions
    {
        std::function<void()> began;
        std::function<void(QPointF translation)> changed;
        std::function<void()> ended;
    };

    /// `panel` carries the button (the shared controller when null).
    MacGoButtonView(TerminalViewerModel &model, DragActions drag,
                    GoButtonPanelController *panel = nullptr, QWidget *parent = nullptr);

    BrivaneCore::GoButtonPaneState paneState() const;
    BrivaneCore::GoButtonAction action() const;
    bool isLocked() const;
    bool isButtonEnabled() const;
    BrivaneCore::GoButtonFeedback feedback() const { return m_feedback; }
    double cueProgress() const { return m_cueProgress; }
    const QString &nextPhrase() const { return m_nextPhrase; }
    const BrivaneCore::GoButtonPressGate &gate() const { return m_gate; }
    MacGoButtonFace face() const;
    /// The label and value read out for the button.
    QString accessibilityLabel() const;
    QString accessibilityValue() const;

    void setFeedback(BrivaneCore::GoButtonFeedback feedback);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void press(std::optional<TerminalViewerCore::AwaitingPrompt> prompt,
               std::optional<QString> pane);
    QCoro::Task<> sendPhrase(QString phrase, QString pane, bool broughtForward);
    QCoro::Task<> answer(TerminalViewerCore::AwaitingPrompt prompt, int optionIndex,
                         std::optional<QString> pane, QString heldPane);
    void startLockRefresh();
    GoButtonPanelController &panel() const;
    void paneStateChanged();
    void refreshAccessibility();

    TerminalViewerModel &m_model;
    DragActions m_drag;
    QPointer<GoButtonPanelController> m_panel;
    bool m_hovering = false;
    bool m_dragging = false;
    bool m_pressed = false;
    bool m_gesture = false;
    QPointF m_gestureStart;
    std::optional<TerminalViewerCore::AwaitingPrompt> m_capturedPrompt;
    std::optional<QString> m_capturedPane;
    BrivaneCore::GoButtonFeedback m_feedback = BrivaneCore::GoButtonFeedback::Idle;
    double m_cueProgress = 1;
    QUuid m_cueGeneration = QUuid::createUuid();
    QVariantAnimation *m_cue = nullptr;
    BrivaneCore::GoButtonPressGate m_gate;
    QString m_nextPhrase;
    std::optional<QString> m_lastPane;
    BrivaneCore::GoButtonPaneState m_lastPaneState;
};

/// The process's floating go button: a small frameless panel over the right edge of the
/// terminal viewer's window, shown only while that window shows the viewer, following it
/// through moves and resizes, and keeping the height the user dragged it to. Main thread.
class GoButtonPanelController : public QObject
{
    Q_OBJECT

public:
    static constexpr auto kFrameName = "VaskelGoButton";
    static constexpr auto kFractionKeyPrefix = "VaskelGoButtonVerticalFraction.";
    static constexpr auto kLegacyKeyPrefix = "VaskelGoButtonRelativePosition.";
    static constexpr int kPanelSide = 24;

    static GoButtonPanelController &shared();
    explicit GoButtonPanelController(std::shared_ptr<DesktopIsolationCore::Defaults> defaults,
                                     QObject *parent = nullptr);
    ~GoButtonPanelController() override;

    /// Builds the panel for `model` over `window`; nothing when both are already attached.
    void attach(TerminalViewerModel *model, QWidget *window);
    /// Removes the panel and forgets model and window.
    void detach();
    /// Whether the main window shows the terminal viewer; followed by `refreshVisibility()`.
    void setSurfaceActive(bool active);
    bool surfaceActive() const { return m_surfaceActive; }
    void refreshVisibility();
    /// Places the panel again after its window changed.
    void follow();

    QWidget *panel() const { return m_panel; }
    MacGoButtonView *button() const { return m_button; }
    TerminalViewerModel *model() const;
    QWidget *hostWindow() const { return m_host; }
    /// The window is visible and active, or the panel is active over it.
    bool isHostFrontmost() const;

    // The panel's vertical band and column in global coordinates; y grows downwards.
    QRect hostRect() const;
    /// The highest and the lowest top edge the panel may take.
    std::pair<int, int> band() const;
    int columnX() const;
    double storedFraction() const;

    void dragBegan();
    void dragChanged(double translationHeight);
    void dragEnded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void install(QWidget *panel, QWidget *host);
    void place();
    void saveFraction();
    int clampedY(int y) const;
    void applyApplicationState();
    void logGeometry(const char *event) const;

    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
    QPointer<QWidget> m_panel;
    QPointer<MacGoButtonView> m_button;
    QPointer<QObject> m_model;
    QPointer<QWidget> m_host;
    std::optional<QPoint> m_dragOrigin;
    QMetaObject::Connection m_activation;
    QMetaObject::Connection m_hostGone;
    QMetaObject::Connection m_modelGone;
    bool m_surfaceActive = true;
    QString m_activeFrameName = QString::fromLatin1(kFrameName);
};

} // namespace VaskelDesktop
