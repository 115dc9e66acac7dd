// The outcome share: its preview text, the confirmation that any edit withdraws, what Copy
// writes and when the share is offered; the sheet as a user works it; and the run list that
// offers it, with the share's public address and language.
#include "Agents/OutcomeShare.h"
#include "Agents/IssueRunPresentation.h"

#include "GlassChrome/GlassButton.h"
#include "SharedUI/SharedIcon.h"
#include "SharedUI/VaskelWindowModalHost.h"

#include <BrivaneCore/BrandKit.h>

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

// A fixed address for drafts built directly, so their expected texts don't depend on the brand's
// own addresses.
const QString kURL = u"https://example.dev"_s;

// The first line of the English share, put together from the brand's display name so that a change
// of that name does not break the expected texts.
QString headline()
{
    return u"I completed and verified a run with "_s + QString(BrivaneCore::BrandKit::displayName) +
           u"."_s;
}

void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"outcome-share-"_s + name + u".png"_s));
}

/// A pasteboard that records what it is asked and takes a string only when told to.
struct RecordingPasteboard
{
    // One log for both functions, so a test can check their order as well as their number.
    QStringList calls;
    // Decides only the answer to a set; a clear is recorded either way.
    bool accepts = true;
    // The returned functions point back at this record, so it has to outlive whatever holds them.
    // The tests declare the board before the sheet for that reason.
    S3MacPasteboard pasteboard()
    {
        return {[this] { calls << u"clear"_s; },
                [this](const QString &text) {
                    // Recorded before the answer is given, so a refused text shows up in the log
                    // too.
                    calls << u"set "_s + text;
                    return accepts;
                }};
    }
};

// A state in which a succeeded run can be shared, unless the caller passes another capability.
// Rows start from it and change one thing at a time.
MacIssueRunPresentationState content(QList<MacIssueRunPresentationSnapshot::Run> runs,
                                     MacIssueRunPresentationSnapshot::Capability::Kind capability =
                                         MacIssueRunPresentationSnapshot::Capability::Kind::issueRunsV1)
{
    MacIssueRunPresentationState state;
    state.kind = MacIssueRunPresentationState::Kind::content;
    state.content.capability.kind = capability;
    state.content.runs = std::move(runs);
    return state;
}

} // namespace

