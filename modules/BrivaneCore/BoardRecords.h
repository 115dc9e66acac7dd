#pragma once

#include "JsonFields.h"
#include "TaskRecords.h"

#include <QList>
#include <QString>

#include <map>
#include <optional>

/// The task board as the relay pages it: owner tabs, card searches, a tab's page with its
/// paging facts and the faults a page can have, and a task's detail with its children. Pure
/// values; any thread.
namespace BrivaneCore {

/// The owner tabs of the board; each raw value is its name.
enum class BoardOwnerTab { Attention, Progress, Ready, History };
QString boardOwnerTabText(BoardOwnerTab tab);

/// A card search: the query, an optional tag and whether only campaigns are searched.
struct BoardCardSearch
{
    QString query;
    std::optional<QString> tag;
    bool campaignsOnly = false;

    /// "q" (when the query is not empty), "tag" (when given), "campaigns" = "only".
    QList<std::pair<QString, QString>> queryItems() const;
    bool operator==(const BoardCardSearch &) const = default;
};

/// One page of an owner tab: "tasks" and "meta", both required.
struct RelayBoardPage
{
    struct Metadata
    {
        qint64 total = 0;
        qint64 limit = 0;
        std::map<QString, qint64> counts;
        std::optional<QString> nextCursor;
        std::optional<qint64> boardRevision;
        std::optional<QString> snapshotRevision;
        std::optional<std::map<QString, qint64>> teamTotals;
        std::optional<std::map<QString, std::map<QString, qint64>>> laneTeamTotals;

        static Decoded<Metadata> fromJson(const QJsonValue &value);
        bool operator==(const Metadata &) const = default;
    };

    QList<TaskItem> tasks;
    Metadata meta;

    static Decoded<RelayBoardPage> fromJson(const QJsonValue &value);
    bool operator==(const RelayBoardPage &) const = default;
};

/// A board page that breaks a paging rule.
struct RelayBoardPageFailure
{
    enum class Invariant {
        StaleSnapshot,
        InvalidLimit,
        PageExceedsLimit,
        PageExceedsTotal,
        ColumnCountMismatch,
        InvalidColumnRow,
        MissingContinuation,
        EmptyPageWithContinuation,
        CursorDidNotAdvance,
        LoadedRowsExceedTotal,
    };

    Invariant invariant = Invariant::InvalidLimit;
    BoardOwnerTab tab = BoardOwnerTab::Attention;
    RelayBoardPage::Metadata meta;
    qsizetype taskCount = 0;
    std::optional<QString> detail;

    RelayBoardPageFailure(Invariant invariant, BoardOwnerTab tab, const RelayBoardPage &page,
                          std::optional<QString> detail = std::nullopt);
    /// "stale-snapshot", "invalid-limit", …
    static QString invariantText(Invariant invariant);
    bool operator==(const RelayBoardPageFailure &) const = default;
};

/// A task with one page of its children: the card first, then the children.
struct TaskDetailPage
{
    QList<TaskItem> tasks;
    qint64 total = 0;
    qint64 limit = 0;
    bool truncated = false;
    std::optional<QString> nextCursor;
    std::optional<TaskItem> card;
    std::optional<qint64> revision;

    bool operator==(const TaskDetailPage &) const = default;
};

/// A task's detail as the relay projects it: "card", "revision" and "childrenPage".
struct BoardDetailProjection
{
    struct ChildrenPage
    {
        QList<TaskItem> tasks;
        qint64 total = 0;
        qint64 limit = 0;
        bool truncated = false;
        std::optional<QString> nextCursor;

        static Decoded<ChildrenPage> fromJson(const QJsonValue &value);
        bool operator==(const ChildrenPage &) const = default;
    };

    TaskItem card;
    qint64 revision = 0;
    ChildrenPage childrenPage;

    TaskDetailPage page() const;
    static Decoded<BoardDetailProjection> fromJson(const QJsonValue &value);
    bool operator==(const BoardDetailProjection &) const = default;
};

/// A task-detail read that found the task gone.
struct BoardDetailReadError
{
    /// Status 404 and a JSON object of text values whose "outcome" is "missing", or whose
    /// "error" is "task not found" (case-sensitive). Every other reply: false.
    static bool isMissing(std::optional<int> status, const QByteArray &data);
    bool operator==(const BoardDetailReadError &) const = default;
};

} // namespace BrivaneCore
