/*
 * Turns facts that callers have already gathered about the daemon into verdicts, text keys and a
 * retry budget. One path runs from text to number to decision: `parseSeconds` converts a process's
 * elapsed time to seconds, `maxAttempts` turns that age into a count of attempts, and `decide`
 * compares the count with the attempts used so far. The remaining functions map a few readings to
 * an enum case or a case to its string. Nothing is remembered between calls except the C locale
 * that number parsing creates once.
 */
#include "SocketReadinessWait.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <locale.h>
#include <stdlib.h>

using namespace Qt::StringLiterals;

namespace DaemonProvisionCore {

namespace {

constexpr double kMinimumWindowSeconds = 3;
constexpr double kSecondsPerDay = 86'400;

/// One piece as `strtod` reads it in the C locale, consuming all of it; leading white space is
/// refused (strtod would skip it).
std::optional<double> number(const QString &piece)
{
    // An empty piece has to be refused here: `strtod_l` would consume nothing, `end` would equal
    // the end of the zero-length text, and "-05:00" would pass with a day count of 0.
    if (piece.isEmpty() || piece.front().isSpace())
        return std::nullopt;
    const QByteArray bytes = piece.toUtf8();
    // The C locale whatever this process's numeric locale is.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char *end = nullptr;
    const double value = ::strtod_l(bytes.constData(), &end, cLocale);
    // Trailing characters make the whole piece invalid: for "5x" the parse stops at the "x", one
    // byte short of the end.
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

} // namespace

DaemonSocketReadiness decideSocketReadiness(bool isRunning, bool socketReachable)
{
    if (!isRunning)
        return DaemonSocketReadiness::notRunning;
    return socketReachable ? DaemonSocketReadiness::ready : DaemonSocketReadiness::waitAndRecheck;
}

FirstLocalSessionReadiness decideFirstLocalSession(bool isRunning,
                                                   std::optional<qsizetype> paneCount)
{
    if (paneCount)
        return *paneCount == 0 ? FirstLocalSessionReadiness::noPanes
                               : FirstLocalSessionReadiness::ready;
    return isRunning ? FirstLocalSessionReadiness::socketNotReady
                     : FirstLocalSessionReadiness::daemonNotStarted;
}

QString detailKey(FirstLocalSessionReadiness readiness)
{
    switch (readiness) {
    case FirstLocalSessionReadiness::daemonNotStarted:
        return u"setup.firstLocalSession.daemonNotStarted"_s;
    case FirstLocalSessionReadiness::socketNotReady:
        return u"setup.firstLocalSession.socketNotReady"_s;
    case FirstLocalSessionReadiness::noPanes:
        return u"setup.firstLocalSession.noPanes"_s;
    case FirstLocalSessionReadiness::ready:
        return u"setup.firstLocalSession.ready"_s;
    }
    // Reached just for a value outside the enumerators, which yields a null string. Without a
    // `default` label a compiler can warn when a new case is not handled.
    return {};
}

QString rawValue(DaemonReadinessOutcome outcome)
{
    switch (outcome) {
    case DaemonReadinessOutcome::ready:
        return u"ready"_s;
    case DaemonReadinessOutcome::timedOut:
        return u"timedOut"_s;
    case DaemonReadinessOutcome::notRunning:
        return u"notRunning"_s;
    }
    return {};
}

namespace SocketReadinessWait {

int maxAttempts(std::optional<double> pidAgeSeconds)
{
    // NaN needs its own test because `NaN < 0` is false; it would otherwise travel through
    // `std::max` and `ceil` into an undefined conversion to `int`.
    if (!pidAgeSeconds || std::isnan(*pidAgeSeconds) || *pidAgeSeconds < 0)
        return defaultMaxAttempts;
    // An age of 0 leaves 30 s, or 100 attempts; 12 leaves 18 s, or 60; 29 would leave 1 s, so the
    // 3 s minimum applies and gives 10.
    const double window =
        std::max(freshStartCeilingSeconds - *pidAgeSeconds, kMinimumWindowSeconds);
    // 3 / 0.3 is 10.000000000000002 in binary: round off that noise before rounding up.
    return int(std::ceil(window / intervalSeconds - 1e-9));
}

Action decide(bool socketReady, int attemptsUsed, int maxAttempts)
{
    return !socketReady && attemptsUsed < maxAttempts ? Action::retry : Action::stop;
}

} // namespace SocketReadinessWait

namespace PidEtime {

std::optional<double> parseSeconds(const QString &text)
{
    QString rest = text.trimmed();
    if (rest.isEmpty())
        return std::nullopt;
    double days = 0;
    // The first dash ends the day count, so "1-02:03:04" gives 1 day and leaves "02:03:04". A
    // second dash stays inside a later piece, which `number` then rejects.
    if (const qsizetype dash = rest.indexOf(u'-'); dash >= 0) {
        const std::optional<double> dayCount = number(rest.left(dash));
        if (!dayCount)
            return std::nullopt;
        days = *dayCount;
        rest = rest.mid(dash + 1);
    }
    const QStringList pieces = rest.split(u':', Qt::SkipEmptyParts);
    if (pieces.size() != 2 && pieces.size() != 3)
        return std::nullopt;
    double values[3] = {0, 0, 0};
    // Aligns the pieces to the right so that the last one is the seconds: "05:07" has offset 1,
    // the hours stay 0 and the sum is 5 * 60 + 7 = 307.
    const qsizetype offset = 3 - pieces.size();
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const std::optional<double> value = number(pieces[i]);
        if (!value)
            return std::nullopt;
        values[offset + i] = *value;
    }
    return days * kSecondsPerDay + values[0] * 3600 + values[1] * 60 + values[2];
}

} // namespace PidEtime

} // namespace DaemonProvisionCore
