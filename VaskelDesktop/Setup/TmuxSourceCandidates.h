#pragma once

#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

namespace VaskelDesktop {

/// One tmux server the daemon can read from, as the daemon listed it.
struct TmuxSourceCandidate
{
    /// The daemon's identifier of the server, passed back unchanged to switch to it.
    QString source;
    qint64 sessionCount = 0;

    friend bool operator==(const TmuxSourceCandidate &, const TmuxSourceCandidate &) = default;
};

/// The rules that turn the daemon's source list into what the terminal source settings show.
/// Pure; any thread.
namespace TmuxSourceCandidates {

/// The console's own isolated server, and the user's default server.
inline constexpr auto kOwnSource = "vaskel";
inline constexpr auto kDefaultSource = "default";
inline constexpr auto kNamedPrefix = "named:";
inline constexpr auto kSessionCountOneKey = "macos.tmux.session_count.one";
inline constexpr auto kSessionCountManyKey = "macos.tmux.session_count.many";

/// The candidates in the daemon's order, with the current source appended (0 sessions) when no
/// candidate is exactly it. Never empty.
QList<TmuxSourceCandidate> displayedCandidates(const QList<TmuxSourceCandidate> &candidates,
                                               const QString &currentSource);

/// The first candidate with the most sessions; when no server has a session, "vaskel" if it is
/// listed, else the first. Absent for an empty list.
std::optional<QString> recommendedTmuxSource(const QList<TmuxSourceCandidate> &candidates);

/// The product name for "vaskel", "My own tmux" for "default", the socket name for "named:…",
/// else the identifier itself.
QString displayName(const QString &source);

/// "%1$d session" for exactly one, "%1$d sessions" otherwise, looked up by key and formatted in
/// `locale`. A count beyond 32 bits shows as the nearest 32-bit value.
QString sessionCountText(qint64 sessionCount, const QLocale &locale);

} // namespace TmuxSourceCandidates

} // namespace VaskelDesktop
