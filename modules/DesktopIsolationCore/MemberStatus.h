#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>

#include <expected>
#include <optional>

namespace DesktopIsolationCore {

/// Presence of one crew member: what it is doing, who reported it and since when. A value
/// always holds its invariants: both times are finite and not below zero (-0.0 passes), and
/// source None comes only with state Unknown. JSON keys: "state", "source", "sinceMs",
/// "updatedAtMs".
class MemberStatus
{
public:
    /// JSON texts: "needs-you", "working", "idle", "unknown", "exited".
    enum class State : quint8 { NeedsYou, Working, Idle, Unknown, Exited };
    /// Who reported the state. JSON texts: "hook", "screen-fallback", "none".
    enum class Source : quint8 { Hook, ScreenFallback, None };

    /// Why a strict read failed.
    struct ReadError
    {
        enum class Code : quint8 {
            Malformed,           ///< not an object, a key missing, a wrong type or an unknown text
            InvalidPresentation, ///< every key read, but together they break an invariant
        };

        Code code;
        QString message;

        bool operator==(const ReadError &) const = default;
    };

    /// Never fails: values that break an invariant give `unknown()` as a whole.
    MemberStatus(State state, Source source, double sinceMs, double updatedAtMs);

    /// State Unknown, source None, both times 0.
    [[nodiscard]] static const MemberStatus &unknown();

    /// Strict read of an object with all four keys (other keys are ignored). Texts must match
    /// exactly; times may be any JSON number. Values that break an invariant fail with
    /// InvalidPresentation and the message "Invalid member presentation".
    [[nodiscard]] static std::expected<MemberStatus, ReadError> fromJson(const QJsonValue &value);
    [[nodiscard]] QJsonObject toJson() const;

    /// The state's JSON text when a status is present, otherwise the legacy text as given.
    [[nodiscard]] static std::optional<QString> resolve(const std::optional<MemberStatus> &status,
                                                        const std::optional<QString> &legacy);
    /// The context percentage to show: absent for a member whose state is Unknown or Exited,
    /// otherwise `pct` as given (also when there is no status).
    [[nodiscard]] static std::optional<double>
    contextPct(std::optional<double> pct, const std::optional<MemberStatus> &status);

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] Source source() const { return m_source; }
    [[nodiscard]] double sinceMs() const { return m_sinceMs; }
    [[nodiscard]] double updatedAtMs() const { return m_updatedAtMs; }

    bool operator==(const MemberStatus &) const = default;

private:
    State m_state;
    Source m_source;
    double m_sinceMs;
    double m_updatedAtMs;
};

/// An optional member status carried by an enclosing record. Reading never fails: a key that is
/// present but unreadable gives `MemberStatus::unknown()`, so the enclosing record still reads.
struct MemberStatusField
{
    static constexpr QLatin1StringView kDefaultKey{"memberStatus"};

    /// Absent when the enclosing record has no status.
    std::optional<MemberStatus> wrappedValue;

    /// Reads `value` as a status; any failure gives `MemberStatus::unknown()`, never absent.
    [[nodiscard]] static MemberStatusField readStandalone(const QJsonValue &value);
    /// No status when `key` is missing; otherwise reads its value as `readStandalone` does.
    [[nodiscard]] static MemberStatusField readFrom(const QJsonObject &enclosing,
                                                    QLatin1StringView key = kDefaultKey);
    /// Writes the status under `key`; writes nothing (no key) when there is none.
    void writeTo(QJsonObject &enclosing, QLatin1StringView key = kDefaultKey) const;

    bool operator==(const MemberStatusField &) const = default;
};

} // namespace DesktopIsolationCore
