/*
 * Answers which version, channel and revision is running, from two sources: marker bytes in a
 * section of the executable and a table of compiled-in values. The functions without parameters
 * pass buildMarker() and infoString to overloads that hold the actual rules, so those rules can
 * also run on supplied values. The revision comes from the marker first and from the table second,
 * and buildLabel() builds on that result.
 */
#include "App/AppBuildInfo.h"

#include <BuildIdentityValues.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

using namespace Qt::StringLiterals;

// Defined by the linker around the "__vaskel_build" section; null when the executable has none.
extern "C" {
// Weak, because a strong reference would stop an executable without the section from linking.
[[gnu::weak]] extern const char __start___vaskel_build[];
[[gnu::weak]] extern const char __stop___vaskel_build[];
}

namespace VaskelDesktop::AppBuildInfo {

namespace {

constexpr auto kUnbuilt = "unbuilt";
constexpr auto kDirtySuffix = "+dirty";
constexpr qsizetype kShortSHALength = 9;

/// The parts joined, without the terminating zeros of the literals.
template <std::size_t... Sizes>
consteval std::array<char, ((Sizes - 1) + ...)> joinedText(const char (&...parts)[Sizes])
{
    std::array<char, ((Sizes - 1) + ...)> bytes{};
    // The fold runs from left to right and each copy returns the next free position, so the parts
    // end up in order. "\n" has size 2 and adds one byte.
    auto at = bytes.begin();
    ((at = std::copy_n(parts, Sizes - 1, at)), ...);
    return bytes;
}

// No code refers to this variable by name, so `used` keeps the compiler from dropping it.
[[gnu::section("__vaskel_build"), gnu::used]] constinit const auto kBuildMarkerBytes =
    joinedText("VASKEL_BUILD_SHA=", VASKEL_VALUE_BUILD_SHA, "\n");

constexpr std::array<std::pair<const char *, const char *>, 5> kInfo{{
    {kMarketingVersionKey, VASKEL_VALUE_MARKETING_VERSION},
    {kBuildNumberKey, VASKEL_VALUE_BUILD_NUMBER},
    {kBuildChannelKey, VASKEL_VALUE_BUILD_CHANNEL},
    {kBuildSHAKey, VASKEL_VALUE_BUILD_SHA},
    {kBuildTimeKey, VASKEL_VALUE_BUILD_TIME},
}};

} // namespace

std::optional<QString> buildMarker()
{
    // Read once and then kept, as the section does not change while the program runs.
    static const std::optional<QString> marker = []() -> std::optional<QString> {
        if (!__start___vaskel_build || !__stop___vaskel_build)
            return std::nullopt;
        // The bytes have no terminating zero, so the length comes from the two section bounds.
        // Trimming removes the closing newline.
        const QString text = QString::fromUtf8(__start___vaskel_build,
                                               __stop___vaskel_build - __start___vaskel_build)
                                 .trimmed();
        if (text.isEmpty())
            return std::nullopt;
        return text;
    }();
    return marker;
}

// An unknown key gives a null string, which the callers treat like an empty value.
QString infoString(const QString &key)
{
    for (const auto &[name, value] : kInfo) {
        if (key == QLatin1String(name))
            return QString::fromUtf8(value);
    }
    return {};
}

QString marketingVersion()
{
    return infoString(QLatin1String(kMarketingVersionKey));
}

QString buildChannel()
{
    return buildChannel(infoString);
}

QString buildSHA()
{
    return buildSHA(buildMarker(), infoString);
}

QString versionDisplay()
{
    return versionDisplay(infoString);
}

std::optional<QString> buildLabel()
{
    return buildLabel(buildMarker(), infoString);
}

QString buildChannel(const InfoLookup &info)
{
    const QString channel = info(QLatin1String(kBuildChannelKey));
    return channel.isEmpty() ? u"release"_s : channel;
}

// The marker wins only if it has the prefix and a real revision after it. An empty or "unbuilt"
// rest falls through to `info`.
QString buildSHA(const std::optional<QString> &marker, const InfoLookup &info)
{
    if (marker && marker->startsWith(QLatin1String(kMarkerPrefix))) {
        const QString sha = marker->mid(qsizetype(qstrlen(kMarkerPrefix)));
        if (!sha.isEmpty() && sha != QLatin1String(kUnbuilt))
            return sha;
    }
    // A build made outside a checkout compiles in the placeholder, which names no revision.
    const QString sha = info(QLatin1String(kBuildSHAKey));
    return sha == QLatin1String(kUnbuilt) ? QString() : sha;
}

QString versionDisplay(const InfoLookup &info)
{
    const QString version = info(QLatin1String(kMarketingVersionKey));
    if (version.isEmpty())
        return {};
    return version + u" ("_s + info(QLatin1String(kBuildNumberKey)) + u')';
}

std::optional<QString> buildLabel(const std::optional<QString> &marker, const InfoLookup &info)
{
    const QString sha = buildSHA(marker, info);
    if (sha.isEmpty())
        return std::nullopt;
    // The cut to nine characters drops the suffix of a long revision, so it is added again: 40
    // characters plus "+dirty" become nine plus "+dirty".
    QString label = sha.left(kShortSHALength);
    if (sha.endsWith(QLatin1String(kDirtySuffix)))
        label += QLatin1String(kDirtySuffix);
    const QString time = info(QLatin1String(kBuildTimeKey));
    if (!time.isEmpty())
        label += u' ' + time;
    return label;
}

} // namespace VaskelDesktop::AppBuildInfo
