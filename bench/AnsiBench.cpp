// Throughput of the ANSI text parser on a recorded agent transcript, beside a plain copy of the
// same bytes in the same run. See README.md.

#include "BenchTranscript.h"

#include <AnsiCore/AnsiParser.h>

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextStream>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace AnsiCore;

namespace {

// Repeats a recording up to the wanted size and times three parser calls, a UTF-8 decode and two
// plain copies, each through medianSeconds(). The decode also produces the text that the later
// steps read, so it has to come before them. Every rate is worked out over the size of the UTF-8
// input, which keeps the rows comparable. Only the canvas figure decides the exit code: 0 within
// the target ratio, 1 beyond it; 2 means there was no input to measure.
constexpr double kTargetRatio = 10.0;
constexpr double kMegabyte = BenchTranscript::kMebibyte;

// The copies and parser runs add a value from their result here. A volatile write must be carried
// out, so the compiler cannot drop the work as unused. It is spelled out as a sum because C++20
// deprecates += on a volatile.
volatile qsizetype g_sink = 0;

/// Median wall time of `rounds` runs of `work`, after one warm-up run, in seconds.
double medianSeconds(int rounds, const std::function<void()> &work)
{
    // Takes the cost of cold caches and of first touching freshly allocated memory, which would
    // otherwise distort the first timed run.
    work();
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e9);
    }
    return BenchTranscript::median(std::move(times));
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before the application object, which picks its platform plugin when constructed.
    // Offscreen needs no display; a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);

    QCommandLineParser options;
    options.addHelpOption();
    BenchTranscript::addOptions(options, u"Size of the parsed text"_s, 7);
    options.process(app);

    const auto request = BenchTranscript::read(options, u"vaskel-ansi-bench"_s, out);
    if (!request)
        return 2;
    const QByteArray &recording = request->recording;
    const qsizetype target = request->targetBytes;
    const int rounds = request->rounds;
    // Whole copies of the recording, so no character or sequence is cut.
    QByteArray bytes;
    // May overshoot: a 3 MiB recording and an 8 MiB target give three copies, 9 MiB. The rates
    // therefore use the real size, not the target. The loop relies on a recording that is not
    // empty.
    while (bytes.size() < target)
        bytes += recording;
    const double megabytes = double(bytes.size()) / kMegabyte;

    QByteArray copy(bytes.size(), Qt::Uninitialized);
    const double copySeconds = medianSeconds(rounds, [&] {
        std::memcpy(copy.data(), bytes.constData(), std::size_t(bytes.size()));
        g_sink = g_sink + copy.at(copy.size() / 2);
    });

    QString text;
    // Assigns to the outer variable, so the last run leaves the text that the steps below parse.
    const double decodeSeconds = medianSeconds(rounds, [&] { text = QString::fromUtf8(bytes); });

    // The parser reads the decoded text: the same copy over its UTF-16 code units, for scale.
    QString textCopy(text.size(), Qt::Uninitialized);
    const double textCopySeconds = medianSeconds(rounds, [&] {
        // size() counts UTF-16 units of two bytes each; without the factor only half the text
        // would be copied.
        std::memcpy(textCopy.data(), text.constData(), std::size_t(text.size()) * sizeof(QChar));
        g_sink = g_sink + textCopy.at(textCopy.size() / 2).unicode();
    });

    const AnsiColor foreground = AnsiColor::fixed(Qt::white);
    const AnsiPalette palette = AnsiPalette::dark();
    qsizetype runs = 0;
    const double canvasSeconds = medianSeconds(rounds, [&] {
        const AttributedText rendered =
            AnsiParser::nsAttributedString(text, 12, foreground, palette, true);
        // The input is the same in every run, so the count left by the last one can stand for all
        // in the report.
        runs = rendered.runs().size();
        g_sink = g_sink + rendered.text().size();
    });
    const double plainSeconds =
        medianSeconds(rounds, [&] { g_sink = g_sink + AnsiParser::plainText(text).size(); });
    const double linkedSeconds = medianSeconds(rounds, [&] {
        g_sink =
            g_sink + AnsiParser::attributedString(text, 12, foreground, true, true).runs().size();
    });

    const double copyRate = megabytes / copySeconds;
    const double canvasRate = megabytes / canvasSeconds;
    // The size cancels out, leaving canvas time over copy time: 30 ms against 2 ms gives 15, which
    // misses a target of 10.
    const double ratio = copyRate / canvasRate;
    // A negative width pads on the right, so names line up on the left and figures on the right.
    const auto row = [&](const char *name, double seconds) {
        out << QStringLiteral("  %1 %2 MiB/s  (%3 ms)\n")
                   .arg(QString::fromLatin1(name), -34)
                   .arg(megabytes / seconds, 9, 'f', 1)
                   .arg(seconds * 1000.0, 7, 'f', 2);
    };
    out << QStringLiteral("Input: %1 MiB (%2 copies of %3, %4 KiB), %5 runs; median of %6\n")
               .arg(megabytes, 0, 'f', 2)
               .arg(bytes.size() / recording.size())
               .arg(QFileInfo(options.value(u"input"_s)).fileName())
               .arg(double(recording.size()) / 1024.0, 0, 'f', 1)
               .arg(runs)
               .arg(rounds);
    row("memcpy of the bytes (baseline)", copySeconds);
    row("parser: canvas text", canvasSeconds);
    row("parser: plain text", plainSeconds);
    row("parser: general text with links", linkedSeconds);
    row("UTF-8 decode (not in the figures)", decodeSeconds);
    row("memcpy of the decoded text (scale)", textCopySeconds);
    // Each arg() fills the lowest number still open, not the next one in the text, so %4 in the
    // middle takes the last argument, the ratio to the UTF-16 copy.
    out << QStringLiteral("Canvas parser is %1x slower than the copy of the bytes (%4x than the "
                          "copy of the decoded text); target within %2x of the bytes: %3\n")
               .arg(ratio, 0, 'f', 2)
               .arg(kTargetRatio, 0, 'f', 0)
               .arg(ratio <= kTargetRatio ? u"met"_s : u"missed"_s)
               .arg(canvasSeconds / textCopySeconds, 0, 'f', 2);
    return ratio <= kTargetRatio ? 0 : 1;
}
