/*
 * Runs the owner-input bridge through scripted steps and checks two outputs: the number each
 * report answers and the events that reach the registered sender. The bridge is a namespace whose
 * state is keyed by view id, so each test registers a freshly made id and unregisters it at the
 * end. Steps and their expected results live in table rows, and one driver turns each row into
 * bridge calls. The remaining tests cover the epoch remembered after a loss, a view moving between
 * panes, and the environment variable that turns the bridge off.
 */
#include "Terminal/OwnerInputActivityBridge.h"

#include <QTest>
#include <QUuid>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
namespace Bridge = OwnerInputActivityBridge;

namespace {

// Steps are split at spaces, so an empty text is spelled as two quote characters and turned here
// into a null QString, which Qt compares equal to an empty one.
QString text(const QString &word)
{
    return word == u"\"\""_s ? QString() : word;
}

// A new UUID per call keeps revisions and open drafts of one row out of the next, because the
// bridge's state outlives a single test function.
QString newViewId()
{
    return u"mac-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

class OwnerInputActivityBridgeTest : public QObject
{
    Q_OBJECT

private slots:
    // Every row starts with an unknown view, so its revisions count from 1. `answers` covers the
    // plain report steps only; draft, composition and activity steps return nothing that is
    // collected, hence their empty lists.
    void events_data()
    {
        // Steps: "attach", "lost", "active"/"inactive", "suppress", "<kind>[ <clears>]" (a
        // report, its answer collected). `sent` lists "<kind> <revision> <clears or ->".
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<qint64>>("answers");
        QTest::addColumn<QStringList>("sent");

        // The edit takes revision 1, and the submit takes 2 and names 1 as closed. The second
        // submit finds no open draft, so it answers 0 and sends nothing.
        QTest::newRow("an edit opens a draft, the submit closes it")
            << QStringList{u"attach"_s, u"edit"_s, u"submit"_s, u"submit"_s}
            << QList<qint64>{1, 2, 0} << QStringList{u"edit 1 -"_s, u"submit 2 1"_s};
        // Three edits leave revision 3 as the open one. The submit carries the 5 it was given
        // instead of 3, so the later clear still has 3 to close.
        QTest::newRow("a submit naming another revision leaves the open one")
            << QStringList{u"attach"_s, u"edit"_s, u"edit"_s, u"edit"_s, u"submit 5"_s, u"clear"_s}
            << QList<qint64>{1, 2, 3, 4, 5}
            << QStringList{u"edit 1 -"_s, u"edit 2 -"_s, u"edit 3 -"_s, u"submit 4 5"_s,
                           u"clear 5 3"_s};
        // The clear answers 0, yet the next input gets 2: revision 1 was spent on it.
        QTest::newRow("a clear with nothing to close uses a revision and sends nothing")
            << QStringList{u"attach"_s, u"clear"_s, u"html_input"_s} << QList<qint64>{0, 2}
            << QStringList{u"html_input 2 -"_s};
        // Compare the row above: here the input after the dropped clear gets 2 directly after the
        // edit's 1, so no number is missing.
        QTest::newRow("a suppressed clear uses no revision")
            << QStringList{u"attach"_s, u"edit"_s, u"suppress"_s, u"clear"_s, u"html_input"_s}
            << QList<qint64>{1, 0, 2} << QStringList{u"edit 1 -"_s, u"html_input 2 -"_s};
        // Revisions are given when an event is reported, not when it is sent: the first two
        // reports already answer 1 and 2 with no transport attached.
        QTest::newRow("events before the attach are sent in order once it comes")
            << QStringList{u"html_input"_s, u"ime_start"_s, u"attach"_s, u"ime_end"_s}
            << QList<qint64>{1, 2, 3}
            << QStringList{u"html_input 1 -"_s, u"ime_start 2 -"_s, u"ime_end 3 -"_s};
        QTest::newRow("events while the stream is away wait for the next attach")
            << QStringList{u"attach"_s, u"lost"_s, u"edit"_s, u"attach"_s}
            << QList<qint64>{1} << QStringList{u"edit 1 -"_s};
        // The repeated "active" adds nothing. The reattach alone produces revision 2, without
        // another call that sets the activity.
        QTest::newRow("the view's activity is told once, and again after a reattach")
            << QStringList{u"attach"_s, u"active"_s, u"active"_s, u"lost"_s, u"attach"_s,
                           u"inactive"_s}
            << QList<qint64>{}
            << QStringList{u"view_active 1 -"_s, u"view_active 2 -"_s, u"view_inactive 3 -"_s};
        QTest::newRow("an unknown kind") << QStringList{u"attach"_s, u"typing"_s}
                                         << QList<qint64>{0} << QStringList{};
        // Composer steps: "draft <text>", "draftEdit <text>", "changed <from>|<to>",
        // "ime on|off <text>"; an empty text is written as "".
        QTest::newRow("a recorded draft is resent as an edit after a reattach")
            << QStringList{u"attach"_s, u"draftEdit hello"_s, u"lost"_s, u"attach"_s}
            << QList<qint64>{} << QStringList{u"edit 1 -"_s, u"edit 2 -"_s};
        // The empty draft sends nothing while attached. The second attach reports idle, because an
        // earlier attachment may have left a draft showing; the next row has no such attachment
        // and stays silent.
        QTest::newRow("an empty draft after an earlier attachment syncs idle")
            << QStringList{u"attach"_s, u"draft \"\""_s, u"lost"_s, u"attach"_s}
            << QList<qint64>{} << QStringList{u"idle_sync 1 -"_s};
        QTest::newRow("an empty draft on a first attachment sends nothing")
            << QStringList{u"draft \"\""_s, u"attach"_s} << QList<qint64>{} << QStringList{};
        QTest::newRow("a composition is resent after a reattach")
            << QStringList{u"attach"_s, u"ime on \u3042"_s, u"lost"_s, u"attach"_s}
            << QList<qint64>{} << QStringList{u"ime_start 1 -"_s, u"ime_start 2 -"_s};
        // Starting the composition opened a draft at revision 1. Ending it empty therefore takes
        // two events: the cancel as 2, then a clear as 3 that names 1.
        QTest::newRow("a composition ending empty cancels and clears the open draft")
            << QStringList{u"attach"_s, u"ime on \u3042"_s, u"ime off \"\""_s}
            << QList<qint64>{}
            << QStringList{u"ime_start 1 -"_s, u"ime_cancel 2 -"_s, u"clear 3 1"_s};
        // Text remains after the composition, so the commit is not followed by a clear.
        QTest::newRow("a composition ending with text commits")
            << QStringList{u"attach"_s, u"ime on \u3042"_s, u"ime off \u611B"_s}
            << QList<qint64>{} << QStringList{u"ime_start 1 -"_s, u"ime_commit 2 -"_s};
        // The step from "abc" to "abc" takes no revision either: the clear after it is number 2
        // and closes the edit's 1.
        QTest::newRow("draft changes edit and clear; an unchanged text sends nothing")
            << QStringList{u"attach"_s, u"changed \"\"|abc"_s, u"changed abc|abc"_s,
                           u"changed abc|\"\""_s}
            << QList<qint64>{} << QStringList{u"edit 1 -"_s, u"clear 2 1"_s};
    }

    void events()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<qint64>, answers);
        QFETCH(QStringList, sent);

        const QString view = newViewId();
        QStringList delivered;
        Bridge::registerView(view, u"%1"_s,
                             [&delivered](const QString &kind, qint64 revision,
                                          std::optional<qint64> clears) {
                                 // Same format as the `sent` column: kind, revision, then the
                                 // closed revision or a dash when there is none.
                                 delivered.append(kind + u' ' + QString::number(revision) + u' ' +
                                                  (clears ? QString::number(*clears) : u"-"_s));
                             });
        QList<qint64> answered;
        for (const QString &step : std::as_const(steps)) {
            const QStringList words = step.split(u' ');
            // Whole-step words are tested before first words, and whatever matches no branch is
            // reported as an event kind. A misspelt step therefore acts like the "typing" row
            // instead of stopping the test.
            if (step == u"attach"_s)
                Bridge::transportAttached(view, u"epoch"_s);
            else if (step == u"lost"_s)
                Bridge::transportLost(view);
            else if (step == u"active"_s || step == u"inactive"_s)
                Bridge::setViewActive(step == u"active"_s, view);
            else if (step == u"suppress"_s)
                Bridge::setSuppressClear(true, view);
            else if (words.at(0) == u"draft"_s)
                Bridge::noteDraft(view, text(words.at(1)), false);
            else if (words.at(0) == u"draftEdit"_s)
                Bridge::noteDraftEdit(view, text(words.at(1)), true);
            else if (words.at(0) == u"changed"_s)
                Bridge::draftChanged(view, text(words.at(1).section(u'|', 0, 0)),
                                     text(words.at(1).section(u'|', 1, 1)));
            else if (words.at(0) == u"ime"_s)
                Bridge::composerImeChanged(view, words.at(1) == u"on"_s, text(words.at(2)));
            else
                answered.append(Bridge::report(
                    view, words.at(0),
                    words.size() > 1 ? std::optional(words.at(1).toLongLong()) : std::nullopt));
        }
        // The sender holds a reference to the local `delivered`, and a failing QCOMPARE returns at
        // once, so the view is unregistered before the first comparison.
        Bridge::unregisterView(view);
        QCOMPARE(answered, answers);
        QCOMPARE(delivered, sent);
        // A view that is no longer registered answers 0, the same value as an event that was not
        // sent.
        QCOMPARE(Bridge::report(view, u"edit"_s), qint64(0));
    }

