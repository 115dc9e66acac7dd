/*
 * Exercises the functions behind the status poller: running a daemon command off the calling
 * thread, asking launchd about the current user's job, choosing a quickstart page and relay
 * address, and taking a typed pairing code through to the pairing call. Functions that would run a
 * tool or pair receive a callable, so the tests pass in lambdas or a FakePairing and compare what
 * reached them. Coroutine results go through await, which spins a local event loop for at most
 * five seconds and gives an empty optional on timeout. A slot ending in _data fills the rows that
 * QTest feeds one by one to the slot of the same name.
 */
#include "Status/StatusPollerUtilities.h"

#include "StatusTestSupport.h"

#include <QEventLoop>
#include <QFuture>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <memory>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using namespace VaskelDesktop::StatusPollerUtilities;

using Choice = RelayEndpointChoice;
// Lets the choice be stored in a QTest data column and fetched again. The macro specialises a Qt
// template, so it has to stay at global scope, outside the namespaces.
Q_DECLARE_METATYPE(RelayEndpointChoice)

using StatusTestSupport::await;

namespace {

/// A pairing that answers `answer` from a worker thread and records the codes it was given.
struct FakePairing
{
    QStringList codes;
    bool answer = true;

    // The returned callable captures this, so the FakePairing must outlive its use. The code is
    // recorded before the coroutine first suspends, so it shows up in codes even when the answer
    // is false.
    PairWithCode function()
    {
        return [this](QString code) -> QCoro::Task<bool> {
            codes << code;
            // The answer is copied into the worker's lambda, so the other thread does not touch
            // this object.
            const QFuture<bool> later = QtConcurrent::run([answer = answer] { return answer; });
            co_return co_await later;
        };
    }
};

} // namespace

class StatusPollerUtilitiesTest : public QObject
{
    Q_OBJECT

private slots:
    void runsCommandOffMainThread()
    {
        QThread *runThread = nullptr;
        QStringList seen;
        // Writes to the test's locals by reference from the worker thread; they may be read only
        // once await has returned a result.
        const DaemonCommand run = [&](const QString &path, const QStringList &arguments,
                                      const std::optional<QString> &qrToken) {
            runThread = QThread::currentThread();
            // Flattens path, arguments and token into one list for a single comparison; a missing
            // token would appear as "-".
            seen = QStringList{path} + arguments + QStringList{qrToken.value_or(u"-"_s)};
            return ToolRunner::DaemonCommandResult{std::nullopt, 3, u"out"_s, u"err"_s};
        };
        const auto result = await(
            runDaemonCommandOffMain(u"/opt/tool"_s, {u"daemon"_s, u"status"_s}, u"token"_s, run));
        // The outer optional comes from await, so this comparison also fails, and ends the test,
        // when the command does not finish in time.
        QCOMPARE(result, std::optional(
                             ToolRunner::DaemonCommandResult{std::nullopt, 3, u"out"_s, u"err"_s}));
        QCOMPARE(seen, (QStringList{u"/opt/tool"_s, u"daemon"_s, u"status"_s, u"token"_s}));
        QVERIFY(runThread != nullptr);
        QVERIFY(runThread != QThread::currentThread());
    }

    void asksServiceManagerForCurrentUser_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<bool>("expected");

