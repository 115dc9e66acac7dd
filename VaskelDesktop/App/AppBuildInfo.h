#pragma once

#include <QString>

#include <functional>
#include <optional>

/// Which build this is: the version and build number compiled in, the build channel, and the
/// source revision, read from the executable's "__vaskel_build" section when it carries one.
/// Any thread may call these.
namespace VaskelDesktop::AppBuildInfo {

inline constexpr auto kMarketingVersionKey = "CFBundleShortVersionString";
inline constexpr auto kBuildNumberKey = "CFBundleVersion";
inline constexpr auto kBuildChannelKey = "VaskelBuildChannel";
inline constexpr auto kBuildSHAKey = "VaskelBuildSHA";
inline constexpr auto kBuildTimeKey = "VaskelBuildTime";
/// How the section's text starts when it names a revision.
inline constexpr auto kMarkerPrefix = "VASKEL_BUILD_SHA=";

/// Looks a key up in an information dictionary; empty when missing.
using InfoLookup = std::function<QString(const QString &key)>;

/// The "__vaskel_build" section of this executable as UTF-8 text, trimmed; absent when the
/// executable has no such section or it is empty. Read once.
std::optional<QString> buildMarker();

/// The compiled-in information dictionary; empty for a missing key or an empty value.
QString infoString(const QString &key);

QString marketingVersion();
/// The build channel; "release" when none is compiled in.
QString buildChannel();
/// The source revision (40 hex digits, maybe "+dirty"); empty when the build names none.
QString buildSHA();
/// "<version> (<build number>)"; empty without a version.
QString versionDisplay();
/// The short revision for display, "+dirty" and the build time added when known; absent without
/// a revision.
std::optional<QString> buildLabel();

/// The rules behind the functions above, over a given section text and dictionary.
QString buildChannel(const InfoLookup &info);
/// The section's revision when it names one other than "unbuilt", else the dictionary's; the
/// placeholder "unbuilt" counts as no revision in either place.
QString buildSHA(const std::optional<QString> &marker, const InfoLookup &info);
QString versionDisplay(const InfoLookup &info);
std::optional<QString> buildLabel(const std::optional<QString> &marker, const InfoLookup &info);

} // namespace VaskelDesktop::AppBuildInfo
