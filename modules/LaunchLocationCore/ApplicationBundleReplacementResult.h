#pragma once

#include <QString>

#include <optional>

namespace LaunchLocationCore {

/// What replacing the installed copy left behind.
struct ApplicationBundleReplacementResult
{
    /// Where the previous installed copy now lies in the Trash; absent when there was none.
    std::optional<QString> trashedApplicationPath;

    friend bool operator==(const ApplicationBundleReplacementResult &,
                           const ApplicationBundleReplacementResult &) = default;
};

/// Why the installed copy was not replaced.
struct ApplicationBundleReplacementError
{
    enum class Kind {
        /// A tree that is not this application; nothing was touched.
        Refused,
        /// A file operation failed.
        FileSystem,
    };

    Kind kind = Kind::FileSystem;
    /// `ApplicationBundleReplacement::kRefusalCode` for a refusal, else the system error number.
    int code = 0;
    /// The user-facing description.
    QString localizedDescription;

    friend bool operator==(const ApplicationBundleReplacementError &,
                           const ApplicationBundleReplacementError &) = default;
};

} // namespace LaunchLocationCore
