/*
 * Turns a raw sender name into trimmed text fit for a card, or into nothing when the input is
 * absent or fails one of three patterns.
 */
#include "Terminal/AskSenderLabel.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

std::optional<QString> AskSenderLabel::clean(const std::optional<QString> &raw)
{
    if (!raw)
        return std::nullopt;
    const QString text = raw->trimmed();
    static const QRegularExpression allowed(u"\\A[\\p{L}\\p{M}\\p{N} ._·…-]+\\z"_s);
    static const QRegularExpression wordy(u"[\\p{L}\\p{N}]"_s);
    // A command name counts only as a whole first word: "cd src" and "Bash" are dropped, while
    // "Bashir" passes.
    static const QRegularExpression shell(
        u"\\A(cd|pushd|popd|env|exec|bash|zsh|fish|sh|csh|tcsh|dash|ksh|pwsh|sudo)(\\s|\\z)"_s,
        QRegularExpression::CaseInsensitiveOption);
    if (text.isEmpty() || !allowed.match(text).hasMatch() || !wordy.match(text).hasMatch() ||
        shell.match(text).hasMatch())
        return std::nullopt;
    return text;
}

} // namespace VaskelDesktop
