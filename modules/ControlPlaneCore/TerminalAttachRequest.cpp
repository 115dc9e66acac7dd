/*
 * Turns the fields of an attach request into the JSON object sent as its arguments. Four keys are
 * written first, then the optionals that are present, so an absent one leaves no key rather than a
 * null. The latency texts go through a rewriting step of their own, which parses one number
 * independently of the process locale.
 */
#include "TerminalAttachRequest.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <locale.h>

using namespace Qt::StringLiterals;

namespace ControlPlaneCore {

namespace {

// The whole text read as a C-locale floating-point number (strtod rules); absent when strtod
// would skip leading blanks or leave anything over.
std::optional<double> cLocaleNumber(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // An empty text must stop here: strtod_l would consume nothing, end would equal the start plus
    // size 0, and 0.0 would pass as a number.
    if (bytes.isEmpty() || std::isspace(static_cast<unsigned char>(bytes.front())))
        return std::nullopt;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char *end = nullptr;
    const double number = strtod_l(bytes.constData(), &end, cLocale);
    // "12.5" is consumed whole, while "12,5" and "12ms" stop after "12" and are rejected.
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return number;
}

JSONObject openLatencyObject(const std::map<QString, QString> &texts)
{
    JSONObject object;
    for (const auto &[key, value] : texts)
        object.insert_or_assign(key, JSONValue(value));

    // Erased first, so a caller's own text under this output key cannot stand in for a tap that is
    // missing or does not parse.
    object.erase(u"clientTapAtMonotonicMs"_s);
    if (const auto tap = texts.find(u"tapAtMonotonicMs"_s); tap != texts.end()) {
        if (const auto number = cLocaleNumber(tap->second))
            object.insert_or_assign(u"clientTapAtMonotonicMs"_s, JSONValue(*number));
    }
    object.erase(u"tapAtMonotonicMs"_s);

    // A caller's own "reason" is dropped even when no "openReason" takes its place.
    object.erase(u"reason"_s);
    if (const auto reason = texts.find(u"openReason"_s); reason != texts.end())
        object.insert_or_assign(u"reason"_s, JSONValue(reason->second));
    object.erase(u"openReason"_s);
    return object;
}

template <typename T>
void putPresent(JSONObject &args, const QString &key, const std::optional<T> &value)
{
    if (value)
        args.insert_or_assign(key, JSONValue(*value));
}

} // namespace

JSONObject TerminalAttachRequest::arguments() const
{
    JSONObject args{
        {u"paneId"_s, JSONValue(paneId)},
        {u"mode"_s, JSONValue(mode)},
        {u"force"_s, JSONValue(force)},
        {u"open"_s, JSONValue(open)},
    };
    putPresent(args, u"cols"_s, cols);
    putPresent(args, u"rows"_s, rows);
    putPresent(args, u"historyLimit"_s, historyLimit);
    if (openLatency)
        args.insert_or_assign(u"openLatency"_s, JSONValue(openLatencyObject(*openLatency)));
    if (priorAttachmentEpoch && !priorAttachmentEpoch->isEmpty())
        args.insert_or_assign(u"priorAttachmentEpoch"_s, JSONValue(*priorAttachmentEpoch));
    putPresent(args, u"tmuxEpoch"_s, tmuxEpoch);
    putPresent(args, u"inboxManager"_s, inboxManagerBinding);
    if (ownerViewActivity)
        args.insert_or_assign(u"ownerViewActivity"_s, JSONValue(true));
    putPresent(args, u"viewerLeaseVersion"_s, viewerLeaseVersion);
    putPresent(args, u"viewerQueueVersion"_s, viewerQueueVersion);
    putPresent(args, u"clientInstanceId"_s, clientInstanceId);
    return args;
}

} // namespace ControlPlaneCore
