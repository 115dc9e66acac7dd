/*
 * Runs the pane stores against a built daemon and real tmux, starting a new daemon for each test.
 * A test spawns shells in tmux panes, hands a capture source made from the daemon's client to the
 * stores, types commands into the panes, then waits for the stores' polling to pick up what the
 * shells printed. One source can feed both a content store and an awaiting store, and each keeps
 * its own state. Pane ids and clients come from the running daemon, so a test spawns its shell
 * before it builds a store.
 */
#include "DaemonFixture.h"

#include <TerminalViewerCore/PaneAwaitingStore.h>
#include <TerminalViewerCore/PaneContentSource.h>
#include <TerminalViewerCore/PaneContentStore.h>

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>

using namespace ControlPlaneCore;
using namespace DaemonFixture;
using namespace TerminalViewerCore;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using Health = PaneContentStore::CaptureHealth;

namespace {

// The daemon's captures, with the moment each one was asked for.
class TimedSource : public PaneContentSource
{
public:
    // The clock has to start here, since elapsed() on a QElapsedTimer that was never started is
    // undefined.
    explicit TimedSource(ControlPlaneClient client) : m_inner(std::move(client))
    {
        m_clock.start();
    }

    // Both overloads note the time, so a capture counts whichever one the store calls. They
    // forward to a separate inner source, so an inner call from one overload to the other could
    // not be counted twice.
    QCoro::Task<PaneSourceResult<QString>> captureContent(QString paneId,
                                                          std::stop_token stop) override
    {
        // Noted before the inner capture begins, so a gap between two entries covers the first
        // capture's own duration as well as the pause after it.
        m_startedAt.append(m_clock.elapsed());
        auto capture = m_inner.captureContent(std::move(paneId), stop);
        co_return co_await std::move(capture);
    }

    QCoro::Task<PaneSourceResult<QString>>
    captureContent(QString paneId, std::optional<double> timeout, std::stop_token stop) override
    {
        m_startedAt.append(m_clock.elapsed());
        auto capture = m_inner.captureContent(std::move(paneId), timeout, stop);
        co_return co_await std::move(capture);
    }

    qsizetype captures() const { return m_startedAt.size(); }
    /// The mean gap between the captures from the `from`-th one on, in milliseconds.
    double meanGapFrom(qsizetype from) const
    {
        // Entries `from` to the last enclose one gap fewer than their number: with 16 captures and
        // `from` at 10, entries 10 to 15 give 5 gaps. A `from` at or past the last entry leaves no
        // gap and returns -1 before at() could go out of range; -1 also fails the tests' lower
        // bounds.
        const qsizetype gaps = m_startedAt.size() - from - 1;
        if (gaps < 1)
            return -1;
        return double(m_startedAt.last() - m_startedAt.at(from)) / double(gaps);
    }

private:
    ControlPlanePaneContentSource m_inner;
    QElapsedTimer m_clock;
    QList<qint64> m_startedAt;
};

// Tells a call that timed out (no outer value) from one the client answered with an error. Success
// has a text too, because a QVERIFY2 message may be evaluated even when its condition holds.
QString failureOf(const std::optional<ControlResult<QString>> &result)
{
    if (!result)
        return u"no answer in time"_s;
    return result->has_value() ? u"none"_s : describe(result->error());
}

QString failureOf(const std::expected<QString, QString> &result)
{
    return result ? u"none"_s : result.error();
}

// Printed with the id as a separate argument, so the echoed command line is no marker itself.
QString printNeedsYou(const QString &id)
{
    // The id follows the format unquoted, so it must be a single plain shell word. With a space in
    // it, printf would get two arguments and repeat the format, printing two markers.
    return u"printf '<<<CREW-SIGNAL state=needs-you kind=approval reason_b64= id=%s>>>\\n' "_s + id;
}

QString printDone(const QString &id)
{
    return u"printf '<<<CREW-SIGNAL state=done id=%s>>>\\n' "_s + id;
}

} // namespace

/// The pane stores against the built daemon with real tmux.
class PaneStoresTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void selectedPaneStreamsChangesAtItsCadence();
    void captureHealthFollowsADaemonRestart();
    void printedMarkerMarksThePaneAwaiting();
    void wrappedAwaitingMarkerMarksThePaneAwaiting();