// The slots share no fields, but they do share the process's clipboard, so those that read it
// first put a known text there.
class OutcomeShareTest : public QObject
{
    Q_OBJECT

private slots:
    void previewText_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("text");
        // Without a note, the headline and the address are one blank line apart; no empty section
        // is left between them.
        QTest::newRow("no note") << false << QString() << headline() + u"\n\n"_s + kURL;
        // A note of nothing but spaces, tabs and line breaks counts as no note.
        QTest::newRow("blank note") << false << u"  \n\t \n"_s << headline() + u"\n\n"_s + kURL;
        // The note's own outer line breaks are dropped and one blank line is put on each side, so
        // stray returns don't widen the gaps.
        QTest::newRow("note with blank lines around")
            << false << u"\nShipped the fix.\n"_s
            << headline() + u"\n\nShipped the fix.\n\n"_s + kURL;
        // Only the ends are trimmed: " a\n\n  b " becomes "a\n\n  b", with the inner blank line
        // and the two-space indent kept.
        QTest::newRow("inner text as typed")
            << false << u" a\n\n  b "_s << headline() + u"\n\na\n\n  b\n\n"_s + kURL;
        // The flag changes the headline's language; the blank line and the address stay the same.
        QTest::newRow("Chinese")
            << true << QString()
            << u"我使用"_s + QString(BrivaneCore::BrandKit::displayName) +
                   u"完成了一项工作，并通过了审核。\n\n"_s + kURL;
    }
    void previewText()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, note);
        S3MacOutcomeShare share(chinese, kURL);
        share.setPublicNote(note);
        QTEST(share.previewText(), "text");
    }

    // Walks one draft through confirming, editing and copying. A copy needs both the confirmation
    // and a true first argument, and either one alone is refused.
    void confirmationAndCopy()
    {
        RecordingPasteboard board;
        S3MacOutcomeShare share(false, kURL);
        QVERIFY(!share.copyReviewedText(true, board.pasteboard())); // not confirmed yet
        share.setReviewed(true);
        QVERIFY(share.isReviewed());
        QVERIFY(!share.copyReviewedText(false, board.pasteboard()));
        // Both refusals came before the clear, so whatever the user had on the clipboard would
        // still be there.
        QVERIFY(board.calls.isEmpty());
        // The confirmation holds for the exact text that was read, so even one added character
        // withdraws it.
        share.setPublicNote(u"x"_s); // an edit withdraws it
        QVERIFY(!share.isReviewed());
        // The reviewed text goes with the confirmation, so the old wording can't be fetched after
        // an edit.
        QCOMPARE(share.reviewedText(), std::nullopt);
        QVERIFY(!share.copyReviewedText(true, board.pasteboard()));
        QVERIFY(board.calls.isEmpty());
        share.setReviewed(true);
        QVERIFY(share.copyReviewedText(true, board.pasteboard()));
        // Clear comes first, then one set with exactly the preview, here the headline, "x" and the
        // address.
        QCOMPARE(board.calls, (QStringList{u"clear"_s, u"set "_s + share.previewText()}));
        board.accepts = false;
        // A pasteboard that refuses the text makes the copy report failure, although the draft is
        // confirmed.
        QVERIFY(!share.copyReviewedText(true, board.pasteboard()));
        // Taking the confirmation back by hand has the same effect as an edit.
        share.setReviewed(false);
        QCOMPARE(share.reviewedText(), std::nullopt);
    }

    void offered_data()
    {
        using Run = MacIssueRunPresentationSnapshot::Run;
        using Capability = MacIssueRunPresentationSnapshot::Capability::Kind;
        QTest::addColumn<MacIssueRunPresentationState>("state");
        QTest::addColumn<QString>("runID");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<bool>("offered");
        // r3 differs from r1 only in its capital letter, which shows that the state is compared
        // exactly.
        const QList<Run> runs{{u"r1"_s, u"succeeded"_s}, {u"r2"_s, u"failed"_s},
                              {u"r3"_s, u"Succeeded"_s}};
        QTest::newRow("succeeded") << content(runs) << u"r1"_s << false << true;
        // The same succeeded run as in the row above; the preview flag alone withholds the share.
        QTest::newRow("in preview") << content(runs) << u"r1"_s << true << false;
        QTest::newRow("failed run") << content(runs) << u"r2"_s << false << false;
        QTest::newRow("state in capitals") << content(runs) << u"r3"_s << false << false;
        QTest::newRow("unknown run") << content(runs) << u"r9"_s << false << false;
        // The run has succeeded here too, so the capability alone decides this row and the next.
        QTest::newRow("legacy capability") << content(runs, Capability::legacy) << u"r1"_s
                                           << false << false;
        QTest::newRow("unavailable capability")
            << content(runs, Capability::unavailable) << u"r1"_s << false << false;
        // The state keeps its runs and capability while only the kind changes, so a leftover
        // succeeded run must not be offered outside the content kind.
        for (const auto kind : {MacIssueRunPresentationState::Kind::loading,
                                MacIssueRunPresentationState::Kind::empty,
                                MacIssueRunPresentationState::Kind::failed,
                                MacIssueRunPresentationState::Kind::legacy}) {
            MacIssueRunPresentationState state = content(runs);
            state.kind = kind;
            // The kind's number goes into the name, so that a failing row can be told from the
            // others.
            QTest::addRow("presentation kind %d", int(kind)) << state << u"r1"_s << false << false;
        }
    }
    void offered()
    {
        QFETCH(MacIssueRunPresentationState, state);
        QFETCH(QString, runID);
        QFETCH(bool, preview);
        QTEST(S3MacOutcomeShare::isOffered(state, runID, preview), "offered");
    }

    /// The sheet on the real clipboard: confirm, edit (the confirmation goes), confirm again,
    /// copy exactly the preview.
    void sheetCopiesThePreview()
    {
        // A known text, so finding the preview there at the end proves that this copy wrote it.
        QGuiApplication::clipboard()->setText(u"before"_s);
        S3MacOutcomeShareSheet sheet(S3MacOutcomeShare(false, kURL));
        QSignalSpy closed(&sheet, &S3MacOutcomeShareSheet::closed);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QCOMPARE(sheet.width(), 480);
        // The parts are found by object name, so renaming one in the sheet breaks these lookups.
        // All four are checked for null before use.
        auto *copy = sheet.findChild<GlassButton *>(u"outcome-share-copy"_s);
        auto *review = sheet.findChild<QCheckBox *>(u"outcome-share-review"_s);
        auto *note = sheet.findChild<QPlainTextEdit *>(u"outcome-share-public-note"_s);
        auto *preview = sheet.findChild<QLabel *>(u"outcome-share-preview-text"_s);
        QVERIFY(copy && review && note && preview);
        QVERIFY(!copy->isEnabled());
        // Asked only once the sheet is on screen: a child of a hidden window reports itself as not
        // visible whatever its own setting.
        QVERIFY(!sheet.findChild<QLabel *>(u"outcome-share-error"_s)->isVisible());
        saveShot(&sheet, u"empty"_s);

        // A share without a note can be confirmed as well; the note is optional.
        review->click();
        QVERIFY(copy->isEnabled());
        note->setFocus();
        // Real key presses, so the edit travels through the editor's own change handling instead
        // of a direct call on the draft.
        QTest::keyClicks(note, u"Shipped"_s);
        // Typing must untick the box the user sees and disable Copy, not only reset the draft
        // behind them.
        QVERIFY(!review->isChecked());
        QVERIFY(!copy->isEnabled());
        QCOMPARE(preview->text(), headline() + u"\n\nShipped\n\n"_s + kURL);
        review->click();
        QVERIFY(copy->isEnabled());
        saveShot(&sheet, u"reviewed"_s);
        QTest::mouseClick(copy, Qt::LeftButton);
        // Checked without waiting: the sheet reports its closing once, during the click.
        QCOMPARE(closed.count(), 1);
        QCOMPARE(QGuiApplication::clipboard()->text(), preview->text());
    }

    // Two sheets in turn: one is confirmed and then cancelled, the other meets a pasteboard that
    // refuses the text.
    void sheetCancelAndFailure()
    {
        QGuiApplication::clipboard()->setText(u"before"_s);
        {
            S3MacOutcomeShareSheet sheet(S3MacOutcomeShare(true, kURL));
            QSignalSpy closed(&sheet, &S3MacOutcomeShareSheet::closed);
            sheet.show();
            QVERIFY(QTest::qWaitForWindowExposed(&sheet));
            // Confirmed before cancelling, so the unchanged clipboard below shows that a
            // confirmation alone copies nothing.
            sheet.findChild<QCheckBox *>(u"outcome-share-review"_s)->click();
            saveShot(&sheet, u"chinese"_s);
            QTest::mouseClick(sheet.findChild<GlassButton *>(u"outcome-share-cancel"_s),
                              Qt::LeftButton);
            QCOMPARE(closed.count(), 1);
            QCOMPARE(QGuiApplication::clipboard()->text(), u"before"_s);
        }
        RecordingPasteboard board;
        // Set before the sheet is used, so its one attempt to copy is refused.
        board.accepts = false;
        S3MacOutcomeShareSheet sheet(S3MacOutcomeShare(false, kURL), board.pasteboard());
        QSignalSpy closed(&sheet, &S3MacOutcomeShareSheet::closed);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        sheet.findChild<QCheckBox *>(u"outcome-share-review"_s)->click();
        QTest::mouseClick(sheet.findChild<GlassButton *>(u"outcome-share-copy"_s), Qt::LeftButton);
        // A failed copy must not close the sheet, or the user would lose the note and never see
        // the error.
        QCOMPARE(closed.count(), 0);
        QVERIFY(sheet.copyFailed());
        QVERIFY(sheet.findChild<QLabel *>(u"outcome-share-error"_s)->isVisible());
        QVERIFY(sheet.draft().isReviewed()); // the confirmation and the note are kept
        saveShot(&sheet, u"copy-failed"_s);
        // Escape still closes the sheet after a failure, and the count of 1 shows that it is the
        // first closing reported.
        QTest::keyClick(&sheet, Qt::Key_Escape);
        QCOMPARE(closed.count(), 1);
    }

    void publicAddress_data()
    {
        QTest::addColumn<RelayEndpoint>("endpoint");
        QTest::addColumn<QString>("url");
        const QString china = QString(BrivaneCore::BrandKit::marketingChinaURL);
        const QString global = QString(BrivaneCore::BrandKit::marketingGlobalURL);
        const QString chinaRelay = RelayEndpoint::china().baseURLText();
        QTest::newRow("China relay") << RelayEndpoint::china() << china;
        QTest::newRow("global relay") << RelayEndpoint::global() << global;
        // The path added to the relay's address makes the text differ while the host stays the
        // same, so the match has to be on the host.
        QTest::newRow("custom on the China relay's host, with a path")
            << RelayEndpoint::customURL(chinaRelay + u"/api/"_s) << china;
        // A custom relay on another host gets the global address.
        QTest::newRow("custom elsewhere")
            << RelayEndpoint::customURL(u"https://relay.example.org"_s) << global;
    }
    void publicAddress()
    {
        QFETCH(RelayEndpoint, endpoint);
        // Checked twice against the same column, here and in the draft below, so the draft can't
        // take its address from elsewhere.
        QTEST(MacIssueRunPresentationView::publicURL(endpoint), "url");
        const auto draft = MacIssueRunPresentationView::outcomeShareDraft(
            content({{u"r1"_s, u"succeeded"_s}}), u"r1"_s, endpoint, false);
        QVERIFY(draft);
        QTEST(draft->publicURL(), "url");
        // A new draft starts with an empty note and unconfirmed, so nothing can be copied until
        // the user confirms it.
        QCOMPARE(draft->publicNote(), QString());
        QCOMPARE(draft->reviewedText(), std::nullopt);
        // "approved" is not enough: no draft is made for a run in that state.
        QVERIFY(!MacIssueRunPresentationView::outcomeShareDraft(content({{u"r1"_s, u"approved"_s}}),
                                                                u"r1"_s, endpoint, false));
    }

    // The rows fix the order of precedence: the override if there is one, otherwise the chosen
    // language, and the system's preferred list only when the result is System.
    void shareLanguage_data()
    {
        QTest::addColumn<std::optional<AppLanguage>>("override");
        QTest::addColumn<AppLanguage>("selected");
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<bool>("chinese");
        const QStringList zh{u"zh-Hans-CN"_s, u"en"_s};
        const QStringList en{u"en-GB"_s};
        // A chosen language wins over the system's list.
        QTest::newRow("English chosen, system Chinese")
            << std::optional<AppLanguage>() << AppLanguage::English << zh << false;
        QTest::newRow("system, Chinese preferred")
            << std::optional<AppLanguage>() << AppLanguage::System << zh << true;
        QTest::newRow("system, English preferred")
            << std::optional<AppLanguage>() << AppLanguage::System << en << false;
        QTest::newRow("Chinese chosen")
            << std::optional<AppLanguage>() << AppLanguage::ChineseSimplified << en << true;
        QTest::newRow("override Chinese over English")
            << std::optional(AppLanguage::ChineseSimplified) << AppLanguage::English << en << true;
        QTest::newRow("override English over Chinese")
            << std::optional(AppLanguage::English) << AppLanguage::ChineseSimplified << zh << false;
        // An override of System is not the same as no override: it sets aside the chosen English
        // and goes to the preferred list, which is led by Chinese.
        QTest::newRow("override system, Chinese preferred")
            << std::optional(AppLanguage::System) << AppLanguage::English << zh << true;
    }
    void shareLanguage()
    {
        // "override" has a special meaning only in certain places, such as after a member
        // function's declarator, so it is a valid variable name here.
        QFETCH(std::optional<AppLanguage>, override);
        QFETCH(AppLanguage, selected);
        QFETCH(QStringList, preferred);
        QTEST(MacIssueRunPresentationView::isChineseShareCopy(override, selected, preferred),
              "chinese");
    }

    /// The run list offers the share on the run that succeeded only; its button opens the
    /// sheet over the window, whose Copy puts exactly the preview on the clipboard and closes
    /// it; a new state closes an open sheet.
    void theRunListOpensTheSheet()
    {
        QGuiApplication::clipboard()->setText(u"before"_s);
        QWidget root;
        root.resize(760, 640);
        VaskelWindowModalStore::install(&root);
        auto *layout = new QVBoxLayout(&root);
        MacIssueRunPresentationView::Environment environment;
        // Language and relay come from these fixed functions, so the result does not depend on the
        // settings of the machine running the test.
        environment.selectedLanguage = [] { return AppLanguage::English; };
        environment.preferredLanguages = [] { return QStringList{u"en"_s}; };
        environment.endpoint = [] { return RelayEndpoint::global(); };
        // One succeeded run among three, so a button on any other row would show in the count.
        auto *view = new MacIssueRunPresentationView(content({{u"run-1"_s, u"succeeded"_s},
                                                              {u"run-2"_s, u"approved"_s},
                                                              {u"run-3"_s, u"failed"_s}}),
                                                     environment);
        layout->addWidget(view);
        layout->addStretch();
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        // Searches again on each call, because a new state can replace the rows and their buttons.
        const auto shareButtons = [&] {
            return view->findChildren<GlassButton *>(u"issue-run-share-outcome"_s);
        };
        QCOMPARE(shareButtons().size(), 1);
        GlassButton *share = shareButtons().first();
        // The row carries the run's id in its object name, which ties the single button to run-1.
        QCOMPARE(share->parentWidget()->objectName(), u"issue-run-row-run-1"_s);
        QCOMPARE(share->text(), u"Preview outcome share"_s);
        QCOMPARE(share->symbol(), u"doc.on.doc"_s);
        QVERIFY(SharedIcon::contains(share->symbol()));
        saveShot(&root, u"run-list"_s);

        QTest::mouseClick(share, Qt::LeftButton);
        // The sheet may appear after the click returns, so it is waited for.
        QTRY_VERIFY(root.findChild<S3MacOutcomeShareSheet *>());
        auto *sheet = root.findChild<S3MacOutcomeShareSheet *>();
        QVERIFY(view->shareDraft());
        // Equal ids show that the sheet works on the very share the view is holding.
        QCOMPARE(sheet->draft().id(), view->shareDraft()->id());
        QCOMPARE(sheet->draft().publicURL(), QString(BrivaneCore::BrandKit::marketingGlobalURL));
        QVERIFY(!sheet->draft().chinese());
        QTRY_VERIFY(sheet->isVisible());
        sheet->findChild<QCheckBox *>(u"outcome-share-review"_s)->click();
        saveShot(&root, u"opened-from-run-list"_s);
        // Read before the copy, because the sheet is gone afterwards. The text is needed again for
        // the clipboard checks down to the end.
        const QString preview = sheet->findChild<QLabel *>(u"outcome-share-preview-text"_s)->text();
        QTest::mouseClick(sheet->findChild<GlassButton *>(u"outcome-share-copy"_s), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), preview);
        QCOMPARE(preview,
                 headline() + u"\n\n"_s + QString(BrivaneCore::BrandKit::marketingGlobalURL));
        QTRY_VERIFY(!root.findChild<S3MacOutcomeShareSheet *>());
        // The view lets go of its draft along with the sheet; one left behind would look like an
        // open share.
        QVERIFY(!view->shareDraft());

        // Each press makes a new share; a new state takes the open sheet away.
        QTest::mouseClick(shareButtons().first(), Qt::LeftButton);
        QTRY_VERIFY(root.findChild<S3MacOutcomeShareSheet *>());
        // run-1 itself turns to failed, so both the open sheet and the button that led to it must
        // go.
        view->setState(content({{u"run-1"_s, u"failed"_s}}));
        QTRY_VERIFY(!root.findChild<S3MacOutcomeShareSheet *>());
        QVERIFY(!view->shareDraft());
        QVERIFY(shareButtons().isEmpty());
        // Still the text of the first copy: being closed by a new state writes nothing.
        QCOMPARE(QGuiApplication::clipboard()->text(), preview);

        // The view's own language override gives the Chinese button and copy.
        view->setState(content({{u"run-1"_s, u"succeeded"_s}}));
        // The environment still says English, so Chinese text below can only come from the
        // override.
        view->setLanguageOverride(AppLanguage::ChineseSimplified);
        QCOMPARE(shareButtons().first()->text(), u"预览分享内容"_s);
        QTest::mouseClick(shareButtons().first(), Qt::LeftButton);
        QTRY_VERIFY(view->shareDraft());
        QVERIFY(view->shareDraft()->chinese());
        QTest::keyClick(root.findChild<S3MacOutcomeShareSheet *>(), Qt::Key_Escape);
        QTRY_VERIFY(!view->shareDraft());
        // The Chinese sheet was left with Escape, so the clipboard still holds the English text
        // copied earlier.
        QCOMPARE(QGuiApplication::clipboard()->text(), preview);
    }
};

QTEST_MAIN(OutcomeShareTest)
#include "OutcomeShareTest.moc"
