/*
 * Keeps the list of blocked issues by fetching relay pages, merging them with what is held, then
 * filtering and sorting the result. loadOwnerActionIssues drives it: it takes a generation number,
 * awaits the fetch callback, and applies the answer only if no newer load has started. The list,
 * the cursor and the loaded flag change together, on success only; the loading flag is lowered by
 * the newest load.
 */
#include "MainWindow/MacTaskBoardStore.h"

#include "Account/RelaySettings.h"

#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QPointer>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

using Page = RelayClientCore::RelayClient::RelayIssuePage;

QCoro::Task<std::optional<RelayClientCore::RelayResult<Page>>>
fetchFromTheRelay(std::optional<QString> cursor)
{
    static auto *network = new HostPlatform::NetworkSession(QCoreApplication::instance());
    auto tokens = std::make_shared<RelayClientCore::SecretRelayUserTokenStore>();
    // The token is loaded before the client is asked for its bearer, which decides below whether
    // anyone is signed in.
    co_await tokens->load();
    const auto client = RelayClientCore::RelayClient::create(
        RelaySettings::shared().baseURL(), RelayClientCore::RelayClient::Credential::keychain(),
        network, tokens, std::make_shared<RelayClientCore::KeychainRelayDeviceIDStore>());
    // Signed out: there is nobody's board to ask for.
    if (!client->bearer())
        co_return std::nullopt;
    co_return co_await client->fetchIssuePage(std::move(cursor));
}

/// The time of the item's last board activity; invalid when it has none.
QDateTime activityOf(const BrivaneCore::TaskItem &item)
{
    return QDateTime::fromString(item.raw.value("boardActivityAt"_L1).toString(), Qt::ISODateWithMs);
}

} // namespace

MacTaskBoardStore::MacTaskBoardStore(PageFetch fetch, QObject *parent)
    : QObject(parent), m_fetch(std::move(fetch))
{}

MacTaskBoardStore &MacTaskBoardStore::shared()
{
    static MacTaskBoardStore store(fetchFromTheRelay);
    return store;
}

QList<BrivaneCore::TaskItem>
MacTaskBoardStore::ownerActionCandidates(const QList<BrivaneCore::TaskItem> &items)
{
    QList<BrivaneCore::TaskItem> kept;
    QSet<QString> seen;
    for (const BrivaneCore::TaskItem &item : items) {
        const bool blocked =
            item.raw.value("kind"_L1).toString() == "issue"_L1 &&
            item.raw.value("issueState"_L1).toObject().value("state"_L1).toString() == "blocked"_L1;
        if (!blocked || seen.contains(item.id))
            continue;
        seen.insert(item.id);
        kept.append(item);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) {
        const QDateTime first = activityOf(a);
        const QDateTime second = activityOf(b);
        // An undated item never goes before another, and a dated one goes before it; two undated
        // items compare equal, which keeps the ordering strict as the sort requires.
        if (!first.isValid())
            return false;
        return !second.isValid() || first > second;
    });
    return kept;
}

QCoro::Task<> MacTaskBoardStore::loadOwnerActionIssues(bool more)
{
    if (more && (!m_nextCursor || m_loading))
        co_return;
    QPointer self(this);
    // Load A takes 1, a reload B takes 2: when A's answer comes it sees 2 and leaves without
    // touching the list or the loading flag, which B still needs.
    const quint64 generation = ++m_generation;
    const std::optional<QString> cursor = more ? m_nextCursor : std::nullopt;
    setLoading(true);
    // A local copy keeps the callable alive through the wait even if the store is destroyed.
    const PageFetch fetch = m_fetch;
    const auto answer = co_await fetch(cursor);
    // A newer load took over: its answer is the one that counts.
    if (!self || generation != m_generation)
        co_return;
    // The optional is empty when signed out and the result inside is false on failure; both keep
    // the list and the cursor, so the same page can be asked for again.
    if (answer && *answer) {
        const Page &page = **answer;
        QSet<QString> fresh;
        for (const BrivaneCore::TaskItem &item : page.issues)
            fresh.insert(item.id);
        QList<BrivaneCore::TaskItem> items;
        // Held items that the new page repeats are left out, so the newer record wins; if that one
        // is no longer blocked, the filter below removes the issue.
        if (more)
            for (const BrivaneCore::TaskItem &item : m_issues)
                if (!fresh.contains(item.id))
                    items.append(item);
        items += page.issues;
        m_issues = ownerActionCandidates(items);
        m_nextCursor = page.meta ? page.meta->nextCursor : std::nullopt;
        m_loaded = true;
        emit ownerActionIssuesChanged();
    }
    setLoading(false);
}

void MacTaskBoardStore::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit ownerActionsLoadingChanged();
}

} // namespace VaskelDesktop

#include "moc_MacTaskBoardStore.cpp"
