/*
 * Checks how the prompt an agent is still waiting on is found from markers in its terminal text.
 * The helpers build markers with base64 fields, and the tests join them in various orders and pass
 * the text to AwaitingDetector::detect(). An awaiting marker stays open until a later resolved
 * marker names its id, and a needs-you signal until a later done. The last open awaiting marker
 * wins, and signals count only when none is open. The thread test must stay the first slot, as it
 * needs a detector nobody has used yet.
 */
#include <TerminalViewerCore/AwaitingDetector.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace TerminalViewerCore;

namespace {

// Takes raw bytes, so a test can encode text that is not valid UTF-8 or not valid JSON. The
// overload for QString goes through UTF-8 and cannot produce the former.
QString b64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QString b64(const QString &text)
{
    return b64(text.toUtf8());
}

QString optionsField(const QStringList &options)
{
    return b64(QJsonDocument(QJsonArray::fromStringList(options)).toJson(QJsonDocument::Compact));
}

// Takes the options already encoded, so broken ones can be passed. The arg() with several
// arguments fills all places in one pass, so a percent sign in an inserted value is not expanded
// again.
QString awaitingRaw(const QString &id, const QString &question, const QString &optionsB64,
                    const QString &style)
{
    return u"<<<PLIMSOR-AWAITING id=%1 question_b64=%2 options_b64=%3 style=%4>>>"_s.arg(
        id, b64(question), optionsB64, style);
}

QString awaiting(const QString &id, const QString &question = u"Proceed?"_s,
                 const QStringList &options = {u"1: Yes"_s, u"2: No"_s},
                 const QString &style = u"numbered"_s)
{
    return awaitingRaw(id, question, optionsField(options), style);
}

QString resolved(const QString &id)
{
    return u"<<<PLIMSOR-RESOLVED id=%1>>>"_s.arg(id);
}

// The reason is passed already encoded, unlike the question of awaiting(), so that an undecodable
// one can be tested.
QString needsYou(const QString &id, const QString &kind = u"approval"_s,
                 const QString &reasonB64 = b64(u"merge the branch"_s))
{
    return u"<<<CREW-SIGNAL state=needs-you kind=%1 reason_b64=%2 id=%3>>>"_s.arg(kind, reasonB64,
                                                                                  id);
}

QString done(const QString &id)
{
    return u"<<<CREW-SIGNAL state=done id=%1>>>"_s.arg(id);
}

} // namespace

Q_DECLARE_METATYPE(std::optional<TerminalViewerCore::AwaitingPrompt>)

class AwaitingDetectorTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slots in the order of their declaration, so a slot placed above this one
    // would use the detector first and leave the race on first use untested.
    void patternsAreSafeOnFirstUseFromSeveralThreads()
    {
        // Runs before any other test touches the detector.
        const QString text = u"output\n"_s + awaiting(u"Q7"_s) + u"\n> "_s;
        // The vector has its full size before the threads start and never grows, so the references
        // stay valid. Each thread writes only its own element and needs no lock.
        std::vector<std::optional<AwaitingPrompt>> results(8);
        std::vector<std::thread> threads;
        for (auto &result : results)
            threads.emplace_back([&text, &result] {
                for (int i = 0; i < 50; ++i)
                    result = AwaitingDetector::detect(text);
            });
        // All threads are joined before the first check. QVERIFY returns from the function on
        // failure, and destroying a thread that is still joinable ends the program.
        for (auto &thread : threads)
            thread.join();
        for (const auto &result : results) {
            QVERIFY(result);
            QCOMPARE(result->id, u"q7"_s);
        }
    }

    // The choices column says whether the style offers options to pick from: the free text prompt
    // and the two signal styles do not.
    void selectionStyles_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("style");
        QTest::addColumn<bool>("choices");
        using S = ApprovalSelectionStyle;
        QTest::newRow("numbered") << u"numbered"_s << int(S::Numbered) << true;
        QTest::newRow("yes or no") << u"yes-no"_s << int(S::YesNo) << true;
        QTest::newRow("menu arrow") << u"menu-arrow"_s << int(S::MenuArrow) << true;
        QTest::newRow("free text prompt")
            << u"free-text-prompt"_s << int(S::FreeTextPrompt) << false;
        QTest::newRow("free text options")
            << u"free-text-options"_s << int(S::FreeTextOptions) << true;
        QTest::newRow("crew signal") << u"crew-signal"_s << int(S::CrewSignal) << false;
        QTest::newRow("attention") << u"attention"_s << int(S::Attention) << false;
    }

    void selectionStyles()
    {
        QFETCH(QString, raw);
        QFETCH(int, style);
        QFETCH(bool, choices);
        const auto parsed = approvalSelectionStyleFromRaw(raw);
        QVERIFY(parsed);
        QCOMPARE(int(*parsed), style);
        QCOMPARE(rawValue(*parsed), raw);
        QCOMPARE(hasChoices(*parsed), choices);
    }

    // Style texts must match exactly: case is not folded, spaces are not trimmed, and an
    // underscore does not stand for the hyphen.
    void unknownStyleTexts_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::newRow("other word") << u"radio"_s;
        QTest::newRow("upper case") << u"Numbered"_s;
        QTest::newRow("padded") << u" yes-no"_s;
        QTest::newRow("underscore form") << u"yes_no"_s;
        QTest::newRow("empty") << QString();
    }

    void unknownStyleTexts()
    {
        QFETCH(QString, raw);
        QVERIFY(!approvalSelectionStyleFromRaw(raw));
    }

    // The marker is found in the middle of a line, and its id comes back in lower case.
    void awaitingMarkerGivesItsPrompt()
    {
        const QString text = u"Running tool…\n  "_s +
                             awaiting(u"Ask-1"_s, u"Allow edit to main.cpp?"_s,
                                      {u"1: Yes"_s, u"Yes, always"_s, u": Always allow"_s, u"y:"_s,
                                       u"a: b: c"_s, u" \tk :\t keep "_s},
                                      u"yes-no"_s) +
                             u" trailing\n❯ "_s;
        const auto prompt = AwaitingDetector::detect(text);
        QVERIFY(prompt);
        // The number is the position from 1, not the key. Each text splits at its first colon and
        // both sides are trimmed, so "a: b: c" gives label "b: c" and value "a". Without a colon
        // the text is both label and value. An empty key takes the position, so ": Always allow"
        // gives "3", and an empty label takes the key, so "y:" gives "y" twice.
        const QList<ApprovalOption> options{
            {1, u"Yes"_s, u"1"_s},          {2, u"Yes, always"_s, u"Yes, always"_s},
            {3, u"Always allow"_s, u"3"_s}, {4, u"y"_s, u"y"_s},
            {5, u"b: c"_s, u"a"_s},         {6, u"keep"_s, u"k"_s}};
        QCOMPARE(*prompt, (AwaitingPrompt{u"ask-1"_s, u"Allow edit to main.cpp?"_s, options,
                                          ApprovalSelectionStyle::YesNo, std::nullopt}));
    }

    void openPrompt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("id"); // empty: no prompt

        // A menu drawn on the screen is not enough; only markers count.
        QTest::newRow("no marker, menu on screen")
            << u"Do you want to proceed?\n❯ 1. Yes\n  2. No\n(y/n)"_s << QString();
        // Ids are compared without regard to case. A resolved marker works only on what stands
        // before it, as the next row shows.
        QTest::newRow("resolved later, other case")
            << awaiting(u"Ask-1"_s) + u"\n"_s + resolved(u"ask-1"_s) << QString();
        QTest::newRow("resolved before")
            << resolved(u"ask-1"_s) + u"\n"_s + awaiting(u"Ask-1"_s) << u"ask-1"_s;
        QTest::newRow("resolved for another id") << awaiting(u"a"_s) + resolved(u"b"_s) << u"a"_s;
        QTest::newRow("two open: the later wins")
            << awaiting(u"first"_s) + u"\n"_s + awaiting(u"second"_s) << u"second"_s;
        // Settling the later prompt brings back the earlier one, which nothing has resolved.
        QTest::newRow("later settled: the earlier is open")
            << awaiting(u"first"_s) + awaiting(u"second"_s) + resolved(u"second"_s) << u"first"_s;
        // A marker that cannot be read is skipped as if it were not there, so it does not hide an
        // earlier one that is still open. The rows below break one field at a time.
        QTest::newRow("later has an unknown style")
            << awaiting(u"first"_s) + u"\n"_s + awaiting(u"second"_s, u"q"_s, {}, u"radio"_s)
            << u"first"_s;
        // One entry that is no string spoils the whole marker; the "Yes" beside it is not kept.
        QTest::newRow("later has options holding a number")
            << awaiting(u"first"_s) + u"\n"_s +
                   awaitingRaw(u"second"_s, u"q"_s, b64(QByteArray("[\"Yes\",2]")), u"numbered"_s)
            << u"first"_s;
        QTest::newRow("options not an array")
            << awaitingRaw(u"x"_s, u"q"_s, b64(QByteArray("{\"a\":\"b\"}")), u"numbered"_s)
            << QString();
        QTest::newRow("options not JSON")
            << awaitingRaw(u"x"_s, u"q"_s, b64(QByteArray("Yes, No")), u"numbered"_s) << QString();
        QTest::newRow("options not base64 padded")
            << awaitingRaw(u"x"_s, u"q"_s, u"WyJZZXMiXQ"_s, u"numbered"_s) << QString();
        // The space after \xfe is needed: a hex escape takes in all hex digits that follow, and
        // "bad" consists of them.
        QTest::newRow("question not UTF-8")
            << u"<<<PLIMSOR-AWAITING id=x question_b64=%1 options_b64=%2 style=numbered>>>"_s.arg(
                   b64(QByteArray("\xff\xfe bad")), optionsField({u"Yes"_s}))
            << QString();
        QTest::newRow("question with padding inside")
            << u"<<<PLIMSOR-AWAITING id=x question_b64=YQ==YQ== options_b64=%1 style=numbered>>>"_s
                   .arg(optionsField({u"Yes"_s}))
            << QString();
        // Fields must stand on one line with a single space between them, so this row and the next
        // one find no marker.
        QTest::newRow("marker broken by a line break")
            << awaiting(u"x"_s).replace(u" options_b64"_s, u"\noptions_b64"_s) << QString();
        QTest::newRow("two spaces between fields")
            << awaiting(u"x"_s).replace(u" style="_s, u"  style="_s) << QString();
        QTest::newRow("awaiting wins over a later crew signal")
            << awaiting(u"ask"_s) + u"\n"_s + needsYou(u"sig"_s) << u"ask"_s;
        QTest::newRow("settled awaiting leaves the crew signal")
            << needsYou(u"Sig"_s) + awaiting(u"ask"_s) + resolved(u"ask"_s) << u"sig"_s;
        // A done signal settles whatever its id, unlike a resolved marker, which must name the
        // prompt. Order still counts: only a done after the needs-you has this effect.
        QTest::newRow("done with another id settles")
            << needsYou(u"sig"_s) + u"\n"_s + done(u"other"_s) << QString();
        QTest::newRow("done before does not settle")
            << done(u"sig"_s) + u"\n"_s + needsYou(u"sig"_s) << u"sig"_s;
        QTest::newRow("later needs-you after done")
            << needsYou(u"a"_s) + done(u"a"_s) + needsYou(u"b"_s) << u"b"_s;
        QTest::newRow("several markers on one line")
            << u"x "_s + awaiting(u"a"_s) + awaiting(u"b"_s) + resolved(u"b"_s) + u" y"_s << u"a"_s;
    }

    void openPrompt()
    {
        QFETCH(QString, text);
        QFETCH(QString, id);
        const auto prompt = AwaitingDetector::detect(text);
        // No prompt is expected here. If one turns up, the failure message gives its id.
        if (id.isEmpty()) {
            QVERIFY2(!prompt, qPrintable(prompt ? prompt->id : QString()));
            return;
        }
        QVERIFY(prompt);
        QCOMPARE(prompt->id, id);
    }

    // An empty array is valid and gives a prompt without options. Options that are no array drop
    // the marker altogether.
    void emptyOptionArrayGivesNoOptions()
    {
        const auto prompt = AwaitingDetector::detect(
            awaiting(u"free"_s, u"What next?"_s, {}, u"free-text-prompt"_s));
        QVERIFY(prompt);
        QVERIFY(prompt->options.isEmpty());
        QCOMPARE(prompt->selectionStyle, ApprovalSelectionStyle::FreeTextPrompt);
    }

    // An awaiting marker may use the style of a signal. The style is kept, but crewSignalKind
    // stays unset, since the marker carries no kind.
    void awaitingStylesOfSignalsKeepNoKind_data()
    {
        QTest::addColumn<QString>("style");
        QTest::newRow("attention") << u"attention"_s;
        QTest::newRow("crew signal") << u"crew-signal"_s;
    }

    void awaitingStylesOfSignalsKeepNoKind()
    {
        QFETCH(QString, style);
        const auto prompt = AwaitingDetector::detect(awaiting(u"a"_s, u"Look"_s, {}, style));
        QVERIFY(prompt);
        QCOMPARE(rawValue(prompt->selectionStyle), style);
        QCOMPARE(prompt->crewSignalKind, std::nullopt);
    }

    // Signals are read more leniently than awaiting markers. An unknown kind becomes "question",
    // and a reason that does not decode gives an empty question, where a bad question in an
    // awaiting marker would lose the prompt.
    void crewSignalPrompt_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reasonB64");
        QTest::addColumn<QString>("expectedKind");
        QTest::addColumn<QString>("expectedQuestion");
        QTest::newRow("approval") << u"approval"_s << b64(u"ship it?"_s) << u"approval"_s
                                  << u"ship it?"_s;
        QTest::newRow("go-ahead") << u"go-ahead"_s << b64(u"go"_s) << u"go-ahead"_s << u"go"_s;
        QTest::newRow("review") << u"review"_s << b64(u"PR 4"_s) << u"review"_s << u"PR 4"_s;
        QTest::newRow("unknown kind becomes question")
            << u"blocker"_s << b64(u"stuck"_s) << u"question"_s << u"stuck"_s;
        QTest::newRow("empty reason") << u"question"_s << QString() << u"question"_s << QString();
        QTest::newRow("undecodable reason") << u"review"_s << u"abc"_s << u"review"_s << QString();
    }

    void crewSignalPrompt()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reasonB64);
        QFETCH(QString, expectedKind);
        QFETCH(QString, expectedQuestion);
        const auto prompt =
            AwaitingDetector::detect(u"log\n"_s + needsYou(u"Crew-9"_s, kind, reasonB64));
        QVERIFY(prompt);
        QCOMPARE(*prompt, (AwaitingPrompt{u"crew-9"_s,
                                          expectedQuestion,
                                          {},
                                          ApprovalSelectionStyle::CrewSignal,
                                          expectedKind}));
        QVERIFY(prompt->question.isEmpty() == expectedQuestion.isEmpty());
    }

    // The copy is reset to base before each change, so exactly one field differs in each
    // comparison.
    void promptsCompareEveryField()
    {
        const AwaitingPrompt base{u"a"_s,
                                  u"q"_s,
                                  {{1, u"Yes"_s, u"1"_s}},
                                  ApprovalSelectionStyle::Numbered,
                                  std::nullopt};
        auto other = base;
        QCOMPARE(other, base);
        // The list is shared between the copies until this write detaches it, so base keeps its
        // "1".
        other.options[0].value = u"y"_s;
        QVERIFY(other != base);
        other = base;
        other.crewSignalKind = u"question"_s;
        QVERIFY(other != base);
        other = base;
        other.selectionStyle = ApprovalSelectionStyle::MenuArrow;
        QVERIFY(other != base);
    }
};

// A QCoreApplication is all these tests get, so they run without a display.
QTEST_GUILESS_MAIN(AwaitingDetectorTest)

#include "AwaitingDetectorTest.moc"