private:
    std::expected<QString, QString> spawnShell();
    bool send(const QString &paneId, const QString &text);

    std::unique_ptr<VaskelDaemon> m_daemon;
};

void PaneStoresTest::initTestCase()
{
    // A skip or failure in initTestCase keeps all the test functions from running, so these two
    // conditions are checked once here.
    if (!VaskelDaemon::tmuxAvailable())
        QSKIP("tmux is not installed");
    QVERIFY2(QFile::exists(daemonProgram()), qPrintable(daemonProgram()));
}

void PaneStoresTest::init()
{
    m_daemon = std::make_unique<VaskelDaemon>();
    QVERIFY(m_daemon->isValid());
    const std::optional<QString> failure = m_daemon->start();
    QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
}

void PaneStoresTest::cleanup()
{
    // The output has to be read before the reset below destroys the daemon object that holds it.
    if (m_daemon && QTest::currentTestFailed())
        qWarning().noquote() << "daemon output:" << m_daemon->output();
    m_daemon.reset();
}

// Folds the two layers of awaitResult, a timeout and the client's own error, into one message; on
// success the value is the new pane's id.
std::expected<QString, QString> PaneStoresTest::spawnShell()
{
    const auto spawned = awaitResult(m_daemon->client().spawnShell());
    if (!spawned || !*spawned)
        return std::unexpected(u"spawn-shell failed: "_s + failureOf(spawned));
    return **spawned;
}

bool PaneStoresTest::send(const QString &paneId, const QString &text)
{
    const auto sent = awaitResult(m_daemon->client().send(paneId, text));
    // True only when the call was answered in time, without an error, and the reply itself says
    // ok.
    return sent && *sent && (*sent)->ok;
}

void PaneStoresTest::selectedPaneStreamsChangesAtItsCadence()
{
    const auto pane = spawnShell();
    QVERIFY2(pane, qPrintable(failureOf(pane)));

    const auto source = std::make_shared<TimedSource>(m_daemon->client());
    PaneContentStore store(source, 500);
    QList<LineDiffer::Change> changes;
    store.onChange = [&](const LineDiffer::Change &change) { changes.append(change); };
    store.select(*pane);

    // The first capture fills the emptied canvas: an append of the whole screen.
    const auto firstAppend = [&]() -> const LineDiffer::Append * {
        // Searches afresh on each call, because the pointer it returns goes into `changes` and a
        // later append to that list may invalidate it.
        for (const LineDiffer::Change &change : changes) {
            if (const auto *append = std::get_if<LineDiffer::Append>(&change))
                return append;
        }
        return nullptr;
    };
    QTRY_VERIFY_WITH_TIMEOUT(firstAppend(), 5000);
    QVERIFY(!firstAppend()->newLines.isEmpty());
    QCOMPARE(firstAppend()->trimmedFromHead, 0);
    QTRY_COMPARE_WITH_TIMEOUT(store.captureHealth(), Health::Live, 2000);

    // Steady output continues the last capture: once the typed command has come in (it
    // rewrote the prompt line, a replace), every change is an append.
    changes.clear();
    const QString command = u"for i in 1 2 3 4 5 6; do echo steady-$i; sleep 0.3; done"_s;
    QVERIFY(send(*pane, command));
    // contains() compares whole lines, so the echoed command, which holds steady-$i, cannot end
    // the wait early.
    QTRY_VERIFY2_WITH_TIMEOUT(store.lines().contains(u"steady-6"_s),
                              qPrintable(store.lines().join(u'\n')), 10000);
    const auto typed = std::find_if(changes.cbegin(), changes.cend(), [&](const auto &change) {
        const auto *replace = std::get_if<LineDiffer::Replace>(&change);
        // The shell's prompt stands before the command on the same line, hence endsWith rather
        // than equality.
        return replace && std::any_of(replace->lines.cbegin(), replace->lines.cend(),
                                      [&](const QString &line) { return line.endsWith(command); });
    });
    QVERIFY(typed != changes.cend());
    const auto appended = [](const LineDiffer::Change &change) {
        return std::holds_alternative<LineDiffer::Append>(change);
    };
    // The count includes the replace itself, so 3 means at least two changes after it. Without
    // this, all_of below would pass on an empty range.
    QVERIFY(std::distance(typed, changes.cend()) >= 3);
    QVERIFY(std::all_of(typed + 1, changes.cend(), appended));

    // Running: a capture every 0.35 s after the last one ended.
    const qsizetype runningFrom = source->captures();
    QTRY_VERIFY_WITH_TIMEOUT(source->captures() >= runningFrom + 6, 6000);
    const double running = source->meanGapFrom(runningFrom);
    // The limits lie around 350 ms with room above, as each gap also contains the time the capture
    // took.
    QVERIFY2(running >= 300 && running <= 900, qPrintable(QString::number(running)));

    // Idle: every 2 s. The pause under way keeps its length, so the first capture after the
    // switch still comes quickly; the gaps from it on are idle ones.
    store.setActivity(PaneContentStore::Activity::Idle);
    // This count is the index of the next capture, so the gap leading up to that capture is left
    // out. Four more captures then give three idle gaps.
    const qsizetype idleFrom = source->captures();
    QTRY_VERIFY_WITH_TIMEOUT(source->captures() >= idleFrom + 4, 12000);
    const double idle = source->meanGapFrom(idleFrom);
    QVERIFY2(idle >= 1800 && idle <= 3500, qPrintable(QString::number(idle)));
}

