/*
 * Tests what the terminal canvas shows when a terminal is closed or a mirror detached, along with
 * the error chip and the status of an attachment transfer. Message, symbol and percentage choices
 * are checked as plain functions over tables of rows; the widgets are then driven with real clicks
 * and setter calls. The transfer status gets the longest run: the test moves a real
 * TerminalViewerModel through its phases while a controllable lifecycle gate stops and restarts
 * the spinner. Expected wording comes from the same LanguageManager lookup the widgets are
 * compared with, so no display language is hard-coded.
 */
#include "Terminal/AttachmentTransferStatus.h"
#include "Terminal/TerminalEmptyStates.h"
#include "Terminal/TerminalErrorChip.h"

#include "App/AppLifecycleGate.h"
#include "GlassChrome/GlassButton.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"
#include "Terminal/TerminalViewerModel.h"

#include <ControlPlaneCore/ControlPlaneClient.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using Transfer = TerminalViewerModel::AttachmentTransfer;
using Phase = Transfer::Phase;

// Test columns store their values through Qt's meta-type system, and the macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Returns at once when no artifact folder is configured. A failed save marks the running test as
// failed but does not stop it, because QVERIFY returns from this helper alone.
void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + u".png"_s)));
}

QString text(const char *key)
{
    return LanguageManager::localized(key);
}

/// A dark terminal-like area the chips sit on.
struct Area
{
    Area()
    {
        widget.setAutoFillBackground(true);
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Window, QColor(20, 20, 24));
        widget.setPalette(palette);
        widget.resize(560, 200);
        widget.show();
    }
    QWidget widget;
};

/// A model with nothing behind it: only its attachment record is driven.
struct LoneModel
{
    LoneModel()
        : model(ControlPlaneCore::ControlPlaneClient(dir.filePath(u"none.sock"_s), std::nullopt,
                                                     1s),
                &session)
    {
    }
    QTemporaryDir dir;
    QNetworkAccessManager session;
    TerminalViewerModel model;
};

/// A lifecycle gate whose answer the test sets.
struct Lifecycle
{
    bool foreground = true;
    AppLifecycleGate gate{AppLifecycleGate::Host{
        [this] {
            return foreground ? AppLifecycleGate::ApplicationState::Active
                              : AppLifecycleGate::ApplicationState::Hidden;
        },
        [this] {
            // The object's own address serves as the identity of the one window reported; nothing
            // here reads through it.
            return QList<AppLifecycleGate::WindowFacts>{
                {reinterpret_cast<const void *>(this), false, true, false, true}};
        }}};
    // The flag changes first because the gate asks its callbacks for the state: notified the other
    // way round, it could read the old answer.
    void set(bool value)
    {
        foreground = value;
        gate.handle(AppLifecycleGate::Notice::ApplicationStateChanged);
    }
};

} // namespace

class TerminalCanvasStatesTest : public QObject
{
    Q_OBJECT

private slots:
    void theClosedTerminalOffersANewOne();
    void theDetachedMirrorMirrorsAgain();
    void theErrorChipPicksItsMessage_data();
    void theErrorChipPicksItsMessage();
    void aClickOnTheErrorChipClearsIt();
    void theTransferStatusNamesEachPhase_data();
    void theTransferStatusNamesEachPhase();
    void theTransferStatusFollowsTheModel();
    void everySymbolTheChipsDrawExists();
};

void TerminalCanvasStatesTest::theClosedTerminalOffersANewOne()
{
    // Counts calls to the open action, so the checks below show both that a click arrives and that
    // a blocked one does not.
    int opened = 0;
    ClosedTerminalEmptyState state(false, std::nullopt, [&opened] { ++opened; });
    state.resize(420, 260);
    state.show();
    QCOMPARE(state.objectName(), u"terminal-closed-empty-state"_s);
    QCOMPARE(state.content().title, text("terminal.closed.title"));
    QCOMPARE(state.content().message, text("terminal.closed.message"));
    QVERIFY(state.primaryButton());
    QCOMPARE(state.primaryButton()->text(), text("macos.crew_control_view.new_terminal"));
    QTRY_VERIFY(state.primaryButton()->isVisible());
    saveScreenshot(&state, u"canvas-closed-terminal"_s);
    QTest::mouseClick(state.primaryButton(), Qt::LeftButton);
    QCOMPARE(opened, 1);

    // Opening: the whole view takes no clicks.
    state.setInputs(true, std::nullopt);
    QVERIFY(!state.isEnabled());
    QTest::mouseClick(state.primaryButton(), Qt::LeftButton);
    QCOMPARE(opened, 1);
    saveScreenshot(&state, u"canvas-closed-terminal-opening"_s);

    // A failure says why, and the button works again.
    state.setInputs(false, u"spawn failed: no tmux server"_s);
    QVERIFY(state.isEnabled());
    QCOMPARE(state.content().message, u"spawn failed: no tmux server"_s);
    // content() holds the data given to the view, while this looks for a visible label carrying
    // the text, so it proves the reason is on screen. It is a function so that the waiting check
    // can search the labels again.
    const auto reasonShown = [&state] {
        for (QLabel *label : state.findChildren<QLabel *>())
            if (label->isVisible() && label->text() == u"spawn failed: no tmux server"_s)
                return true;
        return false;
    };
    QTRY_VERIFY(reasonShown());
    // The button is asked for again rather than kept from before setInputs, so the test does not
    // rely on the view reusing the same one.
    QTRY_VERIFY(state.primaryButton()->isVisible());
    saveScreenshot(&state, u"canvas-closed-terminal-error"_s);
    QTest::mouseClick(state.primaryButton(), Qt::LeftButton);
    QCOMPARE(opened, 2);
}

