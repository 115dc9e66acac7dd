/*
 * Builds the Agents page for the running application by joining a crew control manager, the
 * approval feed callbacks, the machine list and the creation dialogs to the shared account, relay
 * and machine objects. makeApplicationAgentsPage fills the manager's dependencies, then the view's
 * services, and only then creates the page and attaches the objects that need it. Roster scope,
 * account id and relay client are handed over as callbacks, so each call sees the current
 * settings. Relay clients are built per call but share one network session and one token store.
 */
#include "Agents/AgentsApplicationPage.h"

#include "Agents/AgentsCreationEntries.h"
#include "Agents/CreationController.h"
#include "Agents/CrewControlView.h"

#include "CodingAgents/AgentEnablementStore.h"

#include "Account/AccountSession.h"
#include "Account/RelaySettings.h"
#include "Crew/TaskTeamLocalIdentity.h"
#include "Machines/ActiveMachineStore.h"
#include "Machines/MyMacsStore.h"
#include "Status/StatusPoller.h"

#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <DesktopIsolationCore/Environment.h>
#include <DesktopIsolationCore/VaskelIdentity.h>
#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr std::chrono::seconds kControlTimeout{10};

HostPlatform::NetworkSession *pageSession()
{
    // Created on the first call and owned by the application object, so that object must exist
    // before anything here asks for the session.
    static auto *session = new HostPlatform::NetworkSession(QCoreApplication::instance());
    return session;
}

/// The account token as the secret store keeps it; read once, in the background.
std::shared_ptr<RelayClientCore::SecretRelayUserTokenStore> pageTokens()
{
    static auto *store = [] {
        auto *tokens = new RelayClientCore::SecretRelayUserTokenStore(QCoreApplication::instance());
        tokens->load();
        return tokens;
    }();
    // The application object owns the store, so the handle gets a deleter that does nothing. An
    // ordinary one would free the store with the last handle and leave the static pointer
    // dangling.
    return {store, [](auto *) {}};
}

std::shared_ptr<RelayClientCore::RelayClient> relayClient()
{
    const QUrl base = RelaySettings::shared().baseURL();
    // Text such as "relay/path" parses as a valid URL without a host, so both tests are needed.
    // Null tells the callers that no relay is configured.
    if (!base.isValid() || base.host().isEmpty())
        return nullptr;
    return RelayClientCore::RelayClient::create(
        base, RelayClientCore::RelayClient::Credential::keychain(), pageSession(), pageTokens(),
        std::make_shared<RelayClientCore::KeychainRelayDeviceIDStore>());
}

} // namespace

CrewControlView::AddKindSource
addKindSourceOf(AgentsCreationEntries *entries,
                std::shared_ptr<DesktopIsolationCore::Defaults> defaults)
{
    CrewControlView::AddKindSource source;
    // The callback may outlive the entries object; the guarded pointer then reads as null and the
    // list is empty.
    source.creatableKinds = [entries = QPointer(entries)] {
        return entries && entries->controller() ? entries->controller()->creatableAgentKinds()
                                                : QList<TerminalViewerCore::PaneAgentKind>{};
    };
    // The return type is spelled out because the two return statements have different types. No
    // value stands both for a vanished entries object and for settings that are not loaded yet.
    source.scores = [entries = QPointer(entries)]() -> std::optional<AgentModelOption::Scores> {
        if (!entries || !entries->enablement() || !entries->enablement()->settings())
            return std::nullopt;
        return entries->enablement()->settings()->agentScores;
    };
    source.defaults = std::move(defaults);
    return source;
}

