#pragma once

#include <ControlPlaneCore/PaneEntry.h>

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <expected>
#include <functional>
#include <optional>

class QLabel;

namespace VaskelDesktop {

class GlassButton;

/// The removal of one plain terminal pane: the target is checked against a fresh pane list
/// (crew panes and panes that moved or changed are refused) and only then deleted, at most
/// once. Each removal object is checked once before confirmation and deleted at most once; a
/// new attempt needs a new object. Main thread.
class DesktopTerminalRemoval : public QObject
{
    Q_OBJECT

public:
    /// Fetches the current panes; an error is the text shown to the user.
    using Loader =
        std::function<QCoro::Task<std::expected<QList<ControlPlaneCore::PaneEntry>, QString>>()>;
    /// Removes the pane; the text returned (or the error's) is shown to the user.
    using Deleter = std::function<QCoro::Task<std::expected<QString, QString>>()>;

    /// Roles of crew members and the window kinds whose panes may be removed.
    static const QStringList &crewRoles();
    static const QStringList &removableWindowKinds();

    DesktopTerminalRemoval(QString paneId, std::optional<QString> windowId, QString identity,
                           Loader load, Deleter remove, std::function<void()> onApplied,
                           QObject *parent = nullptr);

    const QUuid &id() const { return m_id; }
    const QString &paneId() const { return m_paneId; }
    const std::optional<QString> &windowId() const { return m_windowId; }
    const QString &identity() const { return m_identity; }
    bool ready() const { return m_ready; }
    bool busy() const { return m_busy; }
    bool applied() const { return m_applied; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &result() const { return m_result; }
    bool cancelled() const { return m_cancelled; }
    bool attempted() const { return m_attempted; }

    /// Checks the target against a fresh list; the refusal's text otherwise.
    QCoro::Task<std::expected<void, QString>> validateTarget();
    /// The check when the sheet comes up: sets `ready`, or `error`.
    QCoro::Task<> prepare();
    /// Checks again and deletes, once.
    QCoro::Task<> confirm();
    /// The user left the sheet; ignored while a check or the deletion runs.
    void cancel();

signals:
    /// `ready`, `busy`, `applied`, `error` or `result` changed.
    void changed();

private:
    void setBusy(bool busy);
    void setReady(bool ready);
    void setError(std::optional<QString> error);

    QUuid m_id = QUuid::createUuid();
    QString m_paneId;
    std::optional<QString> m_windowId;
    QString m_identity;
    bool m_ready = false;
    bool m_busy = false;
    bool m_applied = false;
    std::optional<QString> m_error;
    std::optional<QString> m_result;
    bool m_cancelled = false;
    bool m_attempted = false;
    Loader m_load;
    Deleter m_delete;
    std::function<void()> m_onApplied;
};

/// The confirmation sheet of a removal: the target, the warning, the error or result line,
/// a progress mark while busy, and Cancel (Done once removed) beside the confirm button. It
/// runs the check when it is built and follows the removal. Main thread.
class DesktopTerminalRemovalSheet : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 300;

    DesktopTerminalRemovalSheet(DesktopTerminalRemoval *state, std::function<void()> dismiss,
                                QWidget *parent = nullptr);

    GlassButton *secondaryButton() const { return m_secondary; }
    /// Null once the removal is applied.
    GlassButton *confirmButton() const { return m_confirm; }
    QLabel *errorLine() const { return m_errorLine; }
    QLabel *resultLine() const { return m_resultLine; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    QPointer<DesktopTerminalRemoval> m_state;
    std::function<void()> m_dismiss;
    QLabel *m_errorLine = nullptr;
    QLabel *m_resultLine = nullptr;
    QWidget *m_progress = nullptr;
    GlassButton *m_secondary = nullptr;
    GlassButton *m_confirm = nullptr;
};

} // namespace VaskelDesktop