    void attachmentEpochsAndPanes()
    {
        const QString view = newViewId();
        // No sender is given here; the reports further down still hand out revisions.
        Bridge::registerView(view, u"%7"_s, {});
        // No epoch is known until the transport has attached and been lost once with one.
        QCOMPARE(Bridge::slotValue(view), std::nullopt);
        Bridge::transportAttached(view, u"first"_s);
        Bridge::transportLost(view);
        QCOMPARE(Bridge::slotValue(view), std::optional(u"first"_s));
        // An empty epoch keeps none; the prior stays.
        Bridge::transportAttached(view, QString());
        Bridge::transportLost(view);
        QCOMPARE(Bridge::slotValue(view), std::optional(u"first"_s));

        // Bound to another pane: moved to the end of its list, revisions kept.
        const QString other = newViewId();
        // `other` joins the pane first, so the order checked below shows that `view` was appended
        // behind it.
        Bridge::registerView(other, u"%8"_s, {});
        QCOMPARE(Bridge::report(view, u"html_input"_s), qint64(1));
        Bridge::registerView(view, u"%8"_s, {});
        QCOMPARE(Bridge::viewsOfPane(u"%7"_s), QStringList());
        QCOMPARE(Bridge::viewsOfPane(u"%8"_s), (QStringList{other, view}));
        // The answer is 2, not 1: registering the same id again changed its pane without
        // restarting its count.
        QCOMPARE(Bridge::report(view, u"html_input"_s), qint64(2));
        Bridge::unregisterView(view);
        Bridge::unregisterView(other);
        QCOMPARE(Bridge::viewsOfPane(u"%8"_s), QStringList());
        // Unregistering drops the remembered epoch as well as the place in the pane's list.
        QCOMPARE(Bridge::slotValue(view), std::nullopt);
    }

    // The value "1" switches the bridge off, while "true" leaves it on, so being set is not
    // enough.
    void switchedOff_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("1") << QByteArray("1") << false;
        QTest::newRow("true") << QByteArray("true") << true;
    }

    void switchedOff()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, enabled);
        const QString view = newViewId();
        int sends = 0;
        Bridge::registerView(view, u"%1"_s,
                             [&sends](const QString &, qint64, std::optional<qint64>) { ++sends; });
        Bridge::transportAttached(view, std::nullopt);
        // Set after registering and attaching: the switch takes effect on a view that is already
        // connected.
        qputenv("VASKEL_MAC_OWNER_INPUT_DISABLE", value);
        QCOMPARE(Bridge::isEnabled(), enabled);
        QCOMPARE(Bridge::report(view, u"edit"_s) > 0, enabled);
        // The variable belongs to the whole process and would carry over into the next row.
        qunsetenv("VASKEL_MAC_OWNER_INPUT_DISABLE");
        Bridge::unregisterView(view);
        // The view is attached, so an accepted edit is sent at once: one send when enabled, none
        // when disabled.
        QCOMPARE(sends, enabled ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(OwnerInputActivityBridgeTest)
#include "OwnerInputActivityBridgeTest.moc"