// The action is counted as for the closed terminal. The icon name is checked as well, and the last
// test makes sure that icon exists.
void TerminalCanvasStatesTest::theDetachedMirrorMirrorsAgain()
{
    int mirrored = 0;
    DetachedMirrorEmptyState state([&mirrored] { ++mirrored; });
    state.resize(420, 260);
    state.show();
    QCOMPARE(state.objectName(), u"terminal-mirror-empty-state"_s);
    QCOMPARE(state.content().icon, u"terminal"_s);
    QCOMPARE(state.content().title, text("terminal.mirror.detached.title"));
    QCOMPARE(state.content().message, text("terminal.mirror.detached.message"));
    QVERIFY(state.primaryButton());
    QCOMPARE(state.primaryButton()->text(), text("terminal.mirror.resume"));
    QTRY_VERIFY(state.primaryButton()->isVisible());
    saveScreenshot(&state, u"canvas-detached-mirror"_s);
    QTest::mouseClick(state.primaryButton(), Qt::LeftButton);
    QCOMPARE(mirrored, 1);
}

// The image error comes before the composer's. Outside terminal mode, or while a transfer shows,
// there is no message at all, even with both errors set.
void TerminalCanvasStatesTest::theErrorChipPicksItsMessage_data()
{
    QTest::addColumn<bool>("terminalMode");
    QTest::addColumn<bool>("transfer");
    QTest::addColumn<std::optional<QString>>("image");
    QTest::addColumn<std::optional<QString>>("composer");
    QTest::addColumn<std::optional<QString>>("shown");
    const std::optional<QString> none;
    const std::optional<QString> image(u"image too large"_s);
    const std::optional<QString> composer(u"not sent"_s);
    QTest::newRow("terminal, image error first") << true << false << image << composer << image;
    QTest::newRow("terminal, composer error") << true << false << none << composer << composer;
    // The optional holds a value here, but an empty string counts as no error, so the composer's
    // message is used instead of a blank chip.
    QTest::newRow("terminal, empty image error") << true << false << std::optional(QString())
                                                 << composer << composer;
    QTest::newRow("terminal, nothing") << true << false << none << none << none;
    QTest::newRow("terminal, a transfer shows") << true << true << image << composer << none;
    QTest::newRow("chat mode") << false << false << image << composer << none;
    QTest::newRow("chat mode and a transfer") << false << true << none << composer << none;
}

void TerminalCanvasStatesTest::theErrorChipPicksItsMessage()
{
    QFETCH(bool, terminalMode);
    QFETCH(bool, transfer);
    QFETCH(std::optional<QString>, image);
    QFETCH(std::optional<QString>, composer);
    QFETCH(std::optional<QString>, shown);
    QCOMPARE(TerminalErrorChip::messageFor(terminalMode, transfer, image, composer), shown);
}