void PaneStoresTest::captureHealthFollowsADaemonRestart()
{
    const auto pane = spawnShell();
    QVERIFY2(pane, qPrintable(failureOf(pane)));

    PaneContentStore store(std::make_shared<ControlPlanePaneContentSource>(m_daemon->client()),
                           500);
    // Seeded with the health before select(), since the callback reports only later changes; this
    // is where the leading Waiting in the final comparison comes from.
    QList<Health> seen{store.captureHealth()};
    store.onCaptureHealthChange = [&](Health health) { seen.append(health); };
    store.select(*pane);
    QTRY_COMPARE_WITH_TIMEOUT(store.captureHealth(), Health::Live, 5000);

    const std::optional<QString> stopped = m_daemon->stop();
    QVERIFY2(!stopped, qPrintable(stopped.value_or(QString())));
    QTRY_COMPARE_WITH_TIMEOUT(store.captureHealth(), Health::Retrying, 5000);

    // The same daemon object starts again and the store keeps the client it was given, so getting
    // back to Live shows that it recovers without being rebuilt or selected again.
    const std::optional<QString> started = m_daemon->start();
    QVERIFY2(!started, qPrintable(started.value_or(QString())));
    QTRY_COMPARE_WITH_TIMEOUT(store.captureHealth(), Health::Live, 5000);
    // The exact list also rules out repeated notices: several failed captures in a row must still
    // give one Retrying.
    QCOMPARE(seen, (QList<Health>{Health::Waiting, Health::Live, Health::Retrying, Health::Live}));

    // The pane kept its text across the restart, and new output still arrives.
    QVERIFY(send(*pane, u"echo after-restart"_s));
    QTRY_VERIFY2_WITH_TIMEOUT(store.lines().contains(u"after-restart"_s),
                              qPrintable(store.lines().join(u'\n')), 5000);
}

void PaneStoresTest::printedMarkerMarksThePaneAwaiting()
{
    // The quiet pane is watched too but prints no marker, so comparing with the set of just the
    // asking pane shows that a marker is credited to its own pane.
    const auto quiet = spawnShell();
    QVERIFY2(quiet, qPrintable(failureOf(quiet)));
    const auto asking = spawnShell();
    QVERIFY2(asking, qPrintable(failureOf(asking)));

    const auto source = std::make_shared<ControlPlanePaneContentSource>(m_daemon->client());
    PaneAwaitingStore awaiting(source);
    awaiting.setPollInterval(500ms);
    QList<QSet<QString>> changes;
    awaiting.setOnChange([&](const QSet<QString> &ids) { changes.append(ids); });
    awaiting.setPaneIds({*quiet, *asking});
    awaiting.start();

    PaneContentStore content(source, 500);
    content.select(*asking);

    QVERIFY(send(*asking, printNeedsYou(u"ask-1"_s)));
    QTRY_COMPARE_WITH_TIMEOUT(awaiting.awaitingPaneIds(), QSet<QString>{*asking}, 10000);
    QCOMPARE(awaiting.prompts().value(*asking).id, u"ask-1"_s);
    QCOMPARE(awaiting.prompts().value(*asking).selectionStyle, ApprovalSelectionStyle::CrewSignal);
    QTRY_VERIFY_WITH_TIMEOUT(content.awaitingPrompt().has_value(), 5000);
    QCOMPARE(content.awaitingPrompt()->id, u"ask-1"_s);

    // Carries the same id as the needs-you marker, and the pane then leaves the awaiting set.
    QVERIFY(send(*asking, printDone(u"ask-1"_s)));
    QTRY_VERIFY_WITH_TIMEOUT(awaiting.awaitingPaneIds().isEmpty(), 10000);
    // Two entries although the store polls every 500 ms: the callback runs when the set changes,
    // not on each poll.
    QCOMPARE(changes, (QList<QSet<QString>>{{*asking}, {}}));
    awaiting.stop();
}

