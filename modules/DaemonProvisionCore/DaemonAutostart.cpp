/*
 * Holds the decisions around starting the daemon automatically, computed from the arguments
 * without keeping state between calls. One part chooses whether to stop, retry or give up and how
 * long to wait per attempt. Another extracts the program path from unit text, and the last
 * compares a home folder with the known data folders of an account.
 */
#include "DaemonAutostart.h"

#include <DesktopIsolationCore/Environment.h>

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace DaemonProvisionCore::DaemonAutostart {

namespace {

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

/// The first word of a unit command line with systemd's quoting and escapes undone; nothing when
/// it uses a specifier or an escape whose meaning is not the character itself.
std::optional<QString> firstCommandWord(const QString &line)
{
    QString word;
    qsizetype i = 0;
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t'))
        ++i;
    const bool quoted = i < line.size() && line[i] == u'"';
    if (quoted)
        ++i;
    for (; i < line.size(); ++i) {
        const QChar c = line[i];
        // A quoted word ends at the next quote, so blanks inside it are kept; an unquoted one ends
        // at the first blank.
        if (quoted ? c == u'"' : (c == u' ' || c == u'\t'))
            return word;
        if (c == u'\\' || c == u'%' || c == u'$') {
            const QChar next = i + 1 < line.size() ? line[i + 1] : QChar();
            // A backslash escapes only itself or a quote, while percent and dollar are escaped by
            // doubling: "a%%b" yields "a%b". A lone dollar falls through and is kept as it stands.
            const bool literal = c == u'\\' ? (next == u'\\' || next == u'"') : next == c;
            if (c == u'%' && !literal)
                return std::nullopt;
            if (literal) {
                word += next;
                ++i;
                continue;
            }
            if (c == u'\\')
                return std::nullopt;
        }
        word += c;
    }
    // The line ended before the closing quote, so the word is incomplete.
    if (quoted)
        return std::nullopt;
    return word;
}

} // namespace

Action decide(bool isRunning, int attemptsUsed, int maxAttempts)
{
    // Running wins even when the attempts are used up. With a maximum of 2, counts 0 and 1 give
    // retry(false) and retry(true), and 2 gives up.
    if (isRunning)
        return Action::converged();
    if (attemptsUsed < maxAttempts)
        return Action::retry(attemptsUsed > 0);
    return Action::giveUp();
}

std::chrono::seconds graceSeconds(int attempt)
{
    return attempt <= 0 ? 4s : 6s;
}

std::optional<QString> launchAgentProgram(const QString &printOutput)
{
    const QStringList lines = printOutput.split(u'\n', Qt::SkipEmptyParts);
    const auto line = std::find_if(lines.cbegin(), lines.cend(), [](const QString &text) {
        return text.startsWith(u"ExecStart="_s);
    });
    if (line == lines.cend())
        return std::nullopt;
    // Skips the 10 characters of "ExecStart=". The rest "\"/opt/my app/d\" run" gives "/opt/my
    // app/d"; an empty command fails the leading slash test below.
    const std::optional<QString> program = firstCommandWord(line->mid(10));
    if (!program || !program->startsWith(u'/') ||
        std::any_of(program->cbegin(), program->cend(), isControl))
        return std::nullopt;
    return program;
}

bool isProductionUninstallHome(const QString &home, const QString &accountHome)
{
    using DesktopIsolationCore::joinPath;
    using DesktopIsolationCore::resolvingSymlinks;
    using DesktopIsolationCore::standardizedPath;
    // Both folders are resolved before comparing, so a home reached through a symlinked account
    // folder still matches.
    const QString resolvedHome = standardizedPath(resolvingSymlinks(home));
    const QString resolvedAccount = standardizedPath(resolvingSymlinks(accountHome));
    for (const QString &name : {u".nelvar"_s, u".brivane"_s, u".vaskel"_s}) {
        if (resolvedHome == standardizedPath(joinPath(resolvedAccount, name)))
            return true;
    }
    return false;
}

} // namespace DaemonProvisionCore::DaemonAutostart
