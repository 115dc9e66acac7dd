// Cost of the line differ on a scrolling agent pane, beside a plain copy of the same bytes in
// the same run, and its cost per capture as the number of changed lines grows. See README.md.

#include "BenchTranscript.h"

#include <TerminalViewerCore/LineDiffer.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;
using TerminalViewerCore::LineDiffer;

namespace {

using BenchTranscript::kMebibyte;
using BenchTranscript::median;
// Feeds one generated transcript to the differ in two ways. main builds the lines once;
// scrollingPass replays them as captures of a moving window, timing the copy and the differ on
// each one, while mirror applies the reported changes to a second list. secondsPerCapture then
// keeps the window size constant and varies only how far it scrolls. Medians over the rounds go
// into the report, and the exit code tells whether the mirrored list, the differ's buffer and the
// end of the transcript agreed in the timed passes.
constexpr int kMaxLines = TerminalViewerCore::TerminalCanvasScrollbackCap::kMaxLines;

// Results of timed work are folded into this volatile, so the optimiser cannot drop that work as
// unused.
volatile unsigned g_sink = 0;

/// Whole copies of the recording's lines, each copy headed by its own numbered line, until
/// their UTF-8 size reaches `targetBytes`.
QStringList transcriptLines(const QByteArray &recording, qsizetype targetBytes)
{
    const QStringList tile = QString::fromUtf8(recording).split(u'\n');
    QStringList lines;
    // Heading lines are not counted and a copy is never cut short: a 2 MiB recording with a 5 MiB
    // target gives three copies, about 6 MiB. Each line adds one for its newline, so even an empty
    // recording, which splits into one empty line, ends the loop.
    qsizetype bytes = 0;
    for (int round = 1; bytes < targetBytes; ++round) {
        lines.append(u"── transcript round %1 ──"_s.arg(round));
        for (const auto &line : tile) {
            lines.append(line);
            bytes += TerminalViewerCore::utf8Size(line) + 1;
        }
    }
    return lines;
}

// Joins the half-open range from start up to but not including end, with no trailing newline. The
// range must lie inside the list, as sliced requires.
QString window(const QStringList &lines, qsizetype start, qsizetype end)
{
    return lines.sliced(start, end - start).join(u'\n');
}

/// What a canvas holds after `change`.
void mirror(QStringList &copy, const LineDiffer::Change &change)
{
    if (const auto *append = std::get_if<LineDiffer::Append>(&change)) {
        copy.append(append->newLines);
        // Trimming follows the append, so the count may reach into the lines just added. A list of
        // 1000 that gains 20 and trims 20 stays at 1000.
        copy.remove(0, std::min(append->trimmedFromHead, copy.size()));
    } else if (const auto *replace = std::get_if<LineDiffer::Replace>(&change)) {
        copy = replace->lines;
    }
}

struct PassTimes
{
    double differSeconds = 0;
    double copySeconds = 0;
    // UTF-8 bytes summed over the captures, so a line counts once for each capture that shows it.
    qsizetype captureBytes = 0;
    int captures = 0;
    int replaces = 0;
    bool mirrored = true;
};

/// One pass over the transcript as a pane of `windowLines` lines that scrolls by `step` lines
/// per capture; the capture grows until it holds the whole window. Only `apply` and the copy
/// are timed; each capture is built beforehand.
PassTimes scrollingPass(const QStringList &lines, qsizetype windowLines, qsizetype step)
{
    PassTimes times;
    LineDiffer differ(kMaxLines);
    QStringList canvas;
    QByteArray target;
    QElapsedTimer timer;
    for (qsizetype end = step;; end += step) {
        end = std::min(end, lines.size());
        const QString capture = window(lines, std::max<qsizetype>(0, end - windowLines), end);
        const QByteArray utf8 = capture.toUtf8();
        // Sized before the timer starts, so the baseline measures the copy and not an allocation.
        target.resize(utf8.size());

        timer.start();
        std::memcpy(target.data(), utf8.constData(), size_t(utf8.size()));
        times.copySeconds += double(timer.nsecsElapsed()) / 1e9;
        g_sink = g_sink + unsigned(target.isEmpty() ? 0 : target.back());

        timer.start();
        const LineDiffer::Change change = differ.apply(capture);
        times.differSeconds += double(timer.nsecsElapsed()) / 1e9;

        times.captureBytes += utf8.size();
        ++times.captures;
        if (std::holds_alternative<LineDiffer::Replace>(change))
            ++times.replaces;
        mirror(canvas, change);
        if (end == lines.size())
            break;
    }
    // Two separate checks: the canvas against the buffer shows that the reported changes suffice
    // to rebuild it, and the buffer against the tail shows that no line was lost or doubled. The
    // second relies on captures that overlap or touch, so the step should not exceed the window.
    const QStringList tail = lines.sliced(std::max<qsizetype>(0, lines.size() - kMaxLines));
    times.mirrored = canvas == differ.lines() && differ.lines() == tail;
    return times;
}

/// Mean seconds of one `apply` on a full window of `windowLines` lines that scrolls by
/// `changed` lines per capture, over `captures` captures.
double secondsPerCapture(const QStringList &lines, qsizetype windowLines, qsizetype changed,
                         int captures)
{
    LineDiffer differ(kMaxLines);
    differ.apply(window(lines, 0, windowLines));
    double seconds = 0;
    QElapsedTimer timer;
    qsizetype start = 0;
    for (int i = 0; i < captures; ++i) {
        start += changed;
        // Wraps before the window would pass the end. With 1000 lines, a window of 500 and 100
        // changed lines, the starts run from 100 to 500; the sixth would end at 1100, so the
        // differ is reset and refilled outside the timer and the start returns to 100. Without the
        // reset, the jump back would be compared with the old contents.
        if (start + windowLines > lines.size()) {
            start = 0;
            differ.reset();
            differ.apply(window(lines, 0, windowLines));
            start = changed;
        }
        const QString capture = window(lines, start, start + windowLines);
        timer.start();
        const LineDiffer::Change change = differ.apply(capture);
        seconds += double(timer.nsecsElapsed()) / 1e9;
        g_sink = g_sink + unsigned(change.index());
    }
    return seconds / captures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);

