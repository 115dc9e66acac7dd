#pragma once

#include <BrivaneCore/JsonFields.h>
#include <ControlPlaneCore/ControlPlaneClient.h>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace VaskelDesktop {

/// The workspace layout the daemon reports. All three keys required; an unknown mode fails.
struct CrewTopologyStatus
{
    /// JSON texts "per-team" and "command-room", in this order.
    enum class Mode { PerTeam, CommandRoom };

    Mode mode = Mode::PerTeam;
    qint64 windowCap = 0;
    bool transitioning = false;

    static QString modeText(Mode mode);
    static std::optional<Mode> modeFromText(const QString &text);
    static BrivaneCore::Decoded<CrewTopologyStatus> fromJson(const QJsonValue &value);
    bool operator==(const CrewTopologyStatus &) const = default;
};

/// A layout request: a change to a mode and window cap, a status read or a repair.
struct CrewTopologyRequest
{
    enum class Kind { Change, Status, Repair };

    Kind kind = Kind::Status;
    CrewTopologyStatus::Mode mode = CrewTopologyStatus::Mode::PerTeam;
    qint64 windowCap = 0;

    static CrewTopologyRequest change(CrewTopologyStatus::Mode mode, qint64 windowCap)
    {
        return {Kind::Change, mode, windowCap};
    }
    static CrewTopologyRequest status() { return {Kind::Status, {}, 0}; }
    static CrewTopologyRequest repair() { return {Kind::Repair, {}, 0}; }

    /// The arguments of the daemon's "crew" command: "action" "topology" and the request's own.
    QJsonObject arguments() const;
    bool operator==(const CrewTopologyRequest &) const = default;
};

/// The layout settings: reads the daemon's workspace layout, sends a change or a repair, checks
/// the report that follows against what was asked and publishes it with one message. One
/// request at a time; a request sent meanwhile is dropped. Main thread; keeps nothing on disk.
class CrewTopologySettingsStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)

public:
    using Mode = CrewTopologyStatus::Mode;
    using Read = std::function<QCoro::Task<ControlPlaneCore::ControlResult<CrewTopologyStatus>>()>;
    using Mutate = std::function<QCoro::Task<ControlPlaneCore::ControlResult<void>>(
        CrewTopologyRequest)>;

    /// The daemon's answer to a change or a repair.
    struct Reply
    {
        bool ok = false;
        std::optional<QString> reason;
        std::optional<QString> error;
        static BrivaneCore::Decoded<Reply> fromJson(const QJsonValue &value);
    };

    static constexpr qint64 kMinWindowCap = 2;
    static constexpr qint64 kMaxWindowCap = 100;
    static constexpr std::chrono::seconds kMutationTimeout{120};

    CrewTopologySettingsStore(Read read, Mutate mutate, QObject *parent = nullptr);
    /// Over `client`: the status read with the client's own time-out, the change and the repair
    /// with 120 s; a reply with "ok" false fails with its reason, else its error, else the
    /// store's own text.
    explicit CrewTopologySettingsStore(ControlPlaneCore::ControlPlaneClient client,
                                       QObject *parent = nullptr);

    const std::optional<CrewTopologyStatus> &status() const { return m_status; }
    bool working() const { return m_working; }
    const std::optional<QString> &error() const { return m_error; }
    Mode mode() const { return m_mode; }
    qint64 windowCap() const { return m_windowCap; }
    void setMode(Mode mode);
    void setWindowCap(qint64 cap);

    /// Not working, a settled status, a usable cap and a selection that differs from it.
    bool canApply() const;
    /// The status is still moving, or the message asks for a repair.
    bool needsRepair() const;

    /// Runs `request`; its outcome is left in the published values. Never fails.
    QCoro::Task<> send(CrewTopologyRequest request);
    /// Sends a change to the selection when `canApply`.
    QCoro::Task<> apply();

signals:
    void statusChanged();
    void workingChanged();
    void errorChanged();
    void selectionChanged();

private:
    void setStatus(std::optional<CrewTopologyStatus> status);
    void setWorking(bool working);
    void setError(std::optional<QString> error);
    static bool usableCap(qint64 cap) { return cap >= kMinWindowCap && cap <= kMaxWindowCap; }

    Read m_read;
    Mutate m_mutate;
    std::optional<CrewTopologyStatus> m_status;
    bool m_working = false;
    std::optional<QString> m_error;
    Mode m_mode = Mode::PerTeam;
    qint64 m_windowCap = 4;
};

} // namespace VaskelDesktop
