/*
 * Validates a member's status and converts it to and from JSON. Reading goes key by key through
 * helpers that return either a value or a ReadError, then checks the combination before a
 * MemberStatus is built; writing uses the same text tables in the other direction.
 * MemberStatusField wraps this for an enclosing object, turning a malformed status into the
 * unknown one and keeping an absent key distinct from it.
 */
#include "MemberStatus.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace DesktopIsolationCore {

namespace {

using State = MemberStatus::State;
using Source = MemberStatus::Source;
using ReadError = MemberStatus::ReadError;

template <typename Enum> using EnumText = std::pair<Enum, QLatin1StringView>;

// These texts are the serialized form, read by readEnum() and written by textOf(), so changing one
// makes previously written data unreadable. Each enumerator needs an entry, because textOf()
// treats a missing one as unreachable.
constexpr EnumText<State> kStateTexts[] = {
    {State::NeedsYou, QLatin1StringView("needs-you")},
    {State::Working, QLatin1StringView("working")},
    {State::Idle, QLatin1StringView("idle")},
    {State::Unknown, QLatin1StringView("unknown")},
    {State::Exited, QLatin1StringView("exited")},
};

constexpr EnumText<Source> kSourceTexts[] = {
    {Source::Hook, QLatin1StringView("hook")},
    {Source::ScreenFallback, QLatin1StringView("screen-fallback")},
    {Source::None, QLatin1StringView("none")},
};

constexpr QLatin1StringView kStateKey("state");
constexpr QLatin1StringView kSourceKey("source");
constexpr QLatin1StringView kSinceKey("sinceMs");
constexpr QLatin1StringView kUpdatedAtKey("updatedAtMs");

constexpr QLatin1StringView kInvalidPresentation("Invalid member presentation");

bool isValidTime(double ms)
{
    // Zero is valid. NaN needs the isfinite() test, since comparing it with 0 is false and would
    // let it through.
    return std::isfinite(ms) && !(ms < 0);
}

bool holdsInvariants(State state, Source source, double sinceMs, double updatedAtMs)
{
    // A status without a source can only be unknown, so Working with None fails, while Unknown
    // with Hook passes. The two times are not compared with each other.
    return isValidTime(sinceMs) && isValidTime(updatedAtMs) &&
           (source != Source::None || state == State::Unknown);
}

template <typename Enum, std::size_t N>
QLatin1StringView textOf(const EnumText<Enum> (&table)[N], Enum value)
{
    for (const auto &[entry, text] : table) {
        if (entry == value)
            return text;
    }
    Q_UNREACHABLE();
}

std::unexpected<ReadError> malformed(QString message)
{
    return std::unexpected(ReadError{ReadError::Code::Malformed, std::move(message)});
}

// The value under `key`, or a Malformed error naming the missing key.
std::expected<QJsonValue, ReadError> readKey(const QJsonObject &object, QLatin1StringView key)
{
    // Tested separately so that an absent key is reported as missing, while a key holding JSON
    // null gets past here and fails the caller's type check.
    if (!object.contains(key))
        return malformed(QStringLiteral("missing key %1").arg(key));
    return object.value(key);
}

template <typename Enum, std::size_t N>
std::expected<Enum, ReadError> readEnum(const QJsonObject &object, QLatin1StringView key,
                                        const EnumText<Enum> (&table)[N])
{
    const auto value = readKey(object, key);
    if (!value)
        return std::unexpected(value.error());
    if (!value->isString())
        return malformed(QStringLiteral("key %1 is not a string").arg(key));
    const QString text = value->toString();
    for (const auto &[entry, entryText] : table) {
        // The match is exact and case-sensitive: "Working" is not "working" and ends in the error
        // below.
        if (text == entryText)
            return entry;
    }
    return malformed(QStringLiteral("unknown %1 \"%2\"").arg(QString(key), text));
}

std::expected<double, ReadError> readTime(const QJsonObject &object, QLatin1StringView key)
{
    const auto value = readKey(object, key);
    if (!value)
        return std::unexpected(value.error());
    if (!value->isDouble())
        return malformed(QStringLiteral("key %1 is not a number").arg(key));
    return value->toDouble();
}

} // namespace

