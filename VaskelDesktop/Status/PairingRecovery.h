#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <optional>

namespace VaskelDesktop {

/// Why pairing this computer or a phone stalled, each calling for its own next step. Texts come
/// from the design module's "Pairing" table ("<raw value>.title", "<raw value>.message") in the
/// application language. Pure; any thread.
enum class PairingRecovery {
    Ready,
    WaitingSync,
    ExpiredCode,
    AccountOrRegionMismatch,
    CameraPermissionDenied
};

namespace PairingRecoveries {

QString rawValue(PairingRecovery recovery);
/// In the language of `locale`.
QString title(PairingRecovery recovery, const QLocale &locale);
QString message(PairingRecovery recovery, const QLocale &locale);
/// In the application language.
QString title(PairingRecovery recovery);
QString message(PairingRecovery recovery);

/// The state a relay error body names: a JSON object whose string "error" is one of the known
/// pairing refusals (exact comparison); none for anything else.
std::optional<PairingRecovery> fromRelayResponse(const QByteArray &body);

/// The first state that a line of `output` containing "pair-complete failed: HTTP " names in
/// its text from the first "{" to the last "}" after it; lines without such braces are skipped.
std::optional<PairingRecovery> fromCommandOutput(const QString &output);

/// A text of the "Pairing" table by key ("registered_elsewhere.message", …); the English text,
/// else the key, when the application language lacks it.
QString pairingCopy(const QString &key);
QString pairingCopy(const QString &key, const QLocale &locale);

} // namespace PairingRecoveries

} // namespace VaskelDesktop