void TerminalCanvasStatesTest::aClickOnTheErrorChipClearsIt()
{
    Area area;
    int cleared = 0;
    auto *chip = new TerminalErrorChip([&cleared] { ++cleared; }, &area.widget);
    QVERIFY(!chip->isVisible());
    QCOMPARE(chip->message(), QString());
    // Long enough to need more than two lines at the area's 560 width, which is what makes the cut
    // observable.
    const QString longText = u"The file is 4.0 MB, over the 3.0 MB upload limit. Pick a smaller "
                             u"file or send it another way; nothing was uploaded, and the pane still waits for "
                             u"its input as it did before the drop."_s;
    chip->setMessage(longText);
    QTRY_VERIFY(chip->isVisible());
    // message() keeps the full text; the shortening applies to the label alone.
    QCOMPARE(chip->message(), longText);
    // At most two lines, the second cut.
    QCOMPARE(chip->label()->text().count(u'\n'), 1);
    QVERIFY(chip->label()->text().endsWith(u"\u2026"_s));
    // Centred, 16 points above the bottom, inside the area.
    QCOMPARE(chip->geometry().bottom() + 1, area.widget.height() - TerminalErrorChip::kBottomGap);
    QVERIFY(std::abs(chip->geometry().center().x() - area.widget.width() / 2) <= 1);
    // Leaves at least 16 points on either side of a centred chip: 560 - 32 = 528 at most.
    QVERIFY(chip->width() <= area.widget.width() - 32);
    saveScreenshot(&area.widget, u"terminal-error-chip"_s);
    // It follows its area's size.
    area.widget.resize(420, 160);
    QTRY_COMPARE(chip->geometry().bottom() + 1, 160 - TerminalErrorChip::kBottomGap);

    QTest::mouseClick(chip, Qt::LeftButton);
    // The click reports through the callback. The owner is the one who clears the message, which
    // the test does itself in the next step.
    QCOMPARE(cleared, 1);
    chip->setMessage(std::nullopt);
    QVERIFY(!chip->isVisible());
}

void TerminalCanvasStatesTest::theTransferStatusNamesEachPhase_data()
{
    QTest::addColumn<int>("phase");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<std::optional<double>>("fraction");
    QTest::addColumn<std::optional<QString>>("composerError");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("symbol");
    const QString name = u"notes.txt"_s;
    const std::optional<QString> none;
    // Puts the file name into the translated pattern. It must be the same name the test slot gives
    // its transfer, or no row would match.
    const auto named = [&name](const char *key) { return text(key).arg(name); };
    // The fraction of 0.5 and the remote flag are both ignored while preparing: there is no
    // percentage, and the wording is the one for a local copy.
    QTest::newRow("preparing") << int(Phase::Preparing) << true << std::optional(0.5) << none
                               << named("macos.local_upload.copying_named")
                               << u"arrow.clockwise"_s;
    QTest::newRow("copying here, no fraction")
        << int(Phase::Copying) << false << std::optional<double>() << none
        << named("macos.local_upload.copying_named") << u"arrow.clockwise"_s;
    // Rounding would give 43%. Cutting gives 42%, and in the next row 0.999 stays at 99%, so 100%
    // is not announced before the copy is complete.
    QTest::newRow("copying here, cut toward zero")
        << int(Phase::Copying) << false << std::optional(0.429) << none
        << named("macos.local_upload.copying_named") + u" 42%"_s << u"arrow.clockwise"_s;
    QTest::newRow("uploading to another machine")
        << int(Phase::Copying) << true << std::optional(0.999) << none
        << named("macos.local_upload.uploading_named") + u" 99%"_s << u"arrow.clockwise"_s;
    QTest::newRow("staged") << int(Phase::Staged) << false << std::optional<double>() << none
                            << text("ceo.status.draft") + u": "_s + name << u"paperclip"_s;
    // A complete fraction adds no "100%"; the check mark and the wording say it already.
    QTest::newRow("attached") << int(Phase::Attached) << false << std::optional(1.0) << none
                              << named("macos.local_upload.attached_named")
                              << u"checkmark.circle.fill"_s;
    // The composer's reason replaces the whole text, file name included. The generic failure
    // wording is used when there is none.
    QTest::newRow("failed with the composer's reason")
        << int(Phase::Failed) << true << std::optional<double>()
        << std::optional(u"upload refused"_s) << u"upload refused"_s
        << u"exclamationmark.triangle.fill"_s;
    QTest::newRow("failed without a reason")
        << int(Phase::Failed) << false << std::optional<double>() << none
        << named("macos.local_upload.failed") << u"exclamationmark.triangle.fill"_s;
}

void TerminalCanvasStatesTest::theTransferStatusNamesEachPhase()
{
    QFETCH(int, phase);
    QFETCH(bool, remote);
    QFETCH(std::optional<double>, fraction);
    QFETCH(std::optional<QString>, composerError);
    QFETCH(QString, expected);
    QFETCH(QString, symbol);
    // Filled by position, so the order must follow the fields of AttachmentTransfer. The phase
    // travels as an int in the rows and is cast back here.
    const Transfer transfer{u"notes.txt"_s, remote, fraction, Phase(phase)};
    QCOMPARE(AttachmentTransferStatus::statusText(transfer, composerError), expected);
    QCOMPARE(AttachmentTransferStatus::symbolFor(Phase(phase)), symbol);
}

