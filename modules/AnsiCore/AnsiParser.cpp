#include "AnsiParser.h"

#include "EscapeScanner.h"
#include "LinkDetector.h"
#include "SymbolsFont.h"

#include <QFontDatabase>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

namespace AnsiCore::AnsiParser {

namespace {

using Codes = QVarLengthArray<qint64, 16>;

/// CR LF becomes LF and every other CR goes: together, every CR is removed.
QString withUnixLineEndings(QString text)
{
    text.remove(u'\r');
    return text;
}

/// Fields between ";" as decimal integers; empty fields and fields past 64 bits are dropped.
/// No field left reads as the single code 0.
Codes sgrCodes(QStringView parameters)
{
    Codes codes;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kSafe = (kMax - 9) / 10; // up to here one more digit cannot overflow
    qint64 value = 0;
    bool inField = false;
    bool overflow = false;
    const auto endField = [&] {
        if (inField && !overflow)
            codes.append(value);
        value = 0;
        inField = false;
        overflow = false;
    };
    for (const QChar c : parameters) {
        if (c == u';') {
            endField();
            continue;
        }
        const int digit = c.unicode() - u'0';
        inField = true;
        if (value <= kSafe)
            value = value * 10 + digit;
        else if (value > (kMax - digit) / 10)
            overflow = true;
        else
            value = value * 10 + digit;
    }
    endField();
    if (codes.isEmpty())
        codes.append(0);
    return codes;
}

/// True colours already made in this call; agents repeat a handful of them on every line.
class TrueColorCache
{
public:
    explicit TrueColorCache(bool onDarkCanvas) : m_onDarkCanvas(onDarkCanvas) {}

    AnsiColor color(qint64 red, qint64 green, qint64 blue)
    {
        const auto component = [](qint64 c) { return quint32(std::clamp<qint64>(c, 0, 255)); };
        const quint32 key = component(red) << 16 | component(green) << 8 | component(blue);
        Slot &slot = m_slots[(key * 2654435761u) >> (32 - kSlotBits)];
        if (!slot.used || slot.key != key) {
            slot.color = m_onDarkCanvas ? AnsiColor::fixed(darkCanvasTrueColor(red, green, blue))
                                        : adaptiveTrueColor(red, green, blue);
            slot.key = key;
            slot.used = true;
        }
        return slot.color;
    }

private:
    static constexpr int kSlotBits = 6;
    struct Slot
    {
        quint32 key = 0;
        bool used = false;
        AnsiColor color;
    };

    bool m_onDarkCanvas;
    std::array<Slot, 1 << kSlotBits> m_slots;
};

struct RenderStyle
{
    RenderStyle(QFont regular, QFont bold, const AnsiPalette &palette, AnsiColor defaultForeground,
                bool onDarkCanvas)
        : regular(std::move(regular)), bold(std::move(bold)), dim(palette.dim),
          defaultForeground(std::move(defaultForeground)), onDarkCanvas(onDarkCanvas)
    {
        for (int i = 0; i < 8; ++i) {
            codeColors[std::size_t(i)] = *palette.colorForCode(30 + i);
            codeColors[std::size_t(8 + i)] = *palette.colorForCode(90 + i);
        }
    }

    /// The palette's colour of an SGR foreground code; null for any other code.
    const AnsiColor *colorForCode(qint64 code) const
    {
        if (code >= 30 && code <= 37)
            return &codeColors[std::size_t(code - 30)];
        if (code >= 90 && code <= 97)
            return &codeColors[std::size_t(code - 90 + 8)];
        return nullptr;
    }

    QFont regular;
    QFont bold;
    AnsiColor dim;
    AnsiColor defaultForeground;
    bool onDarkCanvas = false;
    std::array<AnsiColor, 16> codeColors;
};

/// One rendering call: the SGR state and the text built so far.
class Renderer
{
public:
    explicit Renderer(const RenderStyle &style) : m_style(style), m_trueColors(style.onDarkCanvas)
    {}

