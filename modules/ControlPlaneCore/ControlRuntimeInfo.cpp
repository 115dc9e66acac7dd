/*
 * Decodes the daemon's description of itself and judges whether this client can work with it. Each
 * `fromJson` pulls its fields through a `JsonReader`, whose `finish` gives the record or the
 * failure. `compatibility` then reduces the record to one verdict, and `diagnostic` puts that
 * verdict into words.
 */
#include "ControlRuntimeInfo.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace ControlPlaneCore {

using BrivaneCore::Decoded;
using BrivaneCore::JsonReader;

namespace {

// Merges several lambdas into one callable, so that `std::visit` picks the one whose parameter
// fits the held alternative. A verdict type added without its own lambda fails to compile.
template <typename... Ts> struct Overloaded : Ts...
{
    using Ts::operator()...;
};

} // namespace

std::optional<QString> ControlRuntimeCompatibility::diagnostic() const
{
    return std::visit(
        Overloaded{
            [](const ProtocolNameMismatch &v) -> std::optional<QString> {
                // The expected name here and the major in the next message are written out as
                // text, so they must be changed together with `kProtocolName` and
                // `kProtocolMajor`.
                return u"Unsupported control protocol %1; expected vaskel-control."_s.arg(v.name);
            },
            [](const MajorMismatch &v) -> std::optional<QString> {
                return u"Control protocol major %1 is incompatible; this client supports "
                       u"major 1."_s.arg(v.major);
            },
            [](const InvalidMinor &v) -> std::optional<QString> {
                return u"Invalid control protocol minor version: %1."_s.arg(v.minor);
            },
            [](const MissingCapabilities &v) -> std::optional<QString> {
                return u"Daemon lacks required control capabilities: %1."_s.arg(
                    v.names.join(u", "_s));
            },
            [](const Compatible &) -> std::optional<QString> { return std::nullopt; },
        },
        verdict);
}

Decoded<ControlRuntimeInfo::ProtocolVersion>
ControlRuntimeInfo::ProtocolVersion::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, QLatin1StringView("ProtocolVersion"));
    ProtocolVersion version;
    version.name = reader.requiredString(QLatin1StringView("name"));
    version.major = reader.requiredInt64(QLatin1StringView("major"));
    version.minor = reader.requiredInt64(QLatin1StringView("minor"));
    return reader.finish(std::move(version));
}

Decoded<ControlRuntimeInfo::DaemonIdentity>
ControlRuntimeInfo::DaemonIdentity::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, QLatin1StringView("DaemonIdentity"));
    DaemonIdentity identity;
    identity.version = reader.requiredString(QLatin1StringView("version"));
    identity.buildSha = reader.requiredString(QLatin1StringView("buildSha"));
    identity.pid = reader.requiredInt64(QLatin1StringView("pid"));
    return reader.finish(std::move(identity));
}

Decoded<ControlRuntimeInfo> ControlRuntimeInfo::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, QLatin1StringView("ControlRuntimeInfo"));
    ControlRuntimeInfo info;
    info.protocolVersion = reader.required<ProtocolVersion>(QLatin1StringView("protocol"));
    info.daemon = reader.required<DaemonIdentity>(QLatin1StringView("daemon"));
    info.capabilities = reader.requiredStringList(QLatin1StringView("capabilities"));
    info.hostFacts = reader.optional<BrivaneCore::DaemonHostFacts>(QLatin1StringView("hostFacts"));
    return reader.finish(std::move(info));
}

ControlRuntimeCompatibility ControlRuntimeInfo::compatibility(const QSet<QString> &requiring) const
{
    using C = ControlRuntimeCompatibility;
    // The name is checked first because version numbers only mean something within the same
    // protocol: major 1 of another one says nothing about this one.
    if (protocolVersion.name != kProtocolName)
        return C{C::ProtocolNameMismatch{protocolVersion.name}};
    if (protocolVersion.major != kProtocolMajor)
        return C{C::MajorMismatch{protocolVersion.major}};
    // Versions 1.0 and 1.7 both go on to the capability check; 2.0 has already been turned away
    // above.
    if (protocolVersion.minor < 0)
        return C{C::InvalidMinor{protocolVersion.minor}};

    QList<QString> missing;
    for (const QString &name : requiring) {
        if (!capabilities.contains(name))
            missing.append(name);
    }
    if (!missing.isEmpty()) {
        // A QSet has no fixed order, so sorting keeps the message stable and lets equal verdicts
        // compare equal. Requiring c, a and b from a daemon that offers only a gives the names b,
        // c.
        std::sort(missing.begin(), missing.end());
        return C{C::MissingCapabilities{std::move(missing)}};
    }
    return C{C::Compatible{}};
}

} // namespace ControlPlaneCore
