/*
 * Reduces the timing data clients send about opening a terminal to known fields, and appends lines
 * to a log that rotates by size. One filter takes whatever an attach request offers, while the
 * other reads a raw report body and can refuse it; both copy through the same two helpers.
 * `append` does no filtering, so callers should hand it objects that went through a filter. The
 * log file is opened anew for each line.
 */
#include "TerminalAttachOpenLog.h"

#include <DesktopIsolationCore/PrivateDirectory.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>

#include <cmath>

using namespace Qt::StringLiterals;

namespace Daemon::TerminalAttachOpenLog {

namespace {

Q_LOGGING_CATEGORY(lcOpenLog, "vaskel.daemon.open-trace")

constexpr qsizetype kMaxText = 256;

void copyText(const QJsonObject &from, QLatin1StringView key, QJsonObject &to)
{
    // An absent key or a value of another type is skipped without an error. The cut counts UTF-16
    // units, so the text can take more bytes than that in the file.
    const QJsonValue value = from.value(key);
    if (value.isString())
        to.insert(key, value.toString().left(kMaxText));
}

void copyNumber(const QJsonObject &from, QLatin1StringView key, QJsonObject &to)
{
    const QJsonValue value = from.value(key);
    // JSON has no infinity or NaN, so such a value could not be written as a number.
    if (value.isDouble() && std::isfinite(value.toDouble()))
        to.insert(key, value.toDouble());
}

} // namespace

QString path(const QString &dataHome)
{
    return dataHome + u"/logs/terminal-open.jsonl"_s;
}

QJsonObject openTraceFields(const QJsonObject &openLatency)
{
    QJsonObject fields;
    for (const QLatin1StringView key : {"openId"_L1, "parentOpenId"_L1, "clientTapAtUtc"_L1,
                                        "clientBuild"_L1, "clientPlatform"_L1, "reason"_L1})
        copyText(openLatency, key, fields);
    copyNumber(openLatency, "clientTapAtMonotonicMs"_L1, fields);
    return fields;
}

std::expected<QJsonObject, QString> parseReport(QByteArrayView body)
{
    // Checked before parsing, so an oversized body costs no parse; 1024 bytes pass, 1025 are
    // refused.
    if (body.size() > kMaxReportBytes)
        return std::unexpected(u"open-latency frame over %1 bytes"_s.arg(kMaxReportBytes));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::unexpected(u"open-latency frame is not one JSON object"_s);
    const QJsonObject object = document.object();
    // "openId" is the one required field: it is what lets a report be matched with the line of its
    // attach.
    const QJsonValue openId = object.value("openId"_L1);
    if (!openId.isString() || openId.toString().isEmpty())
        return std::unexpected(u"open-latency frame without an openId"_s);
    QJsonObject report;
    for (const QLatin1StringView key : {"openId"_L1, "clientFirstReadableAtUtc"_L1,
                                        "clientFirstReceiveAtUtc"_L1, "unfinishedReason"_L1,
                                        "transportRoute"_L1})
        copyText(object, key, report);
    for (const QLatin1StringView key :
         {"clientFirstReadableFrameMonotonicMs"_L1, "clientInstrumentationOverheadMs"_L1})
        copyNumber(object, key, report);
    return report;
}

void append(const QString &dataHome, QJsonObject line)
{
    const QString file = path(dataHome);
    const QString folder = QFileInfo(file).path();
    DesktopIsolationCore::makePrivateDirectories(folder);
    // The size is tested before writing, so a file of 3,999,999 bytes still takes a whole line and
    // moves only on the next call. A missing file has size 0 and is not rotated.
    if (QFileInfo(file).size() >= kRotateBytes) {
        // `QFile::rename` does not overwrite an existing file, so the older copy has to go first.
        QFile::remove(file + u".1"_s);
        QFile::rename(file, file + u".1"_s);
    }
    // Replaces any "ts" already in `line`.
    line.insert(u"ts"_s, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    // The compact form has no line breaks and escapes those inside texts, which keeps each record
    // on one line.
    const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append) || out.write(bytes) != bytes.size())
        qCWarning(lcOpenLog) << "cannot append to" << file << out.errorString();
}

} // namespace Daemon::TerminalAttachOpenLog
