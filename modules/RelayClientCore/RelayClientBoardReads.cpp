// Board reads: the active-task feed, every board record, an owner tab's page, a task with its
// children, its events and an issue's evidence lines; and a new task.
#include "RelayClient.h"

#include "RelayClientCalls.h"
#include "RelayFeatureCall.h"

#include <BrivaneCore/Endpoints.h>

using namespace Qt::StringLiterals;

namespace RelayClientCore {

namespace Endpoints = BrivaneCore::Endpoints;

using BrivaneCore::BoardOwnerTab;
using BrivaneCore::RelayBoardPage;
using BrivaneCore::RelayBoardPageFailure;

namespace {

RelayResult<RelayClient::RelayTasksEnvelope> envelopeOf(RelayResult<RelayExchange> sent)
{
    const RelayResult<QByteArray> body = RelayCalls::validatedBody(std::move(sent));
    if (!body)
        return std::unexpected(body.error());
    return FeatureCall::decode<RelayClient::RelayTasksEnvelope>(*body);
}

/// Whether a decoding failure is a key missing somewhere in the reply (a task row included).
bool isMissingKey(const RelayFailure &failure)
{
    const auto *decode = std::get_if<BrivaneCore::DecodeError>(&failure);
    return decode && decode->description.endsWith(" is missing"_L1);
}

/// The first paging rule `page` breaks, in the order the board checks them.
std::optional<RelayBoardPageFailure> pageFault(const RelayBoardPage &page, BoardOwnerTab tab)
{
    using Invariant = RelayBoardPageFailure::Invariant;
    const qint64 limit = page.meta.limit;
    if (limit < 1 || limit > RelayClient::kBoardPageSize)
        return RelayBoardPageFailure(Invariant::InvalidLimit, tab, page,
                                     u"Expected limit in 1…"_s +
                                         QString::number(RelayClient::kBoardPageSize));
    if (page.tasks.size() > limit)
        return RelayBoardPageFailure(Invariant::PageExceedsLimit, tab, page);
    if (page.tasks.size() > page.meta.total)
        return RelayBoardPageFailure(Invariant::PageExceedsTotal, tab, page);
    return std::nullopt;
}

} // namespace

BrivaneCore::Decoded<RelayClient::RelayTasksEnvelope>
RelayClient::RelayTasksEnvelope::fromJson(const QJsonValue &value)
{
    BrivaneCore::JsonReader reader(value, "RelayTasksEnvelope"_L1);
    RelayTasksEnvelope envelope;
    envelope.tasks = reader.requiredList<BrivaneCore::TaskItem>("tasks"_L1);
    envelope.meta = reader.optional<RelayTaskFeedMeta>("meta"_L1);
    return reader.finish(std::move(envelope));
}

QString RelayClient::boardTimeoutMessage()
{
    return u"The board did not answer within %1s, so this column has no data. Retry, or check "
           "the relay this app is paired with."_s.arg(
               std::chrono::duration_cast<std::chrono::seconds>(kBoardRequestTimeout).count());
}

QString RelayClient::boardUpdateMessage()
{
    return u"Board pagination requires an updated relay. Update the relay, then retry."_s;
}

QCoro::Task<RelayResult<RelayClient::RelayActiveTasksPage>>
RelayClient::fetchActiveTasks(std::optional<QString> cursor, std::optional<QString> effectiveStatus)
{
    const auto keep = shared_from_this();
    const auto given = [](const std::optional<QString> &text) {
        return text && !text->isEmpty() ? text : std::nullopt;
    };
    const QString path = FeatureCall::withQuery(
        QString(Endpoints::tasks), {{u"scope"_s, u"active"_s},
                                    {u"type"_s, u"demand"_s},
                                    {u"limit"_s, QString::number(kActiveTasksPageSize)},
                                    {u"cursor"_s, given(cursor)},
                                    {u"effectiveStatus"_s, given(effectiveStatus)}});
    const QCoro::Task<RelayResult<RelayExchange>> sending = perform(makeRequest(path));
    RelayResult<RelayTasksEnvelope> envelope = envelopeOf(co_await sending);
    if (!envelope)
        co_return std::unexpected(envelope.error());
    RelayActiveTasksPage page;
    page.tasks = std::move(envelope->tasks);
    if (const std::optional<RelayTaskFeedMeta> &meta = envelope->meta) {
        page.total = meta->total;
        page.limit = meta->limit;
        page.truncated = meta->truncated;
        page.nextCursor = meta->nextCursor;
        page.counts = meta->counts;
    } else {
        page.total = page.tasks.size();
        page.limit = kActiveTasksPageSize;
    }
    m_lastTasksFeedTruncated = page.truncated;
    co_return page;
}

QCoro::Task<RelayResult<QList<BrivaneCore::TaskItem>>> RelayClient::fetchTasks()
{
    const auto keep = shared_from_this();
    RelayResult<RelayActiveTasksPage> page = co_await fetchActiveTasks(std::nullopt, std::nullopt);
    if (!page)
        co_return std::unexpected(page.error());
    co_return std::move(page->tasks);
}

QCoro::Task<RelayResult<QList<BrivaneCore::TaskItem>>> RelayClient::fetchBoardRecords()
{
    const auto keep = shared_from_this();
    const QCoro::Task<RelayResult<RelayExchange>> sending =
        perform(makeRequest(QString(Endpoints::tasks) + "?scope=all&type=all"_L1));
    RelayResult<RelayTasksEnvelope> envelope = envelopeOf(co_await sending);
    if (!envelope)
        co_return std::unexpected(envelope.error());
    if (envelope->meta && envelope->meta->truncated)
        m_lastTasksFeedTruncated = true;
    co_return std::move(envelope->tasks);
}

QCoro::Task<RelayResult<RelayBoardPage>>
RelayClient::fetchBoardPage(BoardOwnerTab tab, QString view, std::optional<QString> cursor,
                            bool structured, std::optional<BrivaneCore::BoardCardSearch> search,
                            bool ownerRows, std::optional<QString> team)
{
    const auto keep = shared_from_this();
    QList<FeatureCall::QueryItem> items{
        {u"board"_s, search ? u"search"_s : BrivaneCore::boardOwnerTabText(tab)},
        {u"view"_s, view},
        {u"limit"_s, QString::number(kBoardPageSize)}};
    if (view == "outcomes"_L1 && !search)
        items.append({u"type"_s, tab == BoardOwnerTab::History ? u"all"_s : u"demand"_s});
    if (ownerRows) {
        items.append({u"structure"_s, u"rows"_s});
        items.append({u"agentTeam"_s, team});
    } else if (structured || search) {
        items.append({u"structure"_s, u"tree"_s});
    }
    if (search) {
        for (const auto &[name, value] : search->queryItems())
            items.append({name, value});
    }
    items.append({u"cursor"_s, cursor});
    RelayRequest request = makeRequest(FeatureCall::withQuery(QString(Endpoints::tasks), items));
    request.request.setTransferTimeout(int(kBoardRequestTimeout.count()));
    RelayResult<RelayExchange> sent = co_await perform(std::move(request), true);
    if (!sent) {
        if (const auto *transport = std::get_if<TransportError>(&sent.error());
            transport && transport->code == QNetworkReply::TimeoutError)
            co_return std::unexpected(RelayError::make(408, boardTimeoutMessage(), std::nullopt,
                                                       transport->attemptReference));
        co_return std::unexpected(sent.error());
    }
    const RelayResult<QByteArray> body = RelayCalls::validatedBody(std::move(sent));
    if (!body)
        co_return std::unexpected(body.error());
    RelayResult<RelayBoardPage> page = FeatureCall::decode<RelayBoardPage>(*body);
    if (!page) {
        if (isMissingKey(page.error()))
            co_return std::unexpected(RelayError::make(409, boardUpdateMessage()));
        co_return std::unexpected(page.error());
    }
    if (std::optional<RelayBoardPageFailure> fault = pageFault(*page, tab))
        co_return std::unexpected(std::move(*fault));
    co_return std::move(*page);
}

QCoro::Task<RelayResult<QList<BrivaneCore::TaskItem>>> RelayClient::fetchTaskDetail(QString id)
{
    const auto keep = shared_from_this();
    RelayResult<QString> path = FeatureCall::path(Endpoints::tasks, {id});
    if (!path)
        co_return std::unexpected(path.error());
    const QCoro::Task<RelayResult<RelayExchange>> sending =
        perform(makeRequest(*path + "?include=children"_L1));
    RelayResult<RelayExchange> sent = co_await sending;
    if (sent &&
        BrivaneCore::BoardDetailReadError::isMissing(
            sent->reply.http ? std::optional<int>(sent->reply.status) : std::nullopt, sent->body))
        co_return std::unexpected(BrivaneCore::BoardDetailReadError{});
    const RelayResult<QByteArray> body = RelayCalls::validatedBody(std::move(sent));
    if (!body)
        co_return std::unexpected(body.error());
    // The projection, else the older envelope, else a bare list.
    if (RelayResult<BrivaneCore::BoardDetailProjection> projection =
            FeatureCall::decode<BrivaneCore::BoardDetailProjection>(*body))
        co_return projection->page().tasks;
    if (RelayResult<RelayTasksEnvelope> envelope = FeatureCall::decode<RelayTasksEnvelope>(*body))
        co_return std::move(envelope->tasks);
    co_return FeatureCall::decodeList<BrivaneCore::TaskItem>(*body);
}

QCoro::Task<RelayResult<QList<BrivaneCore::TaskEvent>>> RelayClient::fetchTaskEvents(QString id)
{
    const auto keep = shared_from_this();
    RelayResult<QString> path = FeatureCall::path(Endpoints::tasks, {id});
    if (!path)
        co_return std::unexpected(path.error());
    const QCoro::Task<RelayResult<RelayExchange>> sending =
        perform(makeRequest(*path + "/events"_L1));
    const RelayResult<QByteArray> body = RelayCalls::validatedBody(co_await sending);
    if (!body)
        co_return std::unexpected(body.error());
    RelayResult<BrivaneCore::TaskEventsFeed> feed =
        FeatureCall::decode<BrivaneCore::TaskEventsFeed>(*body);
    if (!feed)
        co_return std::unexpected(feed.error());
    co_return std::move(feed->events);
}

QCoro::Task<RelayResult<QList<BrivaneCore::IssueEvidence>>>
RelayClient::fetchIssueEvidence(QString id)
{
    const auto keep = shared_from_this();
    RelayResult<QString> path = FeatureCall::path(Endpoints::tasks, {id});
    if (!path)
        co_return std::unexpected(path.error());
    const QCoro::Task<RelayResult<RelayExchange>> sending =
        perform(makeRequest(*path + "/events?scope=line"_L1));
    const RelayResult<QByteArray> body = RelayCalls::validatedBody(co_await sending);
    if (!body)
        co_return std::unexpected(body.error());
    BrivaneCore::JsonReader reader(FeatureCall::jsonValue(*body), "IssueEvidenceFeed"_L1);
    QList<BrivaneCore::IssueEvidence> events =
        reader.requiredList<BrivaneCore::IssueEvidence>("events"_L1);
    co_return RelayCalls::decoded(reader.finish(std::move(events)));
}

QCoro::Task<RelayResult<BrivaneCore::TaskItem>>
RelayClient::createTask(QString title, QString agentTeam, std::optional<QString> priority)
{
    const auto keep = shared_from_this();
    QJsonObject body{{u"title"_s, title}, {u"agentTeam"_s, agentTeam}};
    if (priority)
        body.insert(u"priority"_s, *priority);
    const QCoro::Task<RelayResult<RelayExchange>> sending =
        perform(makeRequest(QString(Endpoints::tasks), "POST", RelayCalls::jsonBody(body)));
    const RelayResult<QByteArray> answer = RelayCalls::validatedBody(co_await sending);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return FeatureCall::decode<BrivaneCore::TaskItem>(*answer);
}

} // namespace RelayClientCore
