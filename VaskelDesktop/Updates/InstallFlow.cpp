#include "Updates/InstallFlow.h"

#include "Updates/UpdateResult.h"

#include <DesktopIsolationCore/VaskelIdentity.h>

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

QString trimmedOfSpacesAndTabs(const QString &line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && (line[begin] == u' ' || line[begin] == u'\t'))
        ++begin;
    while (end > begin && (line[end - 1] == u' ' || line[end - 1] == u'\t'))
        --end;
    return line.mid(begin, end - begin);
}

const QString kRestartNote = u"(daemon restarting \u2014 reconnect in ~5s)"_s;

} // namespace

bool isBusy(InstallStage stage)
{
    switch (stage) {
    case InstallStage::checking:
    case InstallStage::downloading:
    case InstallStage::verifying:
    case InstallStage::installing:
    case InstallStage::restarting:
        return true;
    case InstallStage::idle:
    case InstallStage::upToDate:
    case InstallStage::failed:
        return false;
    }
    return false;
}

QString labelKey(InstallStage stage)
{
    switch (stage) {
    case InstallStage::idle:
        return u"macos.update_stage.idle"_s;
    case InstallStage::checking:
        return u"macos.update_stage.checking"_s;
    case InstallStage::downloading:
        return u"macos.update_stage.downloading"_s;
    case InstallStage::verifying:
        return u"macos.update_stage.verifying"_s;
    case InstallStage::installing:
        return u"macos.update_stage.installing"_s;
    case InstallStage::restarting:
        return u"macos.update_stage.restarting"_s;
    case InstallStage::upToDate:
        return u"macos.update_stage.up_to_date"_s;
    case InstallStage::failed:
        return u"macos.update_stage.failed"_s;
    }
    return {};
}

namespace InstallFlow {

bool showsUpdateIndicator(const UpdateResult &result)
{
    switch (result.kind) {
    case UpdateResult::Kind::UpdateAvailable:
    case UpdateResult::Kind::RetryableFailure:
        return true;
    case UpdateResult::Kind::UpToDate:
    case UpdateResult::Kind::Failed:
    case UpdateResult::Kind::Checking:
    case UpdateResult::Kind::PendingRestart:
        return false;
    }
    return false;
}

std::optional<InstallStage> stage(const QString &outputLine)
{
    const QString line = trimmedOfSpacesAndTabs(outputLine).toLower();
    if (line.isEmpty())
        return std::nullopt;
    const auto startsWithAny = [&](std::initializer_list<QString> prefixes) {
        return std::any_of(prefixes.begin(), prefixes.end(),
                           [&](const QString &prefix) { return line.startsWith(prefix); });
    };
    if (line.contains(u"brivane_update_handoff=1"_s) || line.contains(u"daemon restarting"_s))
        return InstallStage::restarting;
    if (line.startsWith(u"checking releases catalog"_s))
        return InstallStage::checking;
    if (line.startsWith(u"already up to date"_s))
        return InstallStage::upToDate;
    if (line.startsWith(u"downloading "_s) || InstallProgress::parsePercent(line))
        return InstallStage::downloading;
    if (startsWithAny({u"verifying sha256"_s, u"sha256 ok"_s, u"mounting"_s,
                       u"checking notarization"_s, u"notarization ok"_s}))
        return InstallStage::verifying;
    if (startsWithAny({u"quitting the running app"_s, u"moving previous"_s, u"installing "_s}))
        return InstallStage::installing;
    return std::nullopt;
}

bool usesDeterminateProgress(InstallStage stage)
{
    return stage == InstallStage::downloading;
}

bool shouldAutoRelaunch(bool isPendingRestart, bool alreadyScheduled)
{
    return isPendingRestart && !alreadyScheduled;
}

} // namespace InstallFlow

namespace InstallProgress {

std::optional<double> parsePercent(const QString &line)
{
    const qsizetype open = line.lastIndexOf(u'(');
    const qsizetype percent = line.lastIndexOf(u'%');
    if (open < 0 || percent < 0 || open >= percent)
        return std::nullopt;
    const QString number = line.mid(open + 1, percent - open - 1);
    static const QRegularExpression decimal(
        u"^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?$"_s);
    if (!decimal.match(number).hasMatch())
        return std::nullopt;
    return std::clamp(number.toDouble() / 100, 0.0, 1.0);
}

} // namespace InstallProgress

namespace InstallWatchdog {

QString outOfSpaceMessage()
{
    return u"There is not enough disk space to install the update. Free some space and try again."_s;
}

QString diskFailureMarker()
{
    return QDir(DesktopIsolationCore::VaskelIdentity::resolvedDataHome())
        .filePath(u"update-disk-full"_s);
}

QString failureMessage(const QString &standardOutput, const QString &standardError, int exitStatus)
{
    QStringList parts;
    for (const QString &text : {standardError.trimmed(), standardOutput.trimmed()})
        if (!text.isEmpty())
            parts << text;
    const QString joined = parts.join(u'\n');
    const QString lowered = joined.toLower();
    if (lowered.contains(u"enospc"_s) || lowered.contains(u"no space left on device"_s) ||
        lowered.contains(u"disk is full"_s))
        return outOfSpaceMessage();
    if (!joined.isEmpty())
        return joined;
    return u"Update failed (exit %1)"_s.arg(exitStatus);
}

bool acknowledgedHandoff(int exitStatus, const QString &standardOutput)
{
    if (exitStatus != 0)
        return false;
    static const QRegularExpression breaks(u"\r\n|[\n\r\v\f\u0085\u2028\u2029]"_s);
    for (const QString &raw : standardOutput.split(breaks, Qt::SkipEmptyParts)) {
        const QString line = trimmedOfSpacesAndTabs(raw);
        if (line == u"BRIVANE_UPDATE_HANDOFF=1"_s)
            return true;
        if (line.startsWith(u"installing "_s) && line.endsWith(kRestartNote))
            return true;
    }
    return false;
}

bool shouldResolveToPendingRestart(bool markerExists, double elapsedSeconds, double timeoutSeconds)
{
    return markerExists || elapsedSeconds >= timeoutSeconds;
}

} // namespace InstallWatchdog

} // namespace VaskelDesktop
