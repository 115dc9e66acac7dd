/*
 * Tests the life of the setup store: verifying through a probe or a cached result, confirming,
 * running the install, then done or failed. Each test builds a store over a temporary preferences
 * file and a FakeServices object, whose answers and gates decide what the probe and the install
 * return and when. driveTo() brings a store to a starting phase, after which the test triggers
 * refresh() or start() and checks phase, component states, steps, cache and call counts. Work may
 * still be running on the global thread pool when a test ends, so cleanup() opens the gates and
 * drains the pool.
 */
#include "Setup/EnvProvisionerManager.h"

#include <DesktopIsolationCore/Defaults.h>
#include <DesktopIsolationCore/DesktopIsolation.h>

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <atomic>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using namespace VaskelDesktop;
using Manager = EnvProvisionerManager;
using ComponentState = Manager::ComponentState;
using DetectedComponents = Manager::DetectedComponents;
using Kind = Manager::Phase::Kind;

namespace {

// In milliseconds, as the Qt wait helpers take it.
constexpr auto kWait = 2000;
// Cache time stamps count seconds from this moment, not from the Unix epoch, so it is subtracted
// from Unix time.
constexpr double kReferenceDateUnixSeconds = 978'307'200.0;

// Turns a phase into text so that a failed comparison prints something readable. The two failure
// kinds include their message, which makes a comparison check the reason as well.
QString describe(const Manager::Phase &phase)
{
    switch (phase.kind) {
    case Kind::VerificationFailed:
        return u"verificationFailed: "_s + phase.message;
    case Kind::Failed:
        return u"failed: "_s + phase.message;
    case Kind::Idle:
        return u"idle"_s;
    case Kind::Verifying:
        return u"verifying"_s;
    case Kind::Confirming:
        return u"confirming"_s;
    case Kind::Running:
        return u"running"_s;
    case Kind::Done:
        return u"done"_s;
    }
    // Reached only for a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new kind is not handled.
    return {};
}

// Reads the store's published states, not the fake's answer, and lists them in this fixed order,
// which expected lists must match.
QStringList installedNames(const Manager &store)
{
    QStringList names;
    const auto add = [&](const QString &name, ComponentState state) {
        if (state == ComponentState::Installed)
            names << name;
    };
    add(u"homebrew"_s, store.homebrewState());
    add(u"tmux"_s, store.tmuxState());
    add(u"starship"_s, store.starshipState());
    add(u"fish"_s, store.fishState());
    add(u"ghostty"_s, store.ghosttyState());
    return names;
}

/// JSON written with single quotes, which read better in a C++ literal.
QString json(QString text)
{
    // Every single quote is converted, so the text cannot contain an apostrophe as data.
    return text.replace(u'\'', u'"');
}

// Gives the time stamp of an entry written `age` seconds ago. A negative age lies in the future:
// -3,600 yields a stamp one hour ahead.
double referenceSecondsAgo(double age)
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - kReferenceDateUnixSeconds - age;
}

/// The store's outside services, scripted: what the probe finds and whether the install works,
/// optionally held at a gate until the test lets them go; every call is counted.
struct FakeServices
{
    DetectedComponents answer;
    // Set this before the call it should hold; a call that has already passed the check is not
    // stopped.
    bool gateProbe = false;
    QSemaphore probeGate;
    // Raised on entry, before the gate, so a held probe already counts. The counters are atomic
    // because a probe can run on another thread while the test reads them.
    std::atomic<int> probes = 0;
    // Raised only after the gate, so it lags behind `probes` while a probe is held.
    std::atomic<int> probesFinished = 0;

    // Unset means that there is no resource folder at all.
    std::optional<QString> resources;
    bool installResult = true;
    bool gateInstall = false;
    QSemaphore installGate;
    std::atomic<int> installs = 0;

    // The functions capture `this`, so the fake must stay at its address for as long as a store or
    // a pool thread can call it.
    Manager::Services services()
    {
        return {
            [this] {
                ++probes;
                if (gateProbe)
                    probeGate.acquire();
                ++probesFinished;
                return answer;
            },
            [this] { return resources; },
            [this] {
                ++installs;
                if (gateInstall)
                    installGate.acquire();
                return installResult;
            },
        };
    }

    // Permits that nobody takes stay in the semaphores, so calls that reach a gate later pass as
    // well.
    void releaseAll()
    {
        probeGate.release(100);
        installGate.release(100);
    }
};

} // namespace

class EnvProvisionerManagerTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
    std::unique_ptr<FakeServices> m_fake;

    // Stores made in one test share the preferences and the fake, so a second store sees the cache
    // that the first one wrote.
    std::unique_ptr<Manager> makeStore()
    {
        return std::make_unique<Manager>(m_defaults, m_fake->services());
    }

    // Writes `content` under the file name the manager looks for and returns the folder, ready to
    // be used as the fake's resources. A second call in the same test overwrites the file.
    QString resourcesWithDescriptor(const QByteArray &content)
    {
        const QString folder = m_root->filePath(u"resources"_s);
        QDir().mkpath(folder);
        QFile file(folder + u'/' + Manager::tmuxDescriptorFileName());
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
        return folder;
    }

    // Empty when no entry is stored, which is how a dropped cache is recognised.
    QByteArray cachedData() const
    {
        return m_defaults->value(QLatin1String(Manager::kDetectionCacheKey)).toByteArray();
    }

    /// Brings a fresh store to the named phase.
    bool driveTo(Manager &store, const QString &phase)
    {
        if (phase == u"idle"_s)
            return describe(store.phase()) == u"idle"_s;
        if (phase == u"verifying"_s) {
            // The gate closes before the refresh, so the probe cannot finish and move the store
            // on. It stays closed when this returns; the caller has to release it.
            m_fake->gateProbe = true;
            const int started = m_fake->probes.load();
            store.refresh(false);
            // Waiting for the probe to enter the fake makes a count taken by the caller include
            // it.
            return describe(store.phase()) == u"verifying"_s &&
                   QTest::qWaitFor([&] { return m_fake->probes.load() == started + 1; }, kWait);
        }
        // Failed and done are both reached through confirming, since start() is ignored in the
        // other phases tested here.
        store.refresh(false);
        if (!QTest::qWaitFor([&] { return store.phase().kind == Kind::Confirming; }, kWait))
            return false;
        if (phase == u"confirming"_s)
            return true;
        if (phase == u"failed"_s) {
            // Without a resource folder start() fails before it returns, so no wait is needed.
            m_fake->resources.reset();
            store.start();
            return store.phase().kind == Kind::Failed;
        }
        // An empty JSON object is enough, because the fake install never reads the descriptor.
        m_fake->resources = resourcesWithDescriptor("{}");
        m_fake->installResult = true;
        store.start();
        return QTest::qWaitFor([&] { return store.phase().kind == Kind::Done; }, kWait);
    }