    /// The styled text; nothing when `stopAtCarriageReturn` is set and the text holds a CR.
    std::optional<AttributedText> render(const QString &text, bool stopAtCarriageReturn)
    {
        const QStringView view(text);
        // Written in place: the result is never longer than the input.
        QString output(text.size(), Qt::Uninitialized);
        m_runs.reserve(text.size() / kCharactersPerRunGuess + 1);
        m_output = reinterpret_cast<char16_t *>(output.data());
        m_input = view.utf16();
        EscapeScanner scanner(view, stopAtCarriageReturn);
        EscapeMatch match;
        qsizetype cursor = 0;
        while (scanner.next(match)) {
            if (match.start > cursor)
                appendText(cursor, match.start - cursor);
            if (const auto parameters =
                    EscapeScanner::sgrParameters(view.sliced(match.start, match.length)))
                apply(sgrCodes(*parameters));
            cursor = match.end();
        }
        if (scanner.sawCarriageReturn())
            return std::nullopt;
        if (cursor < view.size())
            appendText(cursor, view.size() - cursor);
        output.truncate(m_written);
        return AttributedText::fromParts(std::move(output), std::move(m_runs), std::move(m_styles));
    }

private:
    void appendText(qsizetype from, qsizetype length)
    {
        const qsizetype style = currentStyle();
        if (!m_runs.isEmpty() && m_runs.last().style == style)
            m_runs.last().length += length;
        else
            m_runs.append(TextRun{m_written, length, style});
        std::memcpy(m_output + m_written, m_input + from, std::size_t(length) * sizeof(char16_t));
        m_written += length;
    }

    qsizetype internStyle(const TextStyle &style)
    {
        const auto found = std::find(m_styles.cbegin(), m_styles.cend(), style);
        if (found != m_styles.cend())
            return found - m_styles.cbegin();
        m_styles.append(style);
        return m_styles.size() - 1;
    }

    qsizetype currentStyle()
    {
        if (m_styleIndex >= 0)
            return m_styleIndex;
        // Dim text ignores the foreground, so the key leaves it out.
        const quint64 key = (m_dim ? 2u : m_foregroundKey << 2) | (m_bold ? 1u : 0u);
        StyleSlot &slot = m_styleSlots[(key * 0x9E3779B97F4A7C15ull) >> (64 - kStyleSlotBits)];
        if (slot.index < 0 || slot.key != key) {
            const AnsiColor &foreground =
                m_dim ? m_style.dim : (m_foreground ? *m_foreground : m_style.defaultForeground);
            slot.index = internStyle(TextStyle{m_bold ? m_style.bold : m_style.regular, foreground,
                                               std::nullopt, false});
            slot.key = key;
        }
        m_styleIndex = slot.index;
        return m_styleIndex;
    }

    /// `color` stays valid for the call: it points into the style or at m_trueForeground.
    void setForeground(const AnsiColor *color, quint64 key)
    {
        m_foreground = color;
        m_foregroundKey = key;
    }

    void apply(const Codes &codes)
    {
        const qsizetype count = codes.size();
        for (qsizetype i = 0; i < count;) {
            const qint64 code = codes[i];
            qsizetype step = 1;
            if (code == 0) {
                setForeground(nullptr, 0);
                m_bold = false;
                m_dim = false;
            } else if (code == 1) {
                m_bold = true;
            } else if (code == 2) {
                m_dim = true;
            } else if (code == 22) {
                m_bold = false;
                m_dim = false;
            } else if (code == 39) {
                setForeground(nullptr, 0);
            } else if (code == 38 || code == 48) {
                if (count - i >= 5 && codes[i + 1] == 2) {
                    if (code == 38)
                        setTrueColor(codes[i + 2], codes[i + 3], codes[i + 4]);
                    step = 5;
                } else if (count - i >= 2 && codes[i + 1] == 5) {
                    step = 3; // the 256-colour index is not shown
                }
            } else if (const AnsiColor *color = m_style.colorForCode(code)) {
                setForeground(color, quint64(code) << 1);
            }
            i += step;
        }
        m_styleIndex = -1;
    }

    void setTrueColor(qint64 red, qint64 green, qint64 blue)
    {
        const auto component = [](qint64 c) { return quint64(std::clamp<qint64>(c, 0, 255)); };
        const quint64 rgb = component(red) << 16 | component(green) << 8 | component(blue);
        m_trueForeground = m_trueColors.color(red, green, blue);
        setForeground(&m_trueForeground, rgb << 8 | 1);
    }

    /// Agent output changes style about every forty characters; a guess saves regrowing.
    static constexpr qsizetype kCharactersPerRunGuess = 32;
    static constexpr int kStyleSlotBits = 6;
    struct StyleSlot
    {
        quint64 key = 0;
        qsizetype index = -1;
    };

