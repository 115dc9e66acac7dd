#pragma once

#include "CharSearch.h"

#include <QStringView>

#include <optional>

namespace AnsiCore {

/// One escape sequence found in terminal text, in UTF-16 code units.
struct EscapeMatch
{
    qsizetype start = 0;
    qsizetype length = 0;

    qsizetype end() const { return start + length; }
};

/// Finds, left to right and without overlap, the escape sequences the parser removes:
/// ESC "[" digits and semicolons and one ASCII letter (no private markers, no intermediates),
/// or ESC "]" any run without BEL and ESC, ended by BEL or ESC "\". Anything else, a lone ESC
/// included, is left as text. Same matches as the regular expression
/// \x1B(?:\[[0-9;]*[A-Za-z]|\][^\x07\x1B]*(?:\x07|\x1B\\)), without its cost. Inline, as
/// the parser calls it once per sequence.
class EscapeScanner
{
public:
    /// With `stopAtCarriageReturn`, the scan ends at the first CR anywhere in the text and
    /// `sawCarriageReturn()` says so: callers that must drop CRs before matching learn in the
    /// same pass whether they have to.
    explicit EscapeScanner(QStringView text, bool stopAtCarriageReturn = false)
        : m_text(text), m_stopAtCarriageReturn(stopAtCarriageReturn)
    {}

    bool sawCarriageReturn() const { return m_sawCarriageReturn; }

    /// The next sequence at or after the end of the previous one; false when there is none.
    bool next(EscapeMatch &match)
    {
        while (m_position < m_text.size()) {
            const qsizetype escape =
                m_stopAtCarriageReturn
                    ? findEitherChar16(m_text.utf16(), m_position, m_text.size(), kEscape,
                                       kCarriageReturn)
                    : findChar16(m_text.utf16(), m_position, m_text.size(), kEscape);
            if (escape < 0)
                break;
            if (m_text.utf16()[escape] == kCarriageReturn) {
                m_sawCarriageReturn = true;
                break;
            }
            if (const qsizetype length = matchLengthAt(escape); length > 0) {
                match = {escape, length};
                m_position = escape + length;
                return true;
            }
            m_position = escape + 1;
        }
        m_position = m_text.size();
        return false;
    }

    /// The parameter text of an SGR sequence (ESC "[" … "m"), possibly empty; absent for every
    /// other match.
    static std::optional<QStringView> sgrParameters(QStringView sequence)
    {
        if (sequence.size() < 3 || sequence.at(1) != u'[' || sequence.back() != u'm')
            return std::nullopt;
        return sequence.sliced(2, sequence.size() - 3);
    }

private:
    static constexpr char16_t kEscape = 0x1B;
    static constexpr char16_t kBell = 0x07;
    static constexpr char16_t kCarriageReturn = 0x0D;

    static bool isParameter(char16_t c) { return (c >= u'0' && c <= u'9') || c == u';'; }
    static bool isFinalLetter(char16_t c)
    {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    }

    qsizetype matchLengthAt(qsizetype position) const
    {
        const char16_t *text = m_text.utf16();
        const qsizetype size = m_text.size();
        qsizetype i = position + 1;
        if (i >= size)
            return 0;
        if (text[i] == u'[') {
            ++i;
            while (i < size && isParameter(text[i]))
                ++i;
            return i < size && isFinalLetter(text[i]) ? i + 1 - position : 0;
        }
        if (text[i] == u']') {
            ++i;
            while (i < size && text[i] != kBell && text[i] != kEscape) {
                // A CR here must be seen by the scan, so this is no match yet.
                if (m_stopAtCarriageReturn && text[i] == kCarriageReturn)
                    return 0;
                ++i;
            }
            if (i >= size)
                return 0;
            if (text[i] == kBell)
                return i + 1 - position;
            return i + 1 < size && text[i + 1] == u'\\' ? i + 2 - position : 0;
        }
        return 0;
    }

    QStringView m_text;
    qsizetype m_position = 0;
    bool m_stopAtCarriageReturn = false;
    bool m_sawCarriageReturn = false;
};

} // namespace AnsiCore
