/*
 * Maps pairing refusals to states and states to localized texts. Tool output is searched line by
 * line for a refusal, whose JSON part is then judged as a relay error body. In the other direction
 * a state's raw value plus a suffix forms the key for the text table, with the application's
 * locale filled in where the caller gives none.
 */
#include "PairingRecovery.h"

#include "SharedUI/LanguageManager.h"

#include <BrivaneUI/BrivaneUICopy.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::PairingRecoveries {

namespace {

constexpr auto kPairingTable = "Pairing";
// Stops before the status number, so a refusal with any HTTP status matches.
constexpr auto kRefusalMarker = "pair-complete failed: HTTP ";

} // namespace

QString rawValue(PairingRecovery recovery)
{
    // These strings are prefixes of the table keys, as in "expired_code.title"; changing one loses
    // its texts.
    switch (recovery) {
    case PairingRecovery::Ready:
        return u"ready"_s;
    case PairingRecovery::WaitingSync:
        return u"waiting_sync"_s;
    case PairingRecovery::ExpiredCode:
        return u"expired_code"_s;
    case PairingRecovery::AccountOrRegionMismatch:
        return u"account_or_region_mismatch"_s;
    case PairingRecovery::CameraPermissionDenied:
        return u"camera_permission_denied"_s;
    }
    return {};
}

QString title(PairingRecovery recovery, const QLocale &locale)
{
    return pairingCopy(rawValue(recovery) + u".title"_s, locale);
}

QString message(PairingRecovery recovery, const QLocale &locale)
{
    return pairingCopy(rawValue(recovery) + u".message"_s, locale);
}

QString title(PairingRecovery recovery)
{
    return title(recovery, LanguageManager::shared().locale());
}

QString message(PairingRecovery recovery)
{
    return message(recovery, LanguageManager::shared().locale());
}

std::optional<PairingRecovery> fromRelayResponse(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // object() of a document that holds none is an empty object, so reading "error" before the
    // check below does no harm.
    const QJsonValue error = document.object().value(u"error"_s);
    if (!document.isObject() || !error.isString())
        return std::nullopt;
    const QString code = error.toString();
    if (code == u"invalid_token"_s || code == u"invalid, expired, or already-used pair code"_s ||
        code == u"machine_identity_required"_s)
        return PairingRecovery::ExpiredCode;
    if (code == u"machine_registered_to_another_account"_s ||
        code == u"account_or_region_mismatch"_s)
        return PairingRecovery::AccountOrRegionMismatch;
    return std::nullopt;
}

std::optional<PairingRecovery> fromCommandOutput(const QString &output)
{
    for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.contains(QLatin1StringView(kRefusalMarker)))
            continue;
        // In a line `pair-complete failed: HTTP 401 {"error":"invalid_token"}` open is 31 and
        // close is 55, so 25 characters are parsed and give ExpiredCode.
        const qsizetype open = line.indexOf(u'{');
        const qsizetype close = line.lastIndexOf(u'}');
        // A missing brace gives -1, which these two tests catch along with braces in the wrong
        // order.
        if (open < 0 || close < open)
            continue;
        // A body with no known error does not end the search; a later line may still name a state.
        if (const auto recovery = fromRelayResponse(line.sliced(open, close - open + 1).toUtf8()))
            return recovery;
    }
    return std::nullopt;
}

QString pairingCopy(const QString &key, const QLocale &locale)
{
    return BrivaneUI::BrivaneUICopy::text(key, QLatin1StringView(kPairingTable), std::nullopt,
                                          locale);
}

QString pairingCopy(const QString &key)
{
    return pairingCopy(key, LanguageManager::shared().locale());
}

} // namespace VaskelDesktop::PairingRecoveries