void TerminalCanvasStatesTest::theTransferStatusFollowsTheModel()
{
    Area area;
    LoneModel lone;
    TerminalViewerModel &model = lone.model;
    Lifecycle lifecycle;
    // The flag is true from the start, but the call also sends the gate a notice. The test then
    // waits until the gate reports the foreground, since the spinner checked below depends on it.
    lifecycle.set(true);
    QTRY_VERIFY(lifecycle.gate.isForegroundAndVisible());
    auto *status = new AttachmentTransferStatus(&model, &lifecycle.gate, &area.widget);
    // No transfer: nothing.
    QVERIFY(!status->isVisible());

    // The returned id names this transfer, and the later progress and failure calls have to pass
    // it back to the model.
    const QUuid generation = model.beginAttachmentTransfer(u"notes.txt"_s);
    QTRY_VERIFY(status->isVisible());
    QCOMPARE(status->accessibleName(),
             text("macos.local_upload.copying_named").arg(u"notes.txt"_s));
    // No progress has been reported yet, so the text has no percentage and equals the accessible
    // name.
    QCOMPARE(status->text(), status->accessibleName());
    QTRY_VERIFY(status->spinning());
    // It lets clicks through to the terminal and offers no dismissal while working.
    QVERIFY(status->testAttribute(Qt::WA_TransparentForMouseEvents));
    QVERIFY(!status->dismissButton()->isVisible());
    QCOMPARE(status->geometry().bottom() + 1,
             area.widget.height() - AttachmentTransferStatus::kBottomGap);
    model.updateAttachmentProgress(generation, 0.5);
    QTRY_COMPARE(status->text(),
                 text("macos.local_upload.copying_named").arg(u"notes.txt"_s) + u" 50%"_s);
    saveScreenshot(&area.widget, u"attachment-transfer-copying"_s);

    // The application hidden: the arrow stops; back: it turns again.
    lifecycle.set(false);
    // Hiding the application stops the animation and not the transfer, so the arrow can resume
    // with the same record.
    QTRY_VERIFY(!status->spinning());
    lifecycle.set(true);
    QTRY_VERIFY(status->spinning());
    // Not allowed (chat mode): hidden, not turning.
    status->setAllowed(false);
    // Hiding takes effect within the call, while the spinner is given time to stop.
    QVERIFY(!status->isVisible());
    QTRY_VERIFY(!status->spinning());
    status->setAllowed(true);
    QTRY_VERIFY(status->spinning());

    // A failure: its reason and a dismiss button that clears it.
    model.failAttachmentTransfer(generation, u"The copy failed: disk full"_s);
    QTRY_COMPARE(status->text(), u"The copy failed: disk full"_s);
    QVERIFY(!status->spinning());
    QVERIFY(status->dismissButton()->isVisible());
    QVERIFY(!status->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(status->dismissButton()->accessibleName(), text("macos.common.dismiss"));
    saveScreenshot(&area.widget, u"attachment-transfer-failed"_s);
    QTest::mouseClick(status->dismissButton(), Qt::LeftButton);
    QTRY_VERIFY(!status->isVisible());
    // Dismissing has to clear the composer error along with the record, otherwise the failure text
    // would be left behind in the model.
    QVERIFY(!model.attachmentTransfer());
    QVERIFY(!model.composerError());

    // Attached: the check mark, then the record goes on its own.
    const QUuid next = model.beginAttachmentTransfer(u"b.png"_s);
    model.finishLocalUpload(next);
    QTRY_COMPARE(status->text(), text("macos.local_upload.attached_named").arg(u"b.png"_s));
    saveScreenshot(&area.widget, u"attachment-transfer-attached"_s);
    // Nothing dismisses the record here; it goes after a delay. The wait is therefore 10 seconds
    // instead of the usual 5.
    QTRY_VERIFY_WITH_TIMEOUT(!status->isVisible(), 10000);
}

// Symbols are looked up by name, so a misspelt one would not be noticed by the compiler. A phase
// added to the enum has to be added to this list by hand to be covered.
void TerminalCanvasStatesTest::everySymbolTheChipsDrawExists()
{
    for (const Phase phase :
         {Phase::Preparing, Phase::Copying, Phase::Staged, Phase::Attached, Phase::Failed})
        QVERIFY2(SharedIcon::contains(AttachmentTransferStatus::symbolFor(phase)),
                 qPrintable(AttachmentTransferStatus::symbolFor(phase)));
    // The icon the detached mirror view uses, which does not come from symbolFor.
    QVERIFY(SharedIcon::contains(u"terminal"_s));
}

// Creates the QApplication that the widgets and the model's network session need before any test
// runs.
QTEST_MAIN(TerminalCanvasStatesTest)
#include "TerminalCanvasStatesTest.moc"
