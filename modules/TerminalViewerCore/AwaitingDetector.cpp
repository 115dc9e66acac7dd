/*
 * Finds the question still open in a pane's text by scanning it with four fixed patterns. `detect`
 * tries the awaiting markers first and turns to the crew signals when no awaiting marker is both
 * open and usable. Whether a marker is settled depends on its position in the text compared with
 * that of the settling markers. Encoded fields go through base64 and UTF-8 decoding, and the
 * options through JSON as well; a failure there drops an awaiting marker but merely empties a crew
 * signal's reason.
 */
#include "AwaitingDetector.h"

#include <BrivaneCore/TextTrim.h>

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <ranges>

namespace TerminalViewerCore::AwaitingDetector {

using namespace Qt::StringLiterals;

namespace {

struct Match
{
    // Offset of the whole match in the scanned text. Offsets found by different patterns over the
    // same text can be compared, which is how "later" is decided.
    qsizetype location = 0;
    QStringList groups; ///< whole match, then each capture group ("" when it took no part)
};

struct Patterns
{
    QRegularExpression awaiting;
    QRegularExpression resolved;
    QRegularExpression needsYou;
    QRegularExpression done;
};

QRegularExpression compiled(const QString &pattern)
{
    QRegularExpression expression(pattern);
    // Compile now, inside the one-time initialisation, so that threads only ever read it.
    expression.optimize();
    return expression;
}

// `openAwaiting` and `openCrewSignal` read the capture groups by number, so reordering a pattern's
// fields means changing them too: the id is group 1 in an awaiting marker but group 3 in a
// needs-you signal.
const Patterns &patterns()
{
    static const Patterns kPatterns{
        compiled(u"<<<PLIMSOR-AWAITING id=([A-Za-z0-9_-]+) question_b64=([A-Za-z0-9+/=]+) "
                 u"options_b64=([A-Za-z0-9+/=]+) style=([a-zA-Z0-9_-]+)>>>"_s),
        compiled(u"<<<PLIMSOR-RESOLVED id=([A-Za-z0-9_-]+)>>>"_s),
        compiled(u"<<<CREW-SIGNAL state=needs-you kind=([a-z-]+) reason_b64=([A-Za-z0-9+/=]*) "
                 u"id=([A-Za-z0-9_-]+)>>>"_s),
        compiled(u"<<<CREW-SIGNAL state=done id=([A-Za-z0-9_-]+)>>>"_s),
    };
    return kPatterns;
}

QList<Match> matchesOf(const QRegularExpression &expression, const QString &text)
{
    QList<Match> matches;
    auto it = expression.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        Match match{m.capturedStart(0), {}};
        for (int g = 0; g <= expression.captureCount(); ++g)
            match.groups.append(m.captured(g)); // null, hence "", for a group not taking part
        matches.append(std::move(match));
    }
    return matches;
}

/// Standard base64 with padding, decoding to valid UTF-8; absent otherwise.
std::optional<QString> decodedText(const QString &field)
{
    // At most two "=", only at the end, and whole groups of four.
    QStringView body(field);
    // "QQ==" leaves "QQ" here. A third "=" or one in the middle stays in `body` and is refused by
    // the test below.
    while (body.endsWith(u'=') && field.size() - body.size() < 2)
        body.chop(1);
    if (field.size() % 4 != 0 || body.contains(u'='))
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(field.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // `Stateless` makes a sequence cut off at the end an error instead of holding it for a next
    // call; `ConvertInitialBom` keeps a leading byte order mark as a character.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(*decoded);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

/// The decoded options text as a JSON array of strings; absent when it is anything else.
std::optional<QList<ApprovalOption>> optionList(const QString &text)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<ApprovalOption> options;
    const QJsonArray array = document.array();
    int index = 0;
    for (const auto &element : array) {
        if (!element.isString())
            return std::nullopt;
        ++index;
        const QString entry = element.toString();
        // Only the first colon splits: "y: Yes: all" gives the value "y" and the label "Yes: all".
        // An empty side is filled in: "y:" is labelled "y", and ": Yes" as the second option gets
        // the value "2".
        const qsizetype colon = entry.indexOf(u':');
        if (colon < 0) {
            options.append({index, entry, entry});
            continue;
        }
        const QStringView left = BrivaneCore::trimmedSpacesAndTabs(QStringView(entry).first(colon));
        const QStringView right = BrivaneCore::trimmedSpacesAndTabs(QStringView(entry).sliced(colon + 1));
        options.append({index, (right.isEmpty() ? left : right).toString(),
                        left.isEmpty() ? QString::number(index) : left.toString()});
    }
    return options;
}

std::optional<AwaitingPrompt> openAwaiting(const QString &text)
{
    const auto awaiting = matchesOf(patterns().awaiting, text);
    if (awaiting.isEmpty())
        return std::nullopt;
    // Latest resolved position per id settles every awaiting marker of that id before it.
    QHash<QString, qsizetype> lastResolved;
    for (const auto &match : matchesOf(patterns().resolved, text)) {
        auto &at = lastResolved[match.groups[1].toLower()];
        at = std::max(at, match.location);
    }
    // Walks from the newest marker back, so the first one to pass every test wins; when a newer
    // marker is settled or malformed, an older open one can still be returned.
    for (const auto &match : awaiting | std::views::reverse) {
        const QString key = match.groups[1].toLower();
        const auto resolved = lastResolved.constFind(key);
        if (resolved != lastResolved.cend() && *resolved > match.location)
            continue;
        const auto style = approvalSelectionStyleFromRaw(match.groups[4]);
        if (!style)
            continue;
        auto question = decodedText(match.groups[2]);
        if (!question)
            continue;
        const auto optionsText = decodedText(match.groups[3]);
        if (!optionsText)
            continue;
        auto options = optionList(*optionsText);
        if (!options)
            continue;
        return AwaitingPrompt{key, std::move(*question), std::move(*options), *style, std::nullopt};
    }
    return std::nullopt;
}

std::optional<AwaitingPrompt> openCrewSignal(const QString &text)
{
    const auto needsYou = matchesOf(patterns().needsYou, text);
    if (needsYou.isEmpty())
        return std::nullopt;
    // A done signal settles every needs-you signal before it, whatever the ids, so only the
    // last needs-you signal can be open.
    qsizetype lastDone = -1;
    for (const auto &match : matchesOf(patterns().done, text))
        lastDone = std::max(lastDone, match.location);
    const Match &last = needsYou.back();
    if (lastDone > last.location)
        return std::nullopt;
    static const QStringList kKinds{u"approval"_s, u"review"_s, u"question"_s, u"go-ahead"_s};
    // An unlisted kind is reported as "question", so the signal is kept and `crewSignalKind` holds
    // one of the four listed texts.
    const QString kind = kKinds.contains(last.groups[1]) ? last.groups[1] : u"question"_s;
    QString reason = decodedText(last.groups[2]).value_or(QString());
    return AwaitingPrompt{
        last.groups[3].toLower(), std::move(reason), {}, ApprovalSelectionStyle::CrewSignal, kind};
}

} // namespace

std::optional<AwaitingPrompt> detect(const QString &text)
{
    // An open awaiting marker wins even over a needs-you signal printed after it.
    if (auto prompt = openAwaiting(text))
        return prompt;
    return openCrewSignal(text);
}

} // namespace TerminalViewerCore::AwaitingDetector