void PaneStoresTest::wrappedAwaitingMarkerMarksThePaneAwaiting()
{
    const auto asking = spawnShell();
    QVERIFY2(asking, qPrintable(failureOf(asking)));
    // The wrapping below depends on this width; in a wider pane the marker could fit on fewer rows
    // and the test would prove less.
    QCOMPARE(m_daemon->tmux({u"display-message"_s, u"-p"_s, u"-t"_s, *asking, u"#{pane_width}"_s})
                 .value_or(QString())
                 .trimmed(),
             u"80"_s);

    // A real marker of 261 characters, so the 80-column pane wraps it over four rows.
    const QString id = u"long-marker-1"_s;
    // Padded to 117 bytes, a multiple of three, so its base64 is 156 characters with no '=' at the
    // end.
    const QByteArray question =
        QByteArray("Run the database migration on staging now? ").leftJustified(117, '.');
    const QByteArray options = R"(["1: Yes","2: No"])";
    const QString questionField = QString::fromLatin1(question.toBase64());
    const QString optionsField = QString::fromLatin1(options.toBase64());
    const QString marker =
        u"<<<PLIMSOR-AWAITING id=%1 question_b64=%2 options_b64=%3 style=%4>>>"_s.arg(
            id, questionField, optionsField, u"numbered"_s);
    // The fixed text takes 60 characters, the id 13, the question 156, the options 24 and the
    // style 8, which makes 261. At 80 columns that is three full rows and 21 characters on a
    // fourth.
    QCOMPARE(marker.size(), 261);

    const auto source = std::make_shared<ControlPlanePaneContentSource>(m_daemon->client());
    PaneAwaitingStore awaiting(source);
    awaiting.setPollInterval(500ms);
    awaiting.setPaneIds({*asking});
    awaiting.start();
    PaneContentStore content(source, 500);
    content.select(*asking);

    // The fields go in as arguments, so the echoed command line is no marker itself.
    QVERIFY(
        send(*asking, u"printf '<<<PLIMSOR-AWAITING id=%s question_b64=%s options_b64=%s "
                      u"style=%s>>>\\n' "_s +
                          QStringList{id, questionField, optionsField, u"numbered"_s}.join(u' ')));
    QTRY_COMPARE_WITH_TIMEOUT(awaiting.awaitingPaneIds(), QSet<QString>{*asking}, 10000);
    const AwaitingPrompt prompt = awaiting.prompts().value(*asking);
    QCOMPARE(prompt.id, id);
    // The whole padded question must come back, so a piece lost or a character added where the
    // rows join would show here.
    QCOMPARE(prompt.question, QString::fromLatin1(question));
    QCOMPARE(prompt.options.size(), 2);
    QCOMPARE(prompt.selectionStyle, ApprovalSelectionStyle::Numbered);
    QTRY_VERIFY_WITH_TIMEOUT(content.awaitingPrompt().has_value(), 5000);
    QCOMPARE(content.awaitingPrompt()->id, id);
    awaiting.stop();
}

// The stores need an event loop but no widgets, so a QCoreApplication is enough and no display is
// required.
QTEST_GUILESS_MAIN(PaneStoresTest)

#include "PaneStoresTest.moc"
