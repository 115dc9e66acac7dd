#pragma once

#include <BrivaneCore/TaskRecords.h>
#include <RelayClientCore/RelayClient.h>

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace VaskelDesktop {

/// The owner issues that wait for the owner (state "blocked"), as the relay's issue pages list
/// them: the part of the task board the main window keeps fresh. One process-wide instance;
/// main thread only. Failures show nothing and keep the list.
class MacTaskBoardStore : public QObject
{
    Q_OBJECT

public:
    /// One page of the relay's issues from `cursor` (none: the first page); none when there is
    /// no account to ask for.
    using PageFetch = std::function<
        QCoro::Task<std::optional<RelayClientCore::RelayResult<RelayClientCore::RelayClient::RelayIssuePage>>>(
            std::optional<QString> cursor)>;

    explicit MacTaskBoardStore(PageFetch fetch, QObject *parent = nullptr);

    /// The store over the chosen relay with the saved token, created on first use.
    static MacTaskBoardStore &shared();

    const QList<BrivaneCore::TaskItem> &ownerActionIssues() const { return m_issues; }
    bool ownerActionsLoading() const { return m_loading; }
    /// Whether a first page has come.
    bool ownerActionsLoaded() const { return m_loaded; }
    bool canLoadMoreOwnerActionIssues() const { return m_nextCursor && !m_issues.isEmpty(); }

    /// `more` false: loads the list again from its first page, taking over from a load under
    /// way. `more` true: appends the next page, unless there is none or a load runs.
    QCoro::Task<> loadOwnerActionIssues(bool more);

    /// Of `items`, the owner issues in state "blocked", each id once (its first), ordered by
    /// their last board activity, latest first (none counts as the distant past; ties keep
    /// their order).
    static QList<BrivaneCore::TaskItem> ownerActionCandidates(const QList<BrivaneCore::TaskItem> &items);

signals:
    void ownerActionIssuesChanged();
    void ownerActionsLoadingChanged();

private:
    void setLoading(bool loading);

    PageFetch m_fetch;
    QList<BrivaneCore::TaskItem> m_issues;
    std::optional<QString> m_nextCursor;
    bool m_loading = false;
    bool m_loaded = false;
    quint64 m_generation = 0;
};

} // namespace VaskelDesktop