    const RenderStyle &m_style;
    TrueColorCache m_trueColors;
    std::array<StyleSlot, 1 << kStyleSlotBits> m_styleSlots;
    quint64 m_foregroundKey = 0;
    const char16_t *m_input = nullptr;
    char16_t *m_output = nullptr;
    qsizetype m_written = 0;
    QList<TextRun> m_runs;
    QList<TextStyle> m_styles;
    bool m_bold = false;
    bool m_dim = false;
    const AnsiColor *m_foreground = nullptr;
    AnsiColor m_trueForeground;
    qsizetype m_styleIndex = -1;
};

/// Renders in one pass when the text has no CR, which is the usual case; otherwise again
/// over the text without its CRs.
AttributedText renderText(const QString &text, const RenderStyle &style)
{
    if (std::optional<AttributedText> rendered = Renderer(style).render(text, true))
        return std::move(*rendered);
    return *Renderer(style).render(withUnixLineEndings(text), false);
}

/// Removes the escape sequences; with `stopAtCarriageReturn`, nothing when the text has a CR.
std::optional<QString> stripped(const QString &text, bool stopAtCarriageReturn)
{
    EscapeScanner scanner(text, stopAtCarriageReturn);
    EscapeMatch match;
    if (!scanner.next(match))
        return scanner.sawCarriageReturn() ? std::nullopt : std::optional(text);
    QString result(text.size(), Qt::Uninitialized);
    const char16_t *input = QStringView(text).utf16();
    char16_t *output = reinterpret_cast<char16_t *>(result.data());
    qsizetype written = 0;
    qsizetype cursor = 0;
    const auto copy = [&](qsizetype length) {
        std::memcpy(output + written, input + cursor, std::size_t(length) * sizeof(char16_t));
        written += length;
    };
    do {
        copy(match.start - cursor);
        cursor = match.end();
    } while (scanner.next(match));
    if (scanner.sawCarriageReturn())
        return std::nullopt;
    copy(text.size() - cursor);
    result.truncate(written);
    return result;
}

bool startsWithWebScheme(QStringView text)
{
    return text.startsWith("http://"_L1, Qt::CaseInsensitive) ||
           text.startsWith("https://"_L1, Qt::CaseInsensitive);
}

} // namespace

QString stripAnsi(const QString &text)
{
    return *stripped(text, false);
}

QString plainText(const QString &text)
{
    if (std::optional<QString> plain = stripped(text, true))
        return std::move(*plain);
    return stripAnsi(withUnixLineEndings(text));
}

AttributedText attributedString(const QString &text, double fontSize,
                                const AnsiColor &defaultForeground, bool detectLinks,
                                bool onDarkCanvas)
{
    const AnsiPalette palette = onDarkCanvas ? AnsiPalette::dark() : AnsiPalette::adaptive();
    const RenderStyle style(canvasFont(fontSize, QFont::Normal, std::nullopt),
                            canvasFont(fontSize, QFont::Bold, std::nullopt), palette,
                            defaultForeground, onDarkCanvas);
    AttributedText result = renderText(text, style);
    if (detectLinks)
        applyLinks(result, result.text(), linkAccentColor());
    return result;
}

AttributedText nsAttributedString(const QString &text, double fontSize,
                                  const AnsiColor &defaultForeground, const AnsiPalette &palette,
                                  bool onDarkCanvas)
{
    const std::optional<QString> fallback = SymbolsFont::descriptor();
    const RenderStyle style(canvasFont(fontSize, QFont::Normal, fallback),
                            canvasFont(fontSize, QFont::Medium, fallback), palette,
                            defaultForeground, onDarkCanvas);
    return renderText(text, style);
}

AnsiColor linkAccentColor()
{
    return AnsiColor::fixed(QColor::fromRgbF(0.4, 0.75, 1.0, 1.0));
}

void applyLinks(AttributedText &text, const QString &plain, const AnsiColor &accentColor)
{
    // The detector only stops where "://" follows "http" or "https", so text without those
    // letters costs one scan for ":" and nothing more.
    QList<AttributedText::LinkSpan> spans;
    for (const DetectedLink &link : LinkDetector::detect(plain)) {
        if (!link.url.isValid())
            continue;
        const QString scheme = link.url.scheme().toLower();
        if (scheme != u"http"_s && scheme != u"https"_s)
            continue;
        if (!startsWithWebScheme(QStringView(plain).sliced(link.start, link.length)))
            continue;
        spans.append({link.start, link.length, link.url});
    }
    text.markLinks(spans, accentColor);
}

QFont canvasFont(double pointSize, QFont::Weight weight, const std::optional<QString> &iconFallback)
{
    QFont base = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    base.setPointSizeF(pointSize);
    base.setWeight(weight);
    if (!iconFallback)
        return base;
    QFont font = base;
    font.setFamilies({base.family(), *iconFallback});
    return font;
}

std::optional<QUrl> resolveBundledNerdFontURL()
{
    const auto path = SymbolsFont::find(SymbolsFont::SearchRoots::ofRunningExecutable());
    if (!path)
        return std::nullopt;
    return QUrl::fromLocalFile(*path);
}

} // namespace AnsiCore::AnsiParser
