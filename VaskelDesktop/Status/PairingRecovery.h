#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace VaskelDesktop {

/// Why pairing this computer or a phone stalled, each calling for its own next step. Texts come
/// from the pairing table ("<raw value>.title", "<raw value>.message"). Pure; any thread.
enum class PairingRecovery {
    Ready,
    WaitingSync,
    ExpiredCode,
    AccountOrRegionMismatch,
    CameraPermissionDenied
};

namespace PairingRecoveries {

QString rawValue(PairingRecovery recovery);
QString title(PairingRecovery recovery);
QString message(PairingRecovery recovery);

/// The state a relay error body names: a JSON object whose string "error" is one of the known
/// pairing refusals (exact comparison); none for anything else.
std::optional<PairingRecovery> fromRelayResponse(const QByteArray &body);

/// The first state that a line of `output` containing "pair-complete failed: HTTP " names in
/// its text from the first "{" to the last "}" after it; lines without such braces are skipped.
std::optional<PairingRecovery> fromCommandOutput(const QString &output);

/// A text of the pairing table by key ("registered_elsewhere.message", …).
QString pairingCopy(const QString &key);

} // namespace PairingRecoveries

} // namespace VaskelDesktop
