#pragma once

#include <BrivaneUI/ToastContent.h>

#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QVariantAnimation;

namespace VaskelDesktop {

class GlassLinkButton;

/// A short message for a toast. Two messages are equal exactly when their ids are.
struct VaskelToastMessage
{
    enum class Kind { success, info, error };

    QUuid id = QUuid::createUuid();
    QString text;
    Kind kind = Kind::success;
    std::optional<QString> actionTitle;
    std::function<void()> action;

    bool hasAction() const { return actionTitle && action; }
    friend bool operator==(const VaskelToastMessage &a, const VaskelToastMessage &b)
    {
        return a.id == b.id;
    }
};

/// How long a toast stays: 3 s for success and info, 5 s for an error.
struct ToastTiming
{
    std::chrono::milliseconds success{
        std::chrono::milliseconds(qint64(BrivaneUI::ToastTiming::successSeconds * 1000))};
    std::chrono::milliseconds error{
        std::chrono::milliseconds(qint64(BrivaneUI::ToastTiming::errorSeconds * 1000))};

    std::chrono::milliseconds duration(VaskelToastMessage::Kind kind) const
    {
        return kind == VaskelToastMessage::Kind::error ? error : success;
    }
};

/// The capsule of one toast: the kind's symbol, the text as given and an optional link action.
/// It is one accessible alert named by its text and posts an Alert event when it appears.
class VaskelToast : public QWidget
{
    Q_OBJECT

public:
    explicit VaskelToast(const VaskelToastMessage &message, QWidget *parent = nullptr);

    const VaskelToastMessage &message() const { return m_message; }
    GlassLinkButton *actionButton() const { return m_action; }
    static QColor ink(VaskelToastMessage::Kind kind, bool dark);
    static QString symbol(VaskelToastMessage::Kind kind);

    /// 0 hidden … 1 fully shown; with motion allowed it also slides down from the top.
    void setProgress(double progress, bool slide);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    VaskelToastMessage m_message;
    GlassLinkButton *m_action = nullptr;
    QWidget *m_text = nullptr;
    double m_progress = 1;
    bool m_announced = false;
};

/// Shows one optional toast over the top of `content`: setting a message shows it, another
/// message replaces it with a fresh timer, the same message again changes nothing, clearing hides
/// it. A toast without an action clears itself after its kind's duration, but only if it is
/// still the shown one. Main thread.
class VaskelToastHost : public QObject
{
    Q_OBJECT

public:
    explicit VaskelToastHost(QWidget *content, ToastTiming timing = {});

    std::optional<VaskelToastMessage> message() const { return m_message; }
    void setMessage(const std::optional<VaskelToastMessage> &message);
    /// The toast on screen, null when none.
    VaskelToast *toast() const { return m_toast; }
    /// Time left until the shown toast leaves; absent when no timer runs.
    std::optional<std::chrono::milliseconds> remainingTime() const;
    /// The full duration of the running timer; absent when none runs.
    std::optional<std::chrono::milliseconds> timerDuration() const;

signals:
    void messageChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    void expire(QUuid id);
    bool reduceMotion() const;

    QPointer<QWidget> m_content;
    ToastTiming m_timing;
    std::optional<VaskelToastMessage> m_message;
    QPointer<VaskelToast> m_toast;
    QTimer m_timer;
    QUuid m_timerFor;
};

} // namespace VaskelDesktop
