#include "BoardRecords.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace BrivaneCore {

namespace {

/// A map of text to whole numbers.
struct Count
{
    qint64 value = 0;
    static Decoded<Count> fromJson(const QJsonValue &value)
    {
        const double number = value.toDouble();
        if (!value.isDouble() || number != double(qint64(number)))
            return std::unexpected(DecodeError{u"a count is not an integer"_s});
        return Count{qint64(number)};
    }
};

std::map<QString, qint64> countsOf(const std::map<QString, Count> &counts)
{
    std::map<QString, qint64> plain;
    for (const auto &[key, count] : counts)
        plain.emplace(key, count.value);
    return plain;
}

struct LaneCounts
{
    std::map<QString, qint64> counts;
    static Decoded<LaneCounts> fromJson(const QJsonValue &value)
    {
        if (!value.isObject())
            return std::unexpected(DecodeError{u"lane totals are not an object"_s});
        LaneCounts lane;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const auto count = Count::fromJson(it.value());
            if (!count)
                return std::unexpected(count.error());
            lane.counts.emplace(it.key(), count->value);
        }
        return lane;
    }
};

} // namespace

QString boardOwnerTabText(BoardOwnerTab tab)
{
    switch (tab) {
    case BoardOwnerTab::Attention:
        return u"attention"_s;
    case BoardOwnerTab::Progress:
        return u"progress"_s;
    case BoardOwnerTab::Ready:
        return u"ready"_s;
    case BoardOwnerTab::History:
        break;
    }
    return u"history"_s;
}

QList<std::pair<QString, QString>> BoardCardSearch::queryItems() const
{
    QList<std::pair<QString, QString>> items;
    if (!query.isEmpty())
        items.append({u"q"_s, query});
    if (tag)
        items.append({u"tag"_s, *tag});
    if (campaignsOnly)
        items.append({u"campaigns"_s, u"only"_s});
    return items;
}

Decoded<RelayBoardPage::Metadata> RelayBoardPage::Metadata::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "RelayBoardPage.Metadata"_L1);
    Metadata meta;
    meta.total = reader.requiredInt64("total"_L1);
    meta.limit = reader.requiredInt64("limit"_L1);
    meta.counts = countsOf(reader.requiredMap<Count>("counts"_L1));
    meta.nextCursor = reader.optionalString("nextCursor"_L1);
    meta.boardRevision = reader.optionalInt64("boardRevision"_L1);
    meta.snapshotRevision = reader.optionalString("snapshotRevision"_L1);
    if (const auto teams = reader.optionalMap<Count>("teamTotals"_L1))
        meta.teamTotals = countsOf(*teams);
    if (const auto lanes = reader.optionalMap<LaneCounts>("laneTeamTotals"_L1)) {
        std::map<QString, std::map<QString, qint64>> plain;
        for (const auto &[lane, counts] : *lanes)
            plain.emplace(lane, counts.counts);
        meta.laneTeamTotals = std::move(plain);
    }
    return reader.finish(std::move(meta));
}

Decoded<RelayBoardPage> RelayBoardPage::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "RelayBoardPage"_L1);
    RelayBoardPage page;
    page.tasks = reader.requiredList<TaskItem>("tasks"_L1);
    page.meta = reader.required<Metadata>("meta"_L1);
    return reader.finish(std::move(page));
}

RelayBoardPageFailure::RelayBoardPageFailure(Invariant invariant, BoardOwnerTab tab,
                                             const RelayBoardPage &page,
                                             std::optional<QString> detail)
    : invariant(invariant), tab(tab), meta(page.meta), taskCount(page.tasks.size()),
      detail(std::move(detail))
{}

QString RelayBoardPageFailure::invariantText(Invariant invariant)
{
    switch (invariant) {
    case Invariant::StaleSnapshot:
        return u"stale-snapshot"_s;
    case Invariant::InvalidLimit:
        return u"invalid-limit"_s;
    case Invariant::PageExceedsLimit:
        return u"page-exceeds-limit"_s;
    case Invariant::PageExceedsTotal:
        return u"page-exceeds-total"_s;
    case Invariant::ColumnCountMismatch:
        return u"column-count-mismatch"_s;
    case Invariant::InvalidColumnRow:
        return u"invalid-column-row"_s;
    case Invariant::MissingContinuation:
        return u"missing-continuation"_s;
    case Invariant::EmptyPageWithContinuation:
        return u"empty-page-with-continuation"_s;
    case Invariant::CursorDidNotAdvance:
        return u"cursor-did-not-advance"_s;
    case Invariant::LoadedRowsExceedTotal:
        break;
    }
    return u"loaded-rows-exceed-total"_s;
}

Decoded<BoardDetailProjection::ChildrenPage>
BoardDetailProjection::ChildrenPage::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "BoardDetailProjection.ChildrenPage"_L1);
    ChildrenPage page;
    page.tasks = reader.requiredList<TaskItem>("tasks"_L1);
    page.total = reader.requiredInt64("total"_L1);
    page.limit = reader.requiredInt64("limit"_L1);
    page.truncated = reader.requiredBool("truncated"_L1);
    page.nextCursor = reader.optionalString("nextCursor"_L1);
    return reader.finish(std::move(page));
}

Decoded<BoardDetailProjection> BoardDetailProjection::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "BoardDetailProjection"_L1);
    BoardDetailProjection projection;
    projection.card = reader.required<TaskItem>("card"_L1);
    projection.revision = reader.requiredInt64("revision"_L1);
    projection.childrenPage = reader.required<ChildrenPage>("childrenPage"_L1);
    return reader.finish(std::move(projection));
}

TaskDetailPage BoardDetailProjection::page() const
{
    TaskDetailPage page;
    page.tasks.append(card);
    page.tasks += childrenPage.tasks;
    page.total = childrenPage.total;
    page.limit = childrenPage.limit;
    page.truncated = childrenPage.truncated;
    page.nextCursor = childrenPage.nextCursor;
    page.card = card;
    page.revision = revision;
    return page;
}

bool BoardDetailReadError::isMissing(std::optional<int> status, const QByteArray &data)
{
    if (status != 404)
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject())
        return false;
    const QJsonObject object = document.object();
    for (const QJsonValue &value : object) {
        if (!value.isString())
            return false;
    }
    if (object.value("outcome"_L1).toString() == "missing"_L1)
        return true;
    return object.contains("error"_L1) &&
           object.value("error"_L1).toString() == "task not found"_L1;
}

} // namespace BrivaneCore