MemberStatus::MemberStatus(State state, Source source, double sinceMs, double updatedAtMs)
    : m_state(State::Unknown), m_source(Source::None), m_sinceMs(0), m_updatedAtMs(0)
{
    // A broken invariant falls back to unknown as a whole: a clamped time or a guessed source
    // would show a presence nobody reported.
    if (holdsInvariants(state, source, sinceMs, updatedAtMs)) {
        // Copied all together or not at all: Working, Hook, -1 and 5 leave the object at Unknown,
        // None, 0 and 0.
        m_state = state;
        m_source = source;
        m_sinceMs = sinceMs;
        m_updatedAtMs = updatedAtMs;
    }
}

const MemberStatus &MemberStatus::unknown()
{
    static const MemberStatus status(State::Unknown, Source::None, 0, 0);
    return status;
}

std::expected<MemberStatus, MemberStatus::ReadError> MemberStatus::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return malformed(QStringLiteral("member status is not an object"));
    const QJsonObject object = value.toObject();

    // The keys are read in a fixed order and the first failure is returned, so an object with
    // several faults reports just one. Keys other than these four are ignored.
    const auto state = readEnum(object, kStateKey, kStateTexts);
    if (!state)
        return std::unexpected(state.error());
    const auto source = readEnum(object, kSourceKey, kSourceTexts);
    if (!source)
        return std::unexpected(source.error());
    const auto sinceMs = readTime(object, kSinceKey);
    if (!sinceMs)
        return std::unexpected(sinceMs.error());
    const auto updatedAtMs = readTime(object, kUpdatedAtKey);
    if (!updatedAtMs)
        return std::unexpected(updatedAtMs.error());

    // Checked before construction because the constructor reports nothing: it would turn the bad
    // combination into a valid-looking unknown status.
    if (!holdsInvariants(*state, *source, *sinceMs, *updatedAtMs))
        return std::unexpected(
            ReadError{ReadError::Code::InvalidPresentation, kInvalidPresentation});
    return MemberStatus(*state, *source, *sinceMs, *updatedAtMs);
}

QJsonObject MemberStatus::toJson() const
{
    QJsonObject object;
    object.insert(kStateKey, textOf(kStateTexts, m_state));
    object.insert(kSourceKey, textOf(kSourceTexts, m_source));
    // The invariants keep both times finite, which matters because JSON has no number for NaN or
    // infinity.
    object.insert(kSinceKey, m_sinceMs);
    object.insert(kUpdatedAtKey, m_updatedAtMs);
    return object;
}

std::optional<QString> MemberStatus::resolve(const std::optional<MemberStatus> &status,
                                             const std::optional<QString> &legacy)
{
    // A present status wins even when it is unknown: the result is then "unknown" and the legacy
    // text is not consulted.
    if (status)
        return QString(textOf(kStateTexts, status->state()));
    return legacy;
}

std::optional<double> MemberStatus::contextPct(std::optional<double> pct,
                                               const std::optional<MemberStatus> &status)
{
    // An unknown or exited member has no live context to measure.
    if (status && (status->state() == State::Unknown || status->state() == State::Exited))
        return std::nullopt;
    // With no status at all the percentage passes through unchanged.
    return pct;
}

MemberStatusField MemberStatusField::readStandalone(const QJsonValue &value)
{
    auto status = MemberStatus::fromJson(value);
    // The read error is dropped here; callers that need the reason use MemberStatus::fromJson()
    // directly.
    return MemberStatusField{status ? *std::move(status) : MemberStatus::unknown()};
}

MemberStatusField MemberStatusField::readFrom(const QJsonObject &enclosing, QLatin1StringView key)
{
    // An absent key gives a default field, whereas a key that is present but null or malformed
    // gives the unknown status.
    if (!enclosing.contains(key))
        return MemberStatusField{};
    return readStandalone(enclosing.value(key));
}

void MemberStatusField::writeTo(QJsonObject &enclosing, QLatin1StringView key) const
{
    // Without a value nothing is inserted, and a key already in the enclosing object is left as it
    // is.
    if (wrappedValue)
        enclosing.insert(key, wrappedValue->toJson());
}

} // namespace DesktopIsolationCore
