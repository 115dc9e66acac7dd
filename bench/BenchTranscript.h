#pragma once

// The recorded agent transcript both text benchmarks read, their shared options, and the
// median they report.

#include <QByteArray>
#include <QCommandLineParser>
#include <QFile>
#include <QString>
#include <QTextStream>

#include <algorithm>
#include <optional>
#include <vector>

namespace BenchTranscript {

inline constexpr double kMebibyte = 1024.0 * 1024.0;

/// What the shared options asked for.
struct Request
{
    QByteArray recording;
    qsizetype targetBytes = 0;
    int rounds = 1;
};

/// Adds --input, --megabytes and --rounds; `sizeHelp` says what the megabytes measure.
inline void addOptions(QCommandLineParser &options, const QString &sizeHelp, int defaultRounds)
{
    using namespace Qt::StringLiterals;
    options.addOption({u"input"_s, u"Recorded transcript to repeat."_s, u"path"_s,
                       QStringLiteral(VASKEL_BENCH_DATA_DIR "/agent-transcript.ans")});
    options.addOption({u"megabytes"_s, sizeHelp + u" in MiB (default 10)."_s, u"n"_s, u"10"_s});
    options.addOption({u"rounds"_s,
                       u"Timed rounds per figure (default %1)."_s.arg(defaultRounds), u"n"_s,
                       QString::number(defaultRounds)});
}

/// The recording and sizes the options name; nothing (with the reason written to `out`, as
/// `tool`'s message) when the recording cannot be read or there is nothing to measure.
inline std::optional<Request> read(const QCommandLineParser &options, const QString &tool,
                                   QTextStream &out)
{
    using namespace Qt::StringLiterals;
    QFile file(options.value(u"input"_s));
    if (!file.open(QIODevice::ReadOnly)) {
        out << tool << ": cannot read " << file.fileName() << "\n";
        return std::nullopt;
    }
    Request request;
    request.recording = file.readAll();
    request.targetBytes = qsizetype(options.value(u"megabytes"_s).toDouble() * kMebibyte);
    request.rounds = std::max(1, options.value(u"rounds"_s).toInt());
    if (request.recording.isEmpty() || request.targetBytes <= 0) {
        out << tool << ": nothing to measure\n";
        return std::nullopt;
    }
    return request;
}

/// The median of `values`, which must not be empty.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace BenchTranscript
