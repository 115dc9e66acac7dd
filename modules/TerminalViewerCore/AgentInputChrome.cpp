#include "AgentInputChrome.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>

namespace TerminalViewerCore::AgentInputChrome {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kLookBehindLines = 400;
constexpr int kMinRuleCharacters = 12;
constexpr char16_t kBoxSide = u'│';

constexpr std::array<char16_t, 8> kRuleCharacters{u'─', u'━', u'┄', u'┅', u'┈', u'┉', u'╌', u'╍'};
constexpr std::array<char16_t, 6> kCornerAndTeeCharacters{u'╭', u'╮', u'╯', u'╰', u'┬', u'┴'};
constexpr std::array<char16_t, 2> kPromptGlyphs{u'❯', u'>'};

const QStringList &footerHints()
{
    static const QStringList kHints{
        u"bypass permissions"_s,
        u"shift+tab"_s,
        u"accept edits"_s,
        u"auto-accept"_s,
        u"plan mode"_s,
        u"git:("_s,
        u"context"_s,
        u"for shortcuts"_s,
        u"esc to"_s,
        u"⏵"_s,
        u"tokens"_s,
        u"to interrupt"_s,
        u"to send"_s,
        u"to cycle"_s,
        u"↑↓"_s,
    };
    return kHints;
}

template <std::size_t N> bool isOneOf(char16_t c, const std::array<char16_t, N> &set)
{
    return std::find(set.begin(), set.end(), c) != set.end();
}

bool isBlankCharacter(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\u00A0';
}

bool isRuleCharacter(char16_t c)
{
    return isOneOf(c, kRuleCharacters);
}

bool isBorderCharacter(char16_t c)
{
    return isRuleCharacter(c) || isOneOf(c, kCornerAndTeeCharacters);
}

/// True when the code unit at `i` is a whole user-perceived character (nothing after it, such
/// as a combining mark, joins it).
bool standsAlone(const QString &line, qsizetype i)
{
    if (i + 1 >= line.size())
        return true;
    if (line[i + 1].unicode() < 0x300) // nothing below U+0300 extends a character
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    finder.setPosition(i + 1);
    return finder.isAtBoundary();
}

// Blank lines and rule lines consist of single-unit characters only: a mark joining one of
// them is itself outside the allowed sets, so checking code units decides these the same as
// checking whole characters.
bool isBlankLine(const QString &line)
{
    return std::all_of(line.cbegin(), line.cend(),
                       [](QChar c) { return isBlankCharacter(c.unicode()); });
}

bool isRuleLine(const QString &line)
{
    int rules = 0;
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        if (isRuleCharacter(u))
            ++rules;
        else if (u != u' ' && u != u'\u00A0' && !isBorderCharacter(u))
            return false;
    }
    return rules >= kMinRuleCharacters;
}

qsizetype skipBlanks(const QString &line, qsizetype i)
{
    while (i < line.size() && isBlankCharacter(line[i].unicode()))
        ++i;
    return i;
}

bool isSideAt(const QString &line, qsizetype i)
{
    return i < line.size() && line[i] == kBoxSide && standsAlone(line, i);
}

bool isSideLine(const QString &line)
{
    return isSideAt(line, skipBlanks(line, 0));
}

bool startsWithPromptGlyph(const QString &line)
{
    qsizetype i = skipBlanks(line, 0);
    if (isSideAt(line, i))
        i = skipBlanks(line, i + 1);
    return i < line.size() && isOneOf(line[i].unicode(), kPromptGlyphs) && standsAlone(line, i);
}

bool isHintLine(const QString &line)
{
    const QString lower = line.toLower();
    return std::any_of(footerHints().cbegin(), footerHints().cend(),
                       [&lower](const QString &hint) { return lower.contains(hint); });
}

/// The index of the box's top border in `lines`, or -1 when they do not end in a box. Only the
/// 401 lines up to the last non-blank one are examined.
qsizetype boxStart(const QStringList &lines)
{
    qsizetype last = lines.size() - 1;
    while (last >= 0 && isBlankLine(lines[last]))
        --last;
    if (last < 0)
        return -1;
    const qsizetype floor = std::max<qsizetype>(0, last - kLookBehindLines);

    qsizetype bottom = last;
    while (bottom >= floor && (isBlankLine(lines[bottom]) || isHintLine(lines[bottom])))
        --bottom;
    if (bottom < floor || !isRuleLine(lines[bottom]) || bottom - 1 < floor)
        return -1;

    bool sawPrompt = false;
    for (qsizetype j = bottom - 1; j >= floor; --j) {
        const QString &line = lines[j];
        if (isBlankLine(line))
            continue;
        if (startsWithPromptGlyph(line)) {
            sawPrompt = true;
            continue;
        }
        if (isSideLine(line))
            continue;
        return sawPrompt && isRuleLine(line) ? j : -1;
    }
    return -1;
}

} // namespace

QString stripped(const QString &text)
{
    const bool endsWithLineFeed = text.endsWith(u'\n');
    QString normalised = text;
    if (normalised.contains(u'\r')) {
        normalised.replace(u"\r\n"_s, u"\n"_s);
        normalised.remove(u'\r');
    }
    const QStringList lines = normalised.split(u'\n');
    const qsizetype start = boxStart(lines);
    if (start < 0)
        return text;
    QString kept = lines.first(start).join(u'\n');
    if (endsWithLineFeed && !kept.isEmpty())
        kept.append(u'\n');
    return kept;
}

} // namespace TerminalViewerCore::AgentInputChrome
