#pragma once

#include <BrivaneCore/DaemonHostFacts.h>
#include <BrivaneCore/JsonFields.h>

#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <variant>

namespace ControlPlaneCore {

/// How a daemon's runtime information compares with what this client supports. One verdict per
/// run of `ControlRuntimeInfo::compatibility`; the first failed check decides it.
struct ControlRuntimeCompatibility
{
    /// The daemon speaks another protocol; `name` is the name it reported.
    struct ProtocolNameMismatch
    {
        QString name;
        bool operator==(const ProtocolNameMismatch &) const = default;
    };
    /// The daemon's major version is not the supported one.
    struct MajorMismatch
    {
        qint64 major;
        bool operator==(const MajorMismatch &) const = default;
    };
    /// The daemon's minor version is negative.
    struct InvalidMinor
    {
        qint64 minor;
        bool operator==(const InvalidMinor &) const = default;
    };
    /// The daemon lacks capabilities the caller requires; `names` are sorted ascending.
    struct MissingCapabilities
    {
        QList<QString> names;
        bool operator==(const MissingCapabilities &) const = default;
    };
    struct Compatible
    {
        bool operator==(const Compatible &) const = default;
    };

    std::variant<ProtocolNameMismatch, MajorMismatch, InvalidMinor, MissingCapabilities, Compatible>
        verdict;

    /// A one-line English explanation; absent for a compatible daemon.
    std::optional<QString> diagnostic() const;

    bool operator==(const ControlRuntimeCompatibility &) const = default;
};

/// The daemon's description of itself: the data of a "runtime-info" reply. Read only; all keys
/// but "hostFacts" are required, a wrong JSON type anywhere fails the record, unknown keys are
/// ignored.
struct ControlRuntimeInfo
{
    /// The control protocol the daemon speaks.
    struct ProtocolVersion
    {
        QString name;
        qint64 major = 0;
        qint64 minor = 0;

        static BrivaneCore::Decoded<ProtocolVersion> fromJson(const QJsonValue &value);
        bool operator==(const ProtocolVersion &) const = default;
    };

    /// The running daemon build.
    struct DaemonIdentity
    {
        QString version;
        QString buildSha;
        qint64 pid = 0;

        static BrivaneCore::Decoded<DaemonIdentity> fromJson(const QJsonValue &value);
        bool operator==(const DaemonIdentity &) const = default;
    };

    /// The protocol name this client speaks.
    static constexpr QLatin1StringView kProtocolName{"vaskel-control"};
    /// The protocol major version this client speaks; any minor of 0 or more is accepted.
    static constexpr qint64 kProtocolMajor = 1;

    /// Read from the key "protocol".
    ProtocolVersion protocolVersion;
    DaemonIdentity daemon;
    /// Optional control capabilities, in the daemon's order.
    QList<QString> capabilities;
    /// Absent when the key is missing or null.
    std::optional<BrivaneCore::DaemonHostFacts> hostFacts;

    static BrivaneCore::Decoded<ControlRuntimeInfo> fromJson(const QJsonValue &value);

    /// Checks, in order, the protocol name, the major version, the minor version and then that
    /// every name in `requiring` occurs in `capabilities`. Pure; an empty set always passes
    /// the last check.
    ControlRuntimeCompatibility compatibility(const QSet<QString> &requiring) const;

    bool operator==(const ControlRuntimeInfo &) const = default;
};

} // namespace ControlPlaneCore
