/*
 * Reads and removes the marker file, and judges the running build against the build it names. The
 * calls without a path forward to the overloads that take one, passing the path from path(), so
 * both forms behave alike. targetBuild decodes the file and hands its text to parseTargetBuild,
 * and the optional that results can go straight into verdict.
 */
#include "PendingRestartMarker.h"

#include <DesktopIsolationCore/DataHome.h>
#include <DesktopIsolationCore/Environment.h>

#include <QDir>
#include <QFile>
#include <QStringDecoder>

namespace UpdateCheckerCore {

namespace PendingRestartMarker {

QString path()
{
    // The static is initialised once, even with several threads calling, so later changes to the
    // environment do not move the marker.
    static const QString marker =
        QDir(DesktopIsolationCore::DataHome::resolve(DesktopIsolationCore::processEnvironment(),
                                                     DesktopIsolationCore::platformHomeDirectory()))
            .filePath(kFileName);
    return marker;
}

bool exists()
{
    return exists(path());
}

std::optional<qint64> targetBuild()
{
    return targetBuild(path());
}

void clear()
{
    clear(path());
}

std::optional<qint64> parseTargetBuild(const QString &text)
{
    const QString trimmed = text.trimmed();
    const qsizetype digitsFrom = trimmed.startsWith(u'+') || trimmed.startsWith(u'-') ? 1 : 0;
    // Covers both empty text and a lone sign: "+" has size 1 and digitsFrom 1.
    if (trimmed.size() == digitsFrom)
        return std::nullopt;
    // Limits the text to ASCII digits before converting, so "4 2" or "42x" names no build.
    // Overflow is left to toLongLong, which clears ok.
    for (qsizetype i = digitsFrom; i < trimmed.size(); ++i)
        if (trimmed.at(i) < u'0' || trimmed.at(i) > u'9')
            return std::nullopt;
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok, 10);
    return ok ? std::optional(value) : std::nullopt;
}

bool exists(const QString &path)
{
    return QFile::exists(path);
}

std::optional<qint64> targetBuild(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.readAll());
    // The error state means something only after the bytes have been decoded into text above.
    if (decoder.hasError())
        return std::nullopt;
    return parseTargetBuild(text);
}

void clear(const QString &path)
{
    QFile::remove(path);
}

} // namespace PendingRestartMarker

namespace PendingRestartVerification {

PendingRestartVerdict verdict(qint64 ownBuild, std::optional<qint64> targetBuild)
{
    // For a target of 42, build 41 is still pending, while 42 and anything newer count as
    // verified.
    if (!targetBuild)
        return PendingRestartVerdict::UnknownTarget;
    return ownBuild < *targetBuild ? PendingRestartVerdict::StillPending
                                   : PendingRestartVerdict::VerifiedOnTarget;
}

} // namespace PendingRestartVerification

} // namespace UpdateCheckerCore