        QTest::newRow("running with a pid") << 0 << u"state = running\n\tpid = 4242\n"_s << true;
        QTest::newRow("registered without a pid") << 0 << u"state = waiting\n"_s << false;
        // The text does contain a pid, but a non-zero status outweighs it. Together with the row
        // above, this shows that both status 0 and a pid are required.
        QTest::newRow("not registered") << 113 << u"pid = 4242\n"_s << false;
    }

    void asksServiceManagerForCurrentUser()
    {
        QFETCH(int, status);
        QFETCH(QString, printed);
        QFETCH(bool, expected);
        QStringList asked;
        const auto run = [&](const QStringList &arguments) {
            asked = arguments;
            return DaemonProvisionCore::DaemonProvision::CommandResult{status, printed};
        };
        QCOMPARE(daemonLaunchdJobRuns(run), expected);
        // The job must be looked up with exactly two arguments, "print" and the service target
        // built from the real user id of this process.
        QCOMPARE(asked,
                 (QStringList{u"print"_s, DaemonProvisionCore::DaemonProvision::serviceTarget(
                                              uint(::getuid()))}));
    }

    void picksQuickstartPage_data()
    {
        QTest::addColumn<Choice>("choice");
        QTest::addColumn<bool>("alternative");

        const auto custom = [](const QString &text) { return Choice{Choice::Kind::Custom, text}; };
        QTest::newRow("default endpoint") << Choice{Choice::Kind::Default, {}} << false;
        QTest::newRow("alternative endpoint") << Choice{Choice::Kind::Alternative, {}} << true;
        // The host here differs from the relay.nelvar.cn address that the Alternative kind yields,
        // and the text ends in a slash, so an exact comparison with that address would not pass
        // this row.
        QTest::newRow("custom on the alternative host")
            << custom(u"https://relay2.nelvar.cn/"_s) << true;
        QTest::newRow("custom elsewhere") << custom(u"https://relay.example.org"_s) << false;
        // The kind is decisive: text naming the alternative host has no effect unless the kind is
        // Custom.
        QTest::newRow("custom text is ignored for the default endpoint")
            << Choice{Choice::Kind::Default, u"https://relay.nelvar.cn"_s} << false;
    }

    void picksQuickstartPage()
    {
        QFETCH(Choice, choice);
        QFETCH(bool, alternative);
        QCOMPARE(quickstartURL(choice), alternative ? QUrl(u"https://nelvar.cn/quickstart"_s)
                                                    : QUrl(u"https://nelvar.dev/quickstart"_s));
    }

    void dropsOneTrailingSlashOfCustomEndpoint()
    {
        QCOMPARE(relayAddress({Choice::Kind::Custom, u"https://r.example.org/"_s}),
                 u"https://r.example.org"_s);
        // Only one slash goes: "//" at the end becomes "/", not nothing.
        QCOMPARE(relayAddress({Choice::Kind::Custom, u"https://r.example.org//"_s}),
                 u"https://r.example.org/"_s);
        QCOMPARE(relayAddress({Choice::Kind::Alternative, {}}), u"https://relay.nelvar.cn"_s);
    }

    void normalizesPairingCode_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");

        QTest::newRow("lower case with spaces") << u"  ab12 cd34 ef56 \t"_s << u"AB12CD34EF56"_s;
        QTest::newRow("spaces only") << u"   \t "_s << QString();
        QTest::newRow("no-break space at the ends") << u"\u00a0abc\u00a0"_s << u"ABC"_s;
        // Line feeds survive even at the end, so the clean-up must not be replaced by one that
        // strips all white space.
        QTest::newRow("line breaks are kept") << u"ab\ncd\n"_s << u"AB\nCD\n"_s;
    }

    void normalizesPairingCode()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QCOMPARE(normalizedPairingCode(typed), expected);
    }

    void handlesPairPrompt_data()
    {
        QTest::addColumn<int>("response");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QStringList>("sent");

        // An empty "sent" list means that no pairing may be started, and the "answer" column then
        // plays no part.
        QTest::newRow("first button pairs")
            << 1000 << u" ab12 cd34 "_s << true << QStringList{u"AB12CD34"_s};
        QTest::newRow("failed pairing") << 1000 << u"ab12"_s << false << QStringList{u"AB12"_s};
        QTest::newRow("second button") << 1001 << u"ab12"_s << true << QStringList();
        QTest::newRow("spaces only") << 1000 << u"    "_s << true << QStringList();
    }

    void handlesPairPrompt()
    {
        QFETCH(int, response);
        QFETCH(QString, typed);
        QFETCH(bool, answer);
        QFETCH(QStringList, sent);
        QObject poller;
        FakePairing pairing;
        pairing.answer = answer;
        auto task = handlePairWithCodeResponse(response, typed, &poller, pairing.function());
        QCOMPARE(task.has_value(), !sent.isEmpty());
        // Two optionals are nested: the outer one is empty on timeout, the inner one when no
        // pairing took place. A failed pairing is therefore a present false, not an empty value.
        if (task)
            QCOMPARE(await(std::move(*task)), std::optional<std::optional<bool>>(answer));
        QCOMPARE(pairing.codes, sent);
    }

    void skipsPairingWhenPollerIsGone()
    {
        auto poller = std::make_unique<QObject>();
        const QPointer<QObject> guard(poller.get());
        // Destroying the object clears the guard, so the handler receives a null poller from the
        // start.
        poller.reset();
        FakePairing pairing;
        auto task = handlePairWithCodeResponse(1000, u"ab12"_s, guard, pairing.function());
        // The response and the code are both valid, so a task is still made; the missing poller
        // shows only in its result.
        QVERIFY(task.has_value());
        using Result = std::optional<std::optional<bool>>;
        // The outer value is present and the inner one empty: the task ran to its end without an
        // answer from the pairing.
        QCOMPARE(await(std::move(*task)), Result(std::optional<bool>()));
        QVERIFY(pairing.codes.isEmpty());
    }
};

// Creates a QCoreApplication, which await's event loop and timer need, without requiring a
// display.
QTEST_GUILESS_MAIN(StatusPollerUtilitiesTest)

#include "StatusPollerUtilitiesTest.moc"
