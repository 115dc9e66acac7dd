#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

/// Checks a downloaded multiplexer installer against the digest pinned for its commit, before
/// anything runs it. Downloads, stores and runs nothing itself.
namespace EnvProvisionerCore {

/// `verified`, or a mismatch with the complete text to show the user.
struct VerificationResult
{
    /// Set for a mismatch.
    std::optional<QString> mismatchMessage;

    static VerificationResult verified() { return {}; }
    static VerificationResult mismatch(const QString &message) { return {message}; }
    bool isVerified() const { return !mismatchMessage.has_value(); }

    bool operator==(const VerificationResult &) const = default;
};

/// `verified` exactly when the SHA-256 of `data`, written as 64 lower-case hexadecimal digits,
/// equals `pinnedSHA256` as given (no trimming, no case folding). A mismatch names the first
/// 12 characters of both digests. Never fails, no side effects.
VerificationResult verifyChecksum(const QByteArray &data, const QString &pinnedSHA256);

} // namespace EnvProvisionerCore