private slots:
    // Each row gets a new folder, preferences file and fake, so no cache entry or counter carries
    // over.
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        m_defaults =
            std::make_shared<DesktopIsolationCore::Defaults>(m_root->filePath(u"prefs.ini"_s));
        m_fake = std::make_unique<FakeServices>();
    }

    // The order matters: a probe held at a gate would make waitForDone() block forever, so the
    // gates open first. Draining the pool also ends all calls into the fake before init() replaces
    // it. Clearing the isolation context keeps one test's setting out of the next.
    void cleanup()
    {
        m_fake->releaseAll();
        QThreadPool::globalInstance()->waitForDone();
        DesktopIsolationCore::DesktopIsolation::setContextForTesting(std::nullopt);
    }

    void construction_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("deferred");

        // An invalid QVariant stands for a key that was never written.
        QTest::newRow("deferral flag absent") << QVariant() << false;
        QTest::newRow("deferral flag true") << QVariant(true) << true;
        QTest::newRow("deferral flag false") << QVariant(false) << false;
    }

    void construction()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, deferred);

        if (stored.isValid())
            m_defaults->setValue(QLatin1String(Manager::kAgentSetupDeferredKey), stored);
        const auto store = makeStore();
        QCOMPARE(describe(store->phase()), u"idle"_s);
        QVERIFY(store->log().isEmpty());
        // The third field is left at its default, which start() later compares with `false` for an
        // install that did not succeed.
        QCOMPARE(store->steps(), (QList<Manager::StepStatus>{{u"tmux"_s, u"Terminal engine"_s}}));
        QCOMPARE(installedNames(*store), QStringList());
        QCOMPARE(store->agentSetupDeferred(), deferred);
    }

    void probeResultIsPublishedAndCachedForTheNextStore()
    {
        m_fake->answer.tmux = ComponentState::Installed;
        m_fake->answer.fish = ComponentState::Installed;
        const auto store = makeStore();
        QSignalSpy tmuxChanges(store.get(), &Manager::tmuxStateChanged);
        QSignalSpy homebrewChanges(store.get(), &Manager::homebrewStateChanged);

        store->refresh(false);
        QCOMPARE(describe(store->phase()), u"verifying"_s);
        QTRY_COMPARE_WITH_TIMEOUT(describe(store->phase()), u"confirming"_s, kWait);
        QCOMPARE(m_fake->probes.load(), 1);
        QCOMPARE(installedNames(*store), (QStringList{u"tmux"_s, u"fish"_s}));
        QCOMPARE(tmuxChanges.count(), 1);
        // Homebrew was not installed before the probe nor after it, so no change may be signalled.
        QCOMPARE(homebrewChanges.count(), 0);

        const QJsonObject cache = QJsonDocument::fromJson(cachedData()).object();
        // The 60 seconds leave room for a slow run while still catching a stamp counted from the
        // wrong epoch.
        QVERIFY(std::abs(cache.value(u"ts"_s).toDouble() - referenceSecondsAgo(0)) < 60);
        const QJsonObject states = cache.value(u"components"_s).toObject();
        QCOMPARE(states.keys(),
                 (QStringList{u"fish"_s, u"ghostty"_s, u"homebrew"_s, u"starship"_s, u"tmux"_s}));
        // A state is stored as an object with one key, the state's name, whose value is an empty
        // object.
        QCOMPARE(states.value(u"tmux"_s).toObject(),
                 (QJsonObject{{u"installed"_s, QJsonObject()}}));
        QCOMPARE(states.value(u"homebrew"_s).toObject(),
                 (QJsonObject{{u"willInstall"_s, QJsonObject()}}));

        // Another visit within the day reads the cache and starts no probe.
        const auto next = makeStore();
        next->refresh(false);
        QCOMPARE(describe(next->phase()), u"confirming"_s);
        QCOMPARE(installedNames(*next), (QStringList{u"tmux"_s, u"fish"_s}));
        QCOMPARE(m_fake->probes.load(), 1);
    }

    void cacheEntry_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<double>("age");
        QTest::addColumn<bool>("used");
        QTest::addColumn<QString>("decodeError");

        // A valid entry with two markers: $TMUX is filled in per row here, and $TS only when the
        // test runs, so that the age is measured from that moment.
        const QString entry =
            json(u"{'ts':$TS,'components':{'homebrew':{'willInstall':{}},'tmux':$TMUX,"
                 u"'starship':{'willInstall':{}},'fish':{'willInstall':{}},"
                 u"'ghostty':{'willInstall':{}}}}"_s);
        const auto withTmux = [&](const QString &state) {
            return QString(entry).replace(u"$TMUX"_s, json(state));
        };
        const QString installed = withTmux(u"{'installed':{}}"_s);
        const QString wrongCount = u"Invalid number of keys found, expected one."_s;

        // An entry must be younger than 86,400 seconds, so this row and the next sit on either
        // side of the limit. The test has under a second to read the entry before it expires.
        QTest::newRow("written 86,399 seconds ago") << installed << 86'399.0 << true << QString();
        QTest::newRow("written 86,400 seconds ago") << installed << 86'400.0 << false << QString();
        // The negative age puts the stamp an hour ahead, and such an entry is still accepted.
        QTest::newRow("dated in the future") << installed << -3'600.0 << true << QString();
        // Only the known state names are counted, so `note` is ignored and one key remains.
        QTest::newRow("installed with an unrelated extra key")
            << withTmux(u"{'installed':{},'note':1}"_s) << 10.0 << true << QString();
        // Two known keys make the state ambiguous, which is refused just like none at all.
        QTest::newRow("state with both keys")
            << withTmux(u"{'installed':{},'willInstall':{}}"_s) << 10.0 << false << wrongCount;
        QTest::newRow("state with only other keys")
            << withTmux(u"{'note':{}}"_s) << 10.0 << false << wrongCount;
        QTest::newRow("state with no key") << withTmux(u"{}"_s) << 10.0 << false << wrongCount;
        // Where the entry is refused and the last column is empty, the test checks the refusal but
        // not the decoder's message.
        QTest::newRow("state value that is not an object")
            << withTmux(u"{'installed':true}"_s) << 10.0 << false << QString();
        QTest::newRow("a component missing")
            << QString(installed).replace(json(u"'fish':{'willInstall':{}},"_s), QString()) << 10.0
            << false << QString();
        QTest::newRow("time stamp as text")
            << QString(installed).replace(u"$TS"_s, json(u"'now'"_s)) << 10.0 << false << QString();
        QTest::newRow("not JSON") << u"{ts: 1"_s << 10.0 << false << QString();
    }

    void cacheEntry()
    {
        // This local variable hides the json() helper inside the function.
        QFETCH(QString, json);
        QFETCH(double, age);
        QFETCH(bool, used);
        QFETCH(QString, decodeError);

        // Fixed notation with three decimals is needed: the default format keeps six significant
        // digits, which would round a stamp of this size by up to hundreds of seconds.
        const QByteArray data =
            json.replace(u"$TS"_s, QString::number(referenceSecondsAgo(age), 'f', 3)).toUtf8();
        if (!decodeError.isEmpty()) {
            const auto decoded = Manager::DetectionCache::fromJson(data);
            QVERIFY(!decoded.has_value());
            QCOMPARE(decoded.error(), decodeError);
        }
        m_defaults->setValue(QLatin1String(Manager::kDetectionCacheKey), data);
        // The cached entry names tmux and the probe finds ghostty, so the installed list tells
        // which of the two the store used.
        m_fake->answer.ghostty = ComponentState::Installed;

        const auto store = makeStore();
        store->refresh(false);
        // A usable entry leads to confirming within refresh() itself, without a wait and without a
        // probe.
        if (used) {
            QCOMPARE(describe(store->phase()), u"confirming"_s);
            QCOMPARE(installedNames(*store), QStringList{u"tmux"_s});
            QCOMPARE(m_fake->probes.load(), 0);
            return;
        }
        QCOMPARE(describe(store->phase()), u"verifying"_s);
        QTRY_COMPARE_WITH_TIMEOUT(describe(store->phase()), u"confirming"_s, kWait);
        QCOMPARE(installedNames(*store), QStringList{u"ghostty"_s});
        QCOMPARE(m_fake->probes.load(), 1);
        // The probe replaced the unusable entry with a fresh one.
        const auto rewritten = Manager::DetectionCache::fromJson(cachedData());
        QVERIFY(rewritten.has_value());
        QCOMPARE(rewritten->components, m_fake->answer);
        QVERIFY(rewritten->ts.secsTo(QDateTime::currentDateTimeUtc()) < 60);
    }

    void refreshIfIdle_data()
    {
        QTest::addColumn<bool>("deferred");
        QTest::newRow("agent setup deferred") << true;
        QTest::newRow("agent setup not deferred") << false;
    }

    void refreshIfIdle()
    {
        QFETCH(bool, deferred);

        // Written before the store is made, as in construction(), where a new store already
        // reports the flag.
        m_defaults->setValue(QLatin1String(Manager::kAgentSetupDeferredKey), deferred);
        const auto store = makeStore();
        store->refreshIfIdle();
        if (deferred) {
            QCOMPARE(describe(store->phase()), u"idle"_s);
            // Lets a probe started by mistake run to its end, so that it would show in the count.
            QThreadPool::globalInstance()->waitForDone();
            QCOMPARE(m_fake->probes.load(), 0);
            // The explicit re-check still works.
            store->refresh(true);
        }
        QTRY_COMPARE_WITH_TIMEOUT(describe(store->phase()), u"confirming"_s, kWait);
        QCOMPARE(m_fake->probes.load(), 1);

        // Only the Idle phase refreshes.
        store->refreshIfIdle();
        QCOMPARE(describe(store->phase()), u"confirming"_s);
        QCOMPARE(m_fake->probes.load(), 1);
    }

    void unforcedRefreshFrom_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("after");
        // Counts only the probes started by the tested refresh, not those that driveTo() needed.
        QTest::addColumn<int>("newProbes");
        QTest::addColumn<QStringList>("installedWhileRefreshing");

        // The probe under way is left to finish; no second one starts beside it.
        QTest::newRow("verifying: unchanged")
            << u"verifying"_s << u"verifying"_s << 0 << QStringList();
        QTest::newRow("confirming: unchanged")
            << u"confirming"_s << u"confirming"_s << 0 << QStringList{u"fish"_s};
        QTest::newRow("failed: reset, from the cache that the failure kept")
            << u"failed"_s << u"confirming"_s << 0 << QStringList{u"fish"_s};
        // The list still shows tmux from the install and fish from the earlier probe, as the held
        // probe has not answered yet.
        QTest::newRow("done: reset, a new probe since success dropped the cache")
            << u"done"_s << u"verifying"_s << 1 << QStringList{u"tmux"_s, u"fish"_s};
    }

    void unforcedRefreshFrom()
    {
        QFETCH(QString, from);
        QFETCH(QString, after);
        QFETCH(int, newProbes);
        QFETCH(QStringList, installedWhileRefreshing);

        m_fake->answer.fish = ComponentState::Installed;
        const auto store = makeStore();
        QVERIFY(driveTo(*store, from));
        const int probesBefore = m_fake->probes.load();
        const QList<Manager::StepStatus> stepsBefore = store->steps();

        // Holding any new probe keeps the in-between state stable for the checks that follow.
        m_fake->gateProbe = true;
        store->refresh(false);
        QCOMPARE(describe(store->phase()), after);
        QCOMPARE(installedNames(*store), installedWhileRefreshing);
        QVERIFY(store->log().isEmpty());
        // The two phases that ignore the refresh keep their steps; the other two go back to the
        // initial ones.
        if (from == u"verifying"_s || from == u"confirming"_s)
            QCOMPARE(store->steps(), stepsBefore);
        else
            QCOMPARE(store->steps(), Manager::initialSteps());

        // Two permits cover at most one probe held here, and a spare permit does no harm.
        m_fake->probeGate.release(2);
        QTRY_COMPARE_WITH_TIMEOUT(describe(store->phase()), u"confirming"_s, kWait);
        QCOMPARE(m_fake->probes.load(), probesBefore + newProbes);
        // In the done row tmux disappears again, because the new probe's answer replaces the
        // earlier states instead of adding to them.
        QCOMPARE(installedNames(*store), QStringList{u"fish"_s});
    }

    void forcedRefreshAlwaysProbes_data()
    {
        QTest::addColumn<QString>("from");
        QTest::newRow("from confirming with a fresh cache") << u"confirming"_s;
        QTest::newRow("from verifying") << u"verifying"_s;
        QTest::newRow("from failed") << u"failed"_s;
    }

    void forcedRefreshAlwaysProbes()
    {
        QFETCH(QString, from);

        const auto store = makeStore();
        QVERIFY(driveTo(*store, from));
        const int probesBefore = m_fake->probes.load();
        // Changed only after driveTo(), so starship can appear only if the forced refresh
        // publishes an answer given after this point.
        m_fake->answer.starship = ComponentState::Installed;
        // Held at the gate: an ungated probe can finish before refresh() returns.
        m_fake->gateProbe = true;

        store->refresh(true);
        QCOMPARE(describe(store->phase()), u"verifying"_s);
        // From verifying, two probes wait at the gate, the one from driveTo() and the forced one;
        // each needs a permit.
        m_fake->probeGate.release(2);
        // From verifying, probesBefore is 1 although that probe has not finished, so reaching 2
        // means that both have.
        QTRY_COMPARE_WITH_TIMEOUT(m_fake->probesFinished.load(), probesBefore + 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(describe(store->phase()), u"confirming"_s, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(installedNames(*store), QStringList{u"starship"_s}, kWait);
    }

    // Lists phases in which start() must do nothing; confirming, where it acts, is covered by
    // start().
    void startFrom_data()
    {
        QTest::addColumn<QString>("from");
        QTest::newRow("idle") << u"idle"_s;
        QTest::newRow("verifying") << u"verifying"_s;
        QTest::newRow("failed") << u"failed"_s;
        QTest::newRow("done") << u"done"_s;
    }

    void startFrom()
    {
        QFETCH(QString, from);

        const auto store = makeStore();
        QVERIFY(driveTo(*store, from));
        const QString before = describe(store->phase());
        const int installsBefore = m_fake->installs.load();
        // With a descriptor in place, a missing resource cannot be the reason why no install
        // starts.
        m_fake->resources = resourcesWithDescriptor("{}");

        store->start();
        QCOMPARE(describe(store->phase()), before);
        m_fake->releaseAll();
        // An install started by mistake gets the time to be counted. From done the count is
        // already 1 and must stay there.
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(m_fake->installs.load(), installsBefore);
    }

    void start_data()
    {
        QTest::addColumn<bool>("isolated");
        QTest::addColumn<QString>("resources");
        QTest::addColumn<bool>("installResult");
        // Tells whether the install service is reached, as opposed to start() failing on its own
        // checks.
        QTest::addColumn<bool>("runs");
        QTest::addColumn<QString>("outcome");

        const QString isolatedFailure = u"failed: "_s + QLatin1String(Manager::kIsolatedMessage);
        const QString notIncluded = u"failed: "_s + QLatin1String(Manager::kNotIncludedMessage);
        const QString setupFailed = u"failed: "_s + QLatin1String(Manager::kSetupFailedMessage);

        QTest::newRow("isolated instance")
            << true << u"descriptor"_s << true << false << isolatedFailure;
        // Both reasons to fail apply here, and the isolation message must win, so that check comes
        // before the descriptor check.
        QTest::newRow("isolated instance without a descriptor")
            << true << u"none"_s << true << false << isolatedFailure;
        QTest::newRow("no resource folder") << false << u"none"_s << true << false << notIncluded;
        QTest::newRow("resource folder without the descriptor")
            << false << u"empty"_s << true << false << notIncluded;
        // The store only looks for the descriptor's presence; its content matters to the install,
        // which the fake makes fail here.
        QTest::newRow("an unreadable descriptor passes the check; the install fails")
            << false << u"invalid"_s << false << true << setupFailed;
        QTest::newRow("install succeeds") << false << u"descriptor"_s << true << true << u"done"_s;
    }

    void start()
    {
        QFETCH(bool, isolated);
        QFETCH(QString, resources);
        QFETCH(bool, installResult);
        QFETCH(bool, runs);
        QFETCH(QString, outcome);

        m_fake->answer.fish = ComponentState::Installed;
        const auto store = makeStore();
        QVERIFY(driveTo(*store, u"confirming"_s));
        const QByteArray cacheBefore = cachedData();
        QVERIFY(!cacheBefore.isEmpty());

        // Set only once the store is confirming, so the isolation takes effect at start() and not
        // during the probe.
        if (isolated) {
            DesktopIsolationCore::DesktopIsolation::Context context;
            context.vaskelHome = m_root->filePath(u"home/.nelvar"_s);
            context.accountHome = m_root->filePath(u"home"_s);
            DesktopIsolationCore::DesktopIsolation::setContextForTesting(
                std::optional<DesktopIsolationCore::DesktopIsolation::Context>(context));
        }
        // "none" matches no branch and leaves the resources unset. The folder named here is not
        // created, so no descriptor is found in it.
        if (resources == u"empty"_s)
            m_fake->resources = m_root->filePath(u"empty"_s);
        else if (resources == u"invalid"_s)
            m_fake->resources = resourcesWithDescriptor("not json");
        else if (resources == u"descriptor"_s)
            m_fake->resources = resourcesWithDescriptor("{}");
        m_fake->installResult = installResult;
        // The held install keeps the running phase in place long enough to be checked.
        m_fake->gateInstall = true;

        store->start();
        if (runs) {
            QCOMPARE(describe(store->phase()), u"running"_s);
            store->start(); // a second start while running does nothing
            // One permit serves one install. A wrongly started second one would stay at the gate,
            // the limited wait below would run out, and the count would be 2.
            m_fake->installGate.release();
            QTRY_VERIFY_WITH_TIMEOUT(store->phase().kind != Kind::Running, kWait);
        }
        QCOMPARE(describe(store->phase()), outcome);
        QThreadPool::globalInstance()->waitForDone(kWait);
        QCOMPARE(m_fake->installs.load(), runs ? 1 : 0);

        const bool done = outcome == u"done"_s;
        // The probe found only fish, so tmux in this list comes from the install's success.
        QCOMPARE(installedNames(*store),
                 (done ? QStringList{u"tmux"_s, u"fish"_s} : QStringList{u"fish"_s}));
        QCOMPARE(store->steps(),
                 (QList<Manager::StepStatus>{{u"tmux"_s, u"Terminal engine"_s, done}}));
        // Success drops the cached detection, which no longer matches what is installed; a failure
        // changes nothing, so the entry stays byte for byte.
        QCOMPARE(cachedData(), done ? QByteArray() : cacheBefore);
    }
};

QTEST_GUILESS_MAIN(EnvProvisionerManagerTest)

#include "EnvProvisionerManagerTest.moc"
