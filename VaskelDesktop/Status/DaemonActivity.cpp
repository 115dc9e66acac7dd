/*
 * Gathers the evidence for what quitting would interrupt. One source is the daemon's output log,
 * which must be recently modified and hold a marker in its last lines; the other is the JSON pane
 * list printed by a command. assessQuitActivity joins both, with callers passing in the log's
 * verdict and the output that panesOutput let through.
 */
#include "DaemonActivity.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::DaemonActivity {

QStringList panesArguments()
{
    return {u"panes"_s, u"--json"_s};
}

QStringList daemonStdoutLogCandidates(const DesktopIsolationCore::Environment &environment,
                                      const QString &userHome)
{
    // The same base the daemon resolves: a relative XDG base is invalid and ignored.
    QString state = environment.value(u"XDG_STATE_HOME"_s);
    if (!state.startsWith(u'/'))
        state = DesktopIsolationCore::joinPath(userHome, u".local/state"_s);
    QStringList candidates;
    // The order is the precedence: daemonStdoutLogPath takes the first candidate that is a file.
    for (const QString &product : {u"Nelvar"_s, u"vaskel"_s, u"plimsor"_s})
        candidates << DesktopIsolationCore::joinPath(state, product + u"/logs/daemon-stdout.log"_s);
    return candidates;
}

QString daemonStdoutLogPath(const DesktopIsolationCore::Environment &environment,
                            const QString &userHome)
{
    const QStringList candidates = daemonStdoutLogCandidates(environment, userHome);
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    // With no log present this path names no file, and daemonLogShowsRecentActivity then returns
    // false.
    return candidates.first();
}

QString daemonStdoutLogPath()
{
    return daemonStdoutLogPath(DesktopIsolationCore::processEnvironment(),
                               DesktopIsolationCore::platformHomeDirectory());
}

bool daemonLogShowsRecentActivity(const QString &path, double now)
{
    const QFileInfo info(path);
    const QDateTime modified = info.lastModified();
    // An unreadable date counts as the distant past.
    if (!info.exists() || !modified.isValid())
        return false;
    // Here now is in seconds since the epoch. An age equal to the window is already too old, while
    // a modification time in the future gives a negative age and counts as recent.
    if (now - double(modified.toMSecsSinceEpoch()) / 1000.0 >= kRecentWindowSeconds)
        return false;
    const std::optional<QByteArray> tail = logTail(path, kTailBytes);
    if (!tail)
        return false;
    return tailShowsActivity(*tail, kTailLines);
}

std::optional<QByteArray> logTail(const QString &path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 length = file.size();
    // A length of 1000 with maxBytes 300 starts at 700; a length of 200 starts at 0. The cut may
    // fall inside a line.
    if (!file.seek(std::max<qint64>(0, length - std::max<qint64>(0, maxBytes))))
        return std::nullopt;
    // Read at most what was there when the length was taken; the daemon may still be appending.
    QByteArray bytes = file.read(length - file.pos());
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

bool tailShowsActivity(QByteArrayView bytes, int lines)
{
    if (bytes.isEmpty() || lines < 1)
        return false;
    qsizetype start = 0;
    int found = 0;
    for (qsizetype i = bytes.size() - 1; i >= 0; --i) {
        // Counts line feeds from the end, a final one included: for "a\nb\nc\n" and 3 lines the
        // region is "b\nc\n". With fewer line feeds than lines, start stays 0 and the whole buffer
        // is searched.
        if (bytes[i] == '\n' && ++found == lines) {
            start = i + 1;
            break;
        }
    }
    const QByteArrayView region = bytes.sliced(start);
    return region.contains(kStoreReadMarker) || region.contains(kFocusPaneMarker);
}

std::optional<QString> panesOutput(const ToolRunner::BoundedResult &result)
{
    if (result.exitCode != 0)
        return std::nullopt;
    return result.output;
}

QuitActivity assessQuitActivity(const std::optional<QString> &panesOutput, bool otherActivity,
                                bool logActivity)
{
    const bool other = otherActivity || logActivity;
    // The answer whenever the pane list can't be used: other activity is still known to be there,
    // but without it nothing can be concluded.
    const auto unreadable =
        other ? QuitActivity::activeAgentOrRemote() : QuitActivity::activityUnknown();
    if (!panesOutput)
        return unreadable;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(panesOutput->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return unreadable;
    const QJsonArray panes = document.array();
    // One element that is not an object rejects the whole list instead of being left out of the
    // count. An empty array passes.
    if (!std::all_of(panes.begin(), panes.end(), [](const QJsonValue &v) { return v.isObject(); }))
        return unreadable;
    // Open panes win over other activity: two objects report 2 panes whatever the flags say.
    if (!panes.isEmpty())
        return QuitActivity::openPanes(int(panes.size()));
    return other ? QuitActivity::activeAgentOrRemote() : QuitActivity::nothingActive();
}

} // namespace VaskelDesktop::DaemonActivity