    QCommandLineParser options;
    options.addHelpOption();
    BenchTranscript::addOptions(options, u"Size of the transcript"_s, 5);
    options.addOption({u"window"_s, u"Lines per capture (default 500)."_s, u"n"_s, u"500"_s});
    options.addOption(
        {u"step"_s, u"Lines the pane scrolls per capture (default 20)."_s, u"n"_s, u"20"_s});
    options.process(app);

    const auto request = BenchTranscript::read(options, u"vaskel-differ-bench"_s, out);
    if (!request)
        return 2;
    const int rounds = request->rounds;
    // Text that is not a number converts to 0, which the lower bound turns into 1. A step of 0
    // would keep scrollingPass from ever reaching the end.
    const qsizetype windowLines = std::max(1, options.value(u"window"_s).toInt());
    const qsizetype step = std::max(1, options.value(u"step"_s).toInt());
    const QStringList lines = transcriptLines(request->recording, request->targetBytes);
    // The margin of 100 matches the largest entry of changedCounts: secondsPerCapture needs room
    // for a full window plus one scroll, even right after it wraps.
    if (lines.size() < windowLines + 100) {
        out << "vaskel-differ-bench: the transcript is shorter than the window\n";
        return 2;
    }
    qsizetype transcriptBytes = 0;
    for (const auto &line : lines)
        transcriptBytes += TerminalViewerCore::utf8Size(line) + 1;

    // Throughput: the whole transcript through a scrolling pane.
    std::vector<PassTimes> passes;
    scrollingPass(lines, windowLines, step); // warm-up
    for (int i = 0; i < rounds; ++i)
        passes.push_back(scrollingPass(lines, windowLines, step));
    std::vector<double> differSeconds, copySeconds;
    bool mirrored = true;
    for (const auto &pass : passes) {
        differSeconds.push_back(pass.differSeconds);
        copySeconds.push_back(pass.copySeconds);
        mirrored = mirrored && pass.mirrored;
    }
    // Captures, bytes and replacements are read from one pass because each pass replays the same
    // input. This needs at least one round.
    const PassTimes &first = passes.front();
    const double captureMiB = double(first.captureBytes) / kMebibyte;
    const double differRate = captureMiB / median(differSeconds);
    const double copyRate = captureMiB / median(copySeconds);

    out << "Transcript: " << QString::number(double(transcriptBytes) / kMebibyte, 'f', 2)
        << " MiB, " << lines.size() << " lines; window " << windowLines << " lines, scrolling "
        << step << " lines per capture\n";
    out << "Captures:   " << first.captures << " (" << QString::number(captureMiB, 'f', 1)
        << " MiB of capture text), " << first.replaces << " replaced, median of " << rounds
        << " rounds\n\n";
    // The first column counts text handed over, the second only the transcript itself. With a
    // window of 500 and a step of 20, most lines appear in 25 captures, so the first figure is up
    // to about 25 times the second.
    out << "                       MiB/s of captures   transcript MiB/s\n";
    out << "line differ            " << QString::number(differRate, 'f', 1).rightJustified(17)
        << "   "
        << QString::number(double(transcriptBytes) / kMebibyte / median(differSeconds), 'f', 1)
               .rightJustified(16)
        << "\n";
    out << "byte copy (baseline)   " << QString::number(copyRate, 'f', 1).rightJustified(17)
        << "\n";
    out << "copy / differ          " << QString::number(copyRate / differRate, 'f', 1) << "x\n\n";

    // Cost per capture against changed lines, the buffer held at a full window.
    constexpr int kCaptures = 2000;
    // The cap matches the limit given to the differ. It can only shrink the window, so the length
    // check above still covers it.
    const qsizetype fixedWindow = std::min<qsizetype>(windowLines, kMaxLines);
    const std::vector<qsizetype> changedCounts{1, 10, 100};
    std::vector<double> perCapture;
    for (const qsizetype changed : changedCounts) {
        std::vector<double> samples;
        secondsPerCapture(lines, fixedWindow, changed, kCaptures / 4); // warm-up
        for (int i = 0; i < rounds; ++i)
            samples.push_back(secondsPerCapture(lines, fixedWindow, changed, kCaptures));
        perCapture.push_back(median(samples));
    }
    out << "Fixed buffer of " << fixedWindow << " lines, " << kCaptures
        << " captures per figure:\n";
    out << "changed lines   us per capture   us per extra line (over 1 changed)\n";
    for (std::size_t i = 0; i < changedCounts.size(); ++i) {
        out << QString::number(changedCounts[i]).rightJustified(13)
            << QString::number(perCapture[i] * 1e6, 'f', 2).rightJustified(17);
        // The fixed cost of a capture cancels out here: 2 us at 1 line and 11 us at 10 lines give
        // (11 - 2) / (10 - 1) = 1 us per extra line.
        if (i > 0)
            out << QString::number((perCapture[i] - perCapture[0]) * 1e6 /
                                       double(changedCounts[i] - changedCounts[0]),
                                   'f', 3)
                       .rightJustified(19);
        out << "\n";
    }

    out << "\nCanvas mirror " << (mirrored ? "matches" : "DOES NOT match")
        << " the differ's buffer and the transcript's tail\n";
    return mirrored ? 0 : 1;
}
