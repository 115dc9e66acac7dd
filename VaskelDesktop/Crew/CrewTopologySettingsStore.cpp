/*
 * Carries workspace layout requests to the daemon and turns the answers into published state: a
 * confirmed status, an error text, a working flag and the user's selection. A change or repair
 * goes out through m_mutate and is followed by a fresh read through m_read, so the status that
 * gets published comes from a read and not from the request. The selection (m_mode, m_windowCap)
 * is separate from the status, and canApply compares the two. m_working spans the whole of send,
 * so requests cannot overlap, and each setter emits its signal on a real change alone.
 */
#include "CrewTopologySettingsStore.h"

#include <QPointer>

using namespace Qt::StringLiterals;
using BrivaneCore::Decoded;
using BrivaneCore::JsonReader;
using ControlPlaneCore::ControlPlaneError;
using ControlPlaneCore::ControlResult;

namespace VaskelDesktop {

namespace {

// Stands in when the daemon refuses a change or repair and gives neither a reason nor an error.
const QString kChangeFailed = u"Layout change failed. Refresh or repair the layout."_s;
const QString kTransitioning = u"Layout transition is incomplete. Repair the layout."_s;
// Has no "repair" in it, so unlike the text above it does not make needsRepair true by its
// wording; the way on is a refresh.
const QString kDifferentLayout =
    u"Daemon reports a different layout than requested. Refresh before retrying."_s;

// Copies each value by its JSON type: booleans stay booleans and numbers travel as doubles. What
// is left goes through toString, which gives an empty string for a null, array or object, so a new
// argument of such a type needs its own branch.
ControlPlaneCore::JSONObject toArguments(const QJsonObject &object)
{
    ControlPlaneCore::JSONObject arguments;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isBool())
            arguments.emplace(it.key(), it.value().toBool());
        else if (it.value().isDouble())
            arguments.emplace(it.key(), it.value().toDouble());
        else
            arguments.emplace(it.key(), it.value().toString());
    }
    return arguments;
}

} // namespace

QString CrewTopologyStatus::modeText(Mode mode)
{
    return mode == Mode::PerTeam ? u"per-team"_s : u"command-room"_s;
}

// Matches exactly, case included; other text gives nullopt, so the caller decides how to report
// it.
std::optional<CrewTopologyStatus::Mode> CrewTopologyStatus::modeFromText(const QString &text)
{
    if (text == u"per-team"_s)
        return Mode::PerTeam;
    if (text == u"command-room"_s)
        return Mode::CommandRoom;
    return std::nullopt;
}

Decoded<CrewTopologyStatus> CrewTopologyStatus::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "CrewTopologyStatus"_L1);
    CrewTopologyStatus status;
    const QString mode = r.requiredString("mode"_L1);
    status.windowCap = r.requiredInt64("windowCap"_L1);
    status.transitioning = r.requiredBool("transitioning"_L1);
    // The mode text is judged once the three fields have been read without failure, so a missing
    // "mode" is reported as missing and not as an unknown layout. The range of windowCap is left
    // to send.
    if (!r.failed()) {
        if (const auto known = modeFromText(mode))
            status.mode = *known;
        else
            r.fail(u"unknown workspace layout \""_s + mode + u'"');
    }
    return r.finish(std::move(status));
}

QJsonObject CrewTopologyRequest::arguments() const
{
    QJsonObject arguments{{u"action"_s, u"topology"_s}};
    switch (kind) {
    case Kind::Status:
        arguments.insert(u"status"_s, true);
        break;
    case Kind::Change:
        arguments.insert(u"mode"_s, CrewTopologyStatus::modeText(mode));
        arguments.insert(u"windowCap"_s, static_cast<double>(windowCap));
        break;
    // A repair adds nothing: "action" "topology" without "status" or "mode" is what tells it from
    // the other two kinds.
    case Kind::Repair:
        break;
    }
    return arguments;
}

Decoded<CrewTopologySettingsStore::Reply>
CrewTopologySettingsStore::Reply::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "CrewTopologyReply"_L1);
    Reply reply;
    reply.ok = r.requiredBool("ok"_L1);
    reply.reason = r.optionalString("reason"_L1);
    reply.error = r.optionalString("error"_L1);
    return r.finish(std::move(reply));
}

CrewTopologySettingsStore::CrewTopologySettingsStore(Read read, Mutate mutate, QObject *parent)
    : QObject(parent), m_read(std::move(read)), m_mutate(std::move(mutate))
{
}