CrewControlView *makeApplicationAgentsPage(QWidget *parent)
{
    const QString dataHome = DesktopIsolationCore::VaskelIdentity::resolvedDataHome();
    CrewControlManager::Dependencies deps{
        .client = ControlPlaneCore::ControlPlaneClient(
            ControlPlaneCore::ControlPlaneClient::defaultSocketPath(),
            controlTokenFromEnvironment(), kControlTimeout),
        .dataHome = dataHome,
        .environment = DesktopIsolationCore::DesktopIsolation::childEnvironment(
            DesktopIsolationCore::processEnvironment()),
        .defaults = DesktopIsolationCore::DesktopIsolation::defaults(),
        .scope =
            [dataHome] {
                // Account, relay address and machine are read anew on each call, while the data
                // home stays the one resolved when the page was built.
                CrewRosterScope scope;
                scope.accountId = AccountSession::shared().accountID();
                scope.relayBaseUrl = RelaySettings::shared().baseURL().toString();
                scope.dataHome = dataHome;
                scope.tmuxSource = u"vaskel"_s;
                scope.machine = ActiveMachineStore::shared().target();
                return scope;
            },
    };
    deps.machineStore = &ActiveMachineStore::shared();
    deps.account = &AccountSession::shared();
    deps.accountId = [] { return AccountSession::shared().accountID(); };
    // The function itself is passed, not a client, so a changed relay address takes effect at the
    // next call.
    deps.relayClient = relayClient;
    deps.hasUsableRelayCredential = [] { return pageTokens()->read().has_value(); };

    CrewControlView::Services services;
    // The dependencies are moved away here, so whatever the manager needs must be set above this
    // line.
    services.manager = std::make_unique<CrewControlManager>(std::move(deps), nullptr,
                                                            AccountSession::shared().accountID());
    services.approvals.open = []() -> std::unique_ptr<AgentAskStream> {
        const auto client = relayClient();
        // A stream needs both a configured relay and a bearer; null reports that none can be
        // opened now.
        return client && client->bearer() ? AgentAskStream::open(*client) : nullptr;
    };
    services.approvals.sleep = [](std::chrono::seconds delay, QObject *context,
                                  std::function<void()> then) {
        // If the context object is destroyed before the delay ends, the continuation does not run.
        QTimer::singleShot(delay, context, std::move(then));
    };
    // The enrolment comes first, so the stream opens with the bearer read after it.
    services.approvals.prepare = []() -> QCoro::Task<> {
        const auto client = relayClient();
        // Without a relay or bearer there is nothing to enrol with. The task then ends normally,
        // and the open callback makes the same test and returns null.
        if (!client || !client->bearer())
            co_return;
        auto enrolling = client->enrollCurrentDevice(false, QDateTime::currentDateTimeUtc());
        co_await std::move(enrolling);
    };
    services.approvals.localDaemonId = [] {
        return TaskTeamLocalIdentityReader::localDaemonID(
            ControlPlaneCore::ControlPlaneClient(
                ControlPlaneCore::ControlPlaneClient::defaultSocketPath(),
                controlTokenFromEnvironment(), kControlTimeout),
            [] { return RelaySettings::shared().endpoint().baseURLText(); },
            [] { return AccountSession::shared().accountID(); });
    };
    // The header's machine switcher lists the account's machines as the relay knows them.
    auto *macs = new MyMacsStore(MyMacsStore::relayFetch(relayClient), MyMacsStore::thisHostNames());
    services.macs = macs;
    auto *page = new CrewControlView(std::move(services), parent);
    // The services needed this store before the page existed, so it was created without a parent.
    // From here on the page deletes it.
    macs->setParent(page);
    auto *entries = new AgentsCreationEntries(
        page,
        ControlPlaneCore::ControlPlaneClient(
            ControlPlaneCore::ControlPlaneClient::defaultSocketPath(),
            controlTokenFromEnvironment(), kControlTimeout),
        dataHome);
    // The source reads its kinds and scores through the entries object, which therefore has to be
    // built first.
    page->setAddKindSource(
        addKindSourceOf(entries, DesktopIsolationCore::DesktopIsolation::defaults()));
    const auto follow = [page] {
        page->setApprovalFeedActive(AccountSession::shared().accountID().has_value());
    };
    // With the page as context, the connection ends when the page is destroyed and the captured
    // pointer is not used afterwards.
    QObject::connect(&AccountSession::shared(), &AccountSession::isSignedInChanged, page, follow);
    // The signal reports later changes only, so the state at start is applied by hand. Otherwise a
    // page built while signed in would wait for the next change.
    follow();
    return page;
}

} // namespace VaskelDesktop