CrewTopologySettingsStore::CrewTopologySettingsStore(ControlPlaneCore::ControlPlaneClient client,
                                                     QObject *parent)
    : CrewTopologySettingsStore(
          [client]() -> QCoro::Task<ControlResult<CrewTopologyStatus>> {
              return client.request<CrewTopologyStatus>(
                  u"crew"_s, toArguments(CrewTopologyRequest::status().arguments()));
          },
          [client](CrewTopologyRequest request) -> QCoro::Task<ControlResult<void>> {
              QCoro::Task<ControlResult<Reply>> sending = client.request<Reply>(
                  u"crew"_s, toArguments(request.arguments()), kMutationTimeout);
              // The closure, with its captured client, belongs to the store and may be gone when
              // this resumes. The lines after the wait use just the reply, which lives in the
              // coroutine's own frame; keep it that way.
              const ControlResult<Reply> reply = co_await sending;
              if (!reply)
                  co_return std::unexpected(reply.error());
              if (!reply->ok)
                  co_return std::unexpected(ControlPlaneError::requestFailed(
                      reply->reason.or_else([&] { return reply->error; }).value_or(kChangeFailed)));
              co_return {};
          },
          parent)
{
}

void CrewTopologySettingsStore::setMode(Mode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    emit selectionChanged();
}

void CrewTopologySettingsStore::setWindowCap(qint64 cap)
{
    if (m_windowCap == cap)
        return;
    m_windowCap = cap;
    emit selectionChanged();
}

bool CrewTopologySettingsStore::canApply() const
{
    // Example: with a settled status of per-team and 4, a selection of per-team and 4 gives false,
    // per-team and 6 gives true, and 101 gives false because it is above the cap limit.
    return !m_working && m_status && !m_status->transitioning && usableCap(m_windowCap) &&
           (m_mode != m_status->mode || m_windowCap != m_status->windowCap);
}

bool CrewTopologySettingsStore::needsRepair() const
{
    if (m_status && m_status->transitioning)
        return true;
    // Searches the message text, so rewording an error can show or hide the repair offer.
    return m_error && m_error->contains(u"repair"_s, Qt::CaseInsensitive);
}

QCoro::Task<> CrewTopologySettingsStore::send(CrewTopologyRequest request)
{
    if (m_working)
        co_return;
    // The store may be destroyed during a wait; self turns null then and is tested after each
    // co_await before a member is touched.
    QPointer self(this);
    setWorking(true);
    setError(std::nullopt);
    if (request.kind != CrewTopologyRequest::Kind::Status) {
        // From here the old layout is unconfirmed, so it is withdrawn until a read succeeds.
        setStatus(std::nullopt);
        QCoro::Task<ControlResult<void>> mutating = m_mutate(request);
        const ControlResult<void> mutated = co_await mutating;
        if (!self)
            co_return;
        if (!mutated) {
            // The failed request may still have moved the layout, so it is read again. The
            // request's error stays published even if this read fails, and the selection is left
            // alone so that the user can try the same change again.
            setError(ControlPlaneCore::describe(mutated.error()));
            QCoro::Task<ControlResult<CrewTopologyStatus>> reading = m_read();
            const ControlResult<CrewTopologyStatus> after = co_await reading;
            if (!self)
                co_return;
            if (after && usableCap(after->windowCap))
                setStatus(*after);
            setWorking(false);
            co_return;
        }
    }
    QCoro::Task<ControlResult<CrewTopologyStatus>> reading = m_read();
    const ControlResult<CrewTopologyStatus> report = co_await reading;
    if (!self)
        co_return;
    if (!report) {
        setStatus(std::nullopt);
        setError(ControlPlaneCore::describe(report.error()));
    } else if (!usableCap(report->windowCap)) {
        setStatus(std::nullopt);
        setError(ControlPlaneError::protocolError(u"Unsupported workspace window cap."_s)
                     .description());
    } else {
        setStatus(*report);
        // An accepted report overwrites the selection too, so canApply is false afterwards.
        // Example: a change to command-room and 6 answered by a report of command-room and 4
        // leaves 4 selected and publishes kDifferentLayout.
        setMode(report->mode);
        setWindowCap(report->windowCap);
        if (request.kind != CrewTopologyRequest::Kind::Status) {
            if (report->transitioning)
                setError(kTransitioning);
            else if (request.kind == CrewTopologyRequest::Kind::Change &&
                     (request.mode != report->mode || request.windowCap != report->windowCap))
                setError(kDifferentLayout);
        }
    }
    // Cleared last, so that listeners to workingChanged find the final status, selection and
    // error.
    setWorking(false);
}

QCoro::Task<> CrewTopologySettingsStore::apply()
{
    if (!canApply())
        return []() -> QCoro::Task<> { co_return; }();
    return send(CrewTopologyRequest::change(m_mode, m_windowCap));
}

void CrewTopologySettingsStore::setStatus(std::optional<CrewTopologyStatus> status)
{
    if (m_status == status)
        return;
    m_status = std::move(status);
    emit statusChanged();
}

void CrewTopologySettingsStore::setWorking(bool working)
{
    if (m_working == working)
        return;
    m_working = working;
    emit workingChanged();
}

void CrewTopologySettingsStore::setError(std::optional<QString> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    emit errorChanged();
}

} // namespace VaskelDesktop

#include "moc_CrewTopologySettingsStore.cpp"
