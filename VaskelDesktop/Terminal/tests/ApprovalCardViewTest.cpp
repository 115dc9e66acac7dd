// The approval card of a waiting prompt, clicked and typed into as a user would, and the slot
// that fades it in and out for the host.

#include "Terminal/ApprovalCardView.h"
#include "GlassChrome/GlassEnvironment.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"
#include "Terminal/TerminalAgentAskPieces.h"

#include <BrivaneUI/DesignTokens.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using TerminalViewerCore::ApprovalOption;
using TerminalViewerCore::ApprovalSelectionStyle;
using TerminalViewerCore::AwaitingPrompt;
using namespace VaskelDesktop;

// Makes the enum known to the meta-type system that carries the test data columns. The macro has
// to stand at global scope, outside the namespaces.
Q_DECLARE_METATYPE(ApprovalSelectionStyle)

namespace {

using Style = ApprovalSelectionStyle;
namespace Tokens = BrivaneUI::DesignTokens;

// processEvents() by itself can leave deferred deletions waiting, so they are sent explicitly. It
// takes several turns because handling one event can post others, such as a new layout after a
// child is deleted.
void settle()
{
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

void shot(QWidget *widget, const QString &name)
{
    settle();
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    // Without a folder no picture is saved, but the pending events have been handled either way.
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    // A failure here marks the test as failed but leaves only this helper; the calling test runs
    // on.
    QVERIFY(widget->grab().save(QDir(folder).filePath(u"approval-card-"_s + name + u".png"_s)));
}

// Options are numbered from 1: the labels Yes and No become {1, Yes, value-1} and {2, No,
// value-2}. The id is the same for each prompt made here, so a test that needs another one has to
// set it.
AwaitingPrompt prompt(const QString &question, const QStringList &labels,
                      Style style = Style::Numbered)
{
    AwaitingPrompt made;
    made.id = u"q1"_s;
    made.question = question;
    made.selectionStyle = style;
    for (int i = 0; i < labels.size(); ++i)
        made.options.append({i + 1, labels.at(i), u"value-%1"_s.arg(i + 1)});
    return made;
}

/// What the card reported.
struct Reports
{
    QList<ApprovalOption> answers;
    QStringList replies;
    int dismissals = 0;

    // The callbacks hold a pointer to this object, so it must stay in place for as long as a card
    // may call them.
    ApprovalCardView::Actions actions()
    {
        return {[this](ApprovalOption option) { answers.append(option); },
                [this](QString text) { replies.append(text); }, [this] { ++dismissals; }};
    }
};

/// A card in a shown window of its own, laid out as the host lays it out.
struct Shown
{
    explicit Shown(const AwaitingPrompt &asked, bool answering = false,
                   std::optional<QString> error = std::nullopt)
    {
        // A terminal's dark screen behind the card.
        QPalette screen = host.palette();
        screen.setColor(QPalette::Window, QColor(0x1d, 0x1f, 0x24));
        host.setPalette(screen);
        host.setAutoFillBackground(true);
        auto *column = new QVBoxLayout(&host);
        column->setContentsMargins(0, 40, 0, 0);
        // The stretch takes up the spare height and so pushes the card down to the window's bottom
        // edge.
        column->addStretch(1);
        card = new ApprovalCardView(asked, answering, std::move(error), reports.actions(), &host);
        column->addWidget(card);
        host.resize(620, 420);
        host.show();
        settle();
    }

    // Gives null when the card has no such child, which is how the tests check that a part is
    // absent.
    template <typename T> T *find(const QString &name) const { return card->findChild<T *>(name); }
    ApprovalOptionButton *option(int index) const
    {
        return find<ApprovalOptionButton>(u"approval-option-%1"_s.arg(index));
    }
    QLineEdit *field() const { return find<QLineEdit>(u"approval-reply-field"_s); }
    ApprovalSendButton *send() const { return find<ApprovalSendButton>(u"approval-reply-send"_s); }

    // Members are destroyed in reverse order: host goes first and takes the card with it while the
    // reports its callbacks point to still exist.
    Reports reports;
    QWidget host;
    ApprovalCardView *card = nullptr;
};

// Paints the symbol in black on a transparent image and looks for one pixel that is not fully
// transparent. This catches a symbol that is accepted by name but draws nothing.
bool inked(const QString &symbol)
{
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (!SharedIcon::paint(painter, QRectF(0, 0, 24, 24), symbol, Qt::black))
        return false;
    // Ends the painting before the pixels are read back.
    painter.end();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data() supplies the rows for the
// test of the same name. Each test builds its own cards, so none depends on what another left
// behind.
class ApprovalCardViewTest : public QObject
{
    Q_OBJECT

private slots:
    void titleAndIconFollowTheStyle_data();
    void titleAndIconFollowTheStyle();
    void everySymbolTheCardDrawsExists();
    void optionsAreTintedByWhatTheySay_data();
    void optionsAreTintedByWhatTheySay();
    void theBodyFollowsTheOptions_data();
    void theBodyFollowsTheOptions();
    void clicksReportTheOptionAndTheDismissal();
    void aReplyIsSentTrimmedOrNotAtAll_data();
    void aReplyIsSentTrimmedOrNotAtAll();
    void answeringLocksAndDims();
    void theErrorLineShowsWhenPresent_data();
    void theErrorLineShowsWhenPresent();
    void theSlotFadesOneCardPerPrompt_data();
    void theSlotFadesOneCardPerPrompt();
};

// Two styles have a title and icon of their own, the crew signal and attention; the other five
// share the approval ones. The row with a signal kind on a numbered prompt shows that the style
// decides, not the kind.
void ApprovalCardViewTest::titleAndIconFollowTheStyle_data()
{
    QTest::addColumn<ApprovalSelectionStyle>("style");
    QTest::addColumn<std::optional<QString>>("signalKind");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("icon");
    const QString approval = u"approval.required"_s;
    const QString hand = u"hand.raised.fill"_s;
    QTest::newRow("numbered") << Style::Numbered << std::optional<QString>() << approval << hand;
    QTest::newRow("yes/no") << Style::YesNo << std::optional<QString>() << approval << hand;
    QTest::newRow("arrow menu") << Style::MenuArrow << std::optional<QString>() << approval << hand;
    QTest::newRow("free text") << Style::FreeTextPrompt << std::optional<QString>() << approval
                               << hand;
    QTest::newRow("free text with options")
        << Style::FreeTextOptions << std::optional<QString>() << approval << hand;
    QTest::newRow("numbered whatever the signal kind says")
        << Style::Numbered << std::optional(u"approval"_s) << approval << hand;
    QTest::newRow("crew signal") << Style::CrewSignal << std::optional(u"review"_s)
                                 << u"state.needsYou"_s << u"person.wave.2.fill"_s;
    QTest::newRow("attention") << Style::Attention << std::optional<QString>()
                               << u"attention.required"_s << u"exclamationmark.triangle.fill"_s;
}

void ApprovalCardViewTest::titleAndIconFollowTheStyle()
{
    QFETCH(ApprovalSelectionStyle, style);
    QFETCH(std::optional<QString>, signalKind);
    QFETCH(QString, key);
    QFETCH(QString, icon);
    AwaitingPrompt asked = prompt(u"Ship it?"_s, {u"Yes"_s, u"No"_s}, style);
    asked.crewSignalKind = signalKind;
    Shown shown(asked);
    const QString title = shown.find<QLabel>(u"approval-title"_s)->text();
    QCOMPARE(title, LanguageManager::localized(key.toUtf8().constData()));
    QVERIFY2(title != key, qPrintable(title)); // the key has a text
    // Tracked by 0.4 points, as near as the font's fixed-point spacing gets.
    QVERIFY(qAbs(shown.find<QLabel>(u"approval-title"_s)->font().letterSpacing() - 0.4) < 0.02);
    // Found as a plain QWidget and then cast in C++, which asks for no meta-object from
    // SymbolView.
    auto *drawn =
        dynamic_cast<AgentAskPieces::SymbolView *>(shown.find<QWidget>(u"approval-icon"_s));
    QVERIFY(drawn);
    QCOMPARE(drawn->symbol(), icon);
    if (style == Style::CrewSignal)
        shot(&shown.host, u"crew-signal"_s);
}

void ApprovalCardViewTest::everySymbolTheCardDrawsExists()
{
    for (const QString &name : ApprovalCardView::symbols()) {
        QVERIFY2(SharedIcon::contains(name), qPrintable(name));
        // Being listed is not enough; the symbol also has to leave ink.
        QVERIFY2(inked(name), qPrintable(name));
    }
    // What the cards of every style, with and without options, actually draw.
    for (Style style : {Style::Numbered, Style::YesNo, Style::MenuArrow, Style::FreeTextPrompt,
                        Style::FreeTextOptions, Style::CrewSignal, Style::Attention}) {
        // One label gives a card with an option button, an empty list gives one with a reply
        // field, so each style is seen with both bodies.
        for (const QStringList &labels : {QStringList{u"Yes"_s}, QStringList{}}) {
            Shown shown(prompt(u"Go?"_s, labels, style));
            int symbols = 0;
            for (QWidget *child : shown.card->findChildren<QWidget *>()) {
                QString name;
                if (auto *view = dynamic_cast<AgentAskPieces::SymbolView *>(child))
                    name = view->symbol();
                else if (auto *button = dynamic_cast<AgentAskPieces::SymbolButton *>(child))
                    name = button->symbol();
                else
                    continue;
                ++symbols;
                QVERIFY2(ApprovalCardView::symbols().contains(name), qPrintable(name));
            }
            QCOMPARE(symbols, 2); // the header's icon and the dismiss button
            // The send button is there exactly when there are no options, and the count of two
            // above holds with or without it.
            QCOMPARE(bool(shown.send()), labels.isEmpty());
        }
    }
}

// The rows expect a match on parts of words in either case: Now and Cannot both contain "no" and
// count as warnings, and so does DONT. Allow once contains no such part and stays plain.
void ApprovalCardViewTest::optionsAreTintedByWhatTheySay_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("warning");
    QTest::newRow("yes") << u"Yes"_s << false;
    QTest::newRow("allow once") << u"Allow once"_s << false;
    QTest::newRow("no") << u"No"_s << true;
    QTest::newRow("deny") << u"Deny"_s << true;
    QTest::newRow("reject all") << u"Reject all"_s << true;
    QTest::newRow("now, inside a word") << u"Now"_s << true;
    QTest::newRow("cannot") << u"Cannot"_s << true;
    QTest::newRow("stop server") << u"Stop server"_s << true;
    QTest::newRow("don't ask again") << u"Yes, and don't ask again"_s << true;
    QTest::newRow("dont, upper case") << u"DONT"_s << true;
    QTest::newRow("cancel") << u"Cancel"_s << true;
}

void ApprovalCardViewTest::optionsAreTintedByWhatTheySay()
{
    QFETCH(QString, label);
    QFETCH(bool, warning);
    QCOMPARE(ApprovalCardView::isWarningOption(label), warning);
    Shown shown(prompt(u"Proceed?"_s, {label}));
    ApprovalOptionButton *button = shown.option(1);
    QVERIFY(button);
    QCOMPARE(button->text(), label);
    const bool dark = false;
    const QColor accent = AgentAskPieces::accentInk(dark);
    const QColor warn = Tokens::Palette::statusWarn.resolved(dark);
    // Were the two colours equal, the tint could not show which one was chosen.
    QVERIFY(accent != warn);
    // The card is drawn in the appearance it sits in; compare against that one.
    const QColor tint = button->tint();
    // Takes the light or the dark value of the expected colour, because the test does not set the
    // appearance.
    QVERIFY2(tint == (warning ? warn : accent) ||
                 tint == (warning ? Tokens::Palette::statusWarn.resolved(true)
                                  : AgentAskPieces::accentInk(true)),
             qPrintable(tint.name()));
}

// The reply field depends on the options, not on the style: free text with options expects none,
// while a numbered prompt without options expects one.
void ApprovalCardViewTest::theBodyFollowsTheOptions_data()
{
    QTest::addColumn<ApprovalSelectionStyle>("style");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<bool>("reply");
    QTest::newRow("numbered") << Style::Numbered << u"Apply the patch?"_s
                              << QStringList{u"Yes"_s,
                                             u"Yes, and allow every edit in this folder for the "
                                             u"rest of the session without asking again"_s,
                                             u"No"_s}
                              << false;
    QTest::newRow("free text") << Style::FreeTextPrompt << u"What should the branch be called?"_s
                               << QStringList{} << true;
    QTest::newRow("free text carrying options")
        << Style::FreeTextOptions << u"Pick or type"_s << QStringList{u"main"_s, u"dev"_s} << false;
    QTest::newRow("empty question, no options")
        << Style::Numbered << QString() << QStringList{} << true;
    QTest::newRow("empty question with options")
        << Style::YesNo << QString() << QStringList{u"Yes"_s, u"No"_s} << false;
}

void ApprovalCardViewTest::theBodyFollowsTheOptions()
{
    QFETCH(ApprovalSelectionStyle, style);
    QFETCH(QString, question);
    QFETCH(QStringList, labels);
    QFETCH(bool, reply);
    Shown shown(prompt(question, labels, style));
    auto *shownQuestion = shown.find<QLabel>(u"approval-question"_s);
    // An empty question gets no label at all rather than a blank one.
    QCOMPARE(bool(shownQuestion), !question.isEmpty());
    if (shownQuestion)
        QCOMPARE(shownQuestion->text(), question);
    // Counting the buttons as well as reading them by number also catches one too many.
    QCOMPARE(shown.card->findChildren<ApprovalOptionButton *>().size(), labels.size());
    for (int i = 0; i < labels.size(); ++i)
        QCOMPARE(shown.option(i + 1)->text(), labels.at(i));
    QCOMPARE(bool(shown.field()), reply);
    QCOMPARE(bool(shown.send()), reply);
    QCOMPARE(bool(shown.find<QLabel>(u"approval-reply-hint"_s)), reply);
    if (reply) {
        QCOMPARE(shown.field()->placeholderText(),
                 LanguageManager::localized("macos.approval_card_view.type_your_reply"));
        QCOMPARE(shown.send()->toolTip(),
                 LanguageManager::localized("macos.approval_card_view.send_return"));
    }
    // The card keeps to its width, centred, 14 points above the bottom.
    const QRect card = shown.card->cardGeometry();
    // The long second label of the numbered row is the one that presses against this limit.
    QVERIFY(card.width() <= ApprovalCardView::kMaxCardWidth);
    // Whole-number halves may differ by one: a card 500 wide in a width of 620 spans 60 to 559, so
    // its centre is 309 against 310.
    QVERIFY(qAbs(card.center().x() - shown.card->width() / 2) <= 1);
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1: at a height of 200,
    // a card whose last row is 185 leaves 200 - 185 - 1 = 14.
    QCOMPARE(shown.card->height() - card.bottom() - 1, 14);
    // Comparing with a QLatin1String compares the text; two plain char pointers would compare
    // addresses.
    if (QTest::currentDataTag() == QLatin1String("numbered"))
        shot(&shown.host, u"numbered-options"_s);
    if (QTest::currentDataTag() == QLatin1String("free text"))
        shot(&shown.host, u"free-text"_s);
}

void ApprovalCardViewTest::clicksReportTheOptionAndTheDismissal()
{
    Shown shown(prompt(u"Apply?"_s, {u"Yes"_s, u"Always"_s, u"No"_s}));
    QTest::mouseClick(shown.option(2), Qt::LeftButton);
    QCOMPARE(shown.reports.answers.size(), 1);
    // The whole option comes back, with its number counted from 1, its label and its value.
    QCOMPARE(shown.reports.answers.first(), (ApprovalOption{2, u"Always"_s, u"value-2"_s}));
    auto *dismiss = shown.find<QAbstractButton>(u"approval-dismiss"_s);
    QCOMPARE(dismiss->toolTip(), u"Dismiss (stays live in the terminal / on your phone)"_s);
    QTest::mouseClick(dismiss, Qt::LeftButton);
    QCOMPARE(shown.reports.dismissals, 1);
    // Dismissing must not count as an answer, so the one from the earlier click is still alone.
    QCOMPARE(shown.reports.answers.size(), 1);
}

// What is sent and what stays in the field go together: a sent reply empties the field, while a
// blank one is refused and its three spaces stay as typed.
void ApprovalCardViewTest::aReplyIsSentTrimmedOrNotAtAll_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("byReturn");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("left");
    QTest::newRow("only spaces, Return") << u"   "_s << true << QStringList{} << u"   "_s;
    QTest::newRow("only spaces, send button") << u"   "_s << false << QStringList{} << u"   "_s;
    QTest::newRow("surrounding spaces, Return")
        << u"  main  "_s << true << QStringList{u"main"_s} << QString();
    QTest::newRow("send button") << u" feature/login"_s << false << QStringList{u"feature/login"_s}
                                 << QString();
}

void ApprovalCardViewTest::aReplyIsSentTrimmedOrNotAtAll()
{
    QFETCH(QString, typed);
    QFETCH(bool, byReturn);
    QFETCH(QStringList, sent);
    QFETCH(QString, left);
    Shown shown(prompt(u"Branch name?"_s, {}, Style::FreeTextPrompt));
    QVERIFY(!shown.send()->isEnabled());
    QTest::keyClicks(shown.field(), typed);
    // The card holds the text as typed; the trimming shows only in what is sent.
    QCOMPARE(shown.card->freeTextReply(), typed);
    // Spaces alone leave the button disabled, so in that row the click below lands on a disabled
    // button and must send nothing.
    QCOMPARE(shown.send()->isEnabled(), !sent.isEmpty());
    if (byReturn)
        QTest::keyClick(shown.field(), Qt::Key_Return);
    else
        QTest::mouseClick(shown.send(), Qt::LeftButton);
    QCOMPARE(shown.reports.replies, sent);
    QCOMPARE(shown.field()->text(), left);
    QCOMPARE(shown.card->freeTextReply(), left);
}

void ApprovalCardViewTest::answeringLocksAndDims()
{
    // One card is built already answering and the other is locked after typing, so both ways into
    // the locked state are covered.
    Shown options(prompt(u"Apply?"_s, {u"Yes"_s, u"No"_s}), true);
    Shown reply(prompt(u"Name?"_s, {}, Style::FreeTextPrompt));
    QTest::keyClicks(reply.field(), u"hello"_s);
    QVERIFY(reply.send()->isEnabled());
    // Read before locking, as the measure for the dimmed tint: a fully opaque one should drop to
    // an alpha of about 0.5.
    const QColor liveTint = reply.send()->tint();
    reply.card->setAnswering(true);
    for (ApprovalOptionButton *button : options.card->findChildren<ApprovalOptionButton *>()) {
        QVERIFY(!button->isEnabled());
        QCOMPARE(button->drawnOpacity(), 0.5);
    }
    // While locked, neither a click on an option nor Return in the field may report anything.
    QTest::mouseClick(options.option(1), Qt::LeftButton);
    QVERIFY(options.reports.answers.isEmpty());
    QVERIFY(!reply.field()->isEnabled());
    QVERIFY(!reply.send()->isEnabled());
    QVERIFY(!reply.card->canSend());
    QVERIFY(reply.send()->tint() != liveTint);
    QVERIFY(qAbs(reply.send()->tint().alphaF() - liveTint.alphaF() * 0.5) < 0.01);
    QTest::keyClick(reply.field(), Qt::Key_Return);
    QVERIFY(reply.reports.replies.isEmpty());
    shot(&options.host, u"answering"_s);
    // Unlocked again, the typed text is still there and goes out.
    options.card->setAnswering(false);
    reply.card->setAnswering(false);
    QCOMPARE(options.option(2)->drawnOpacity(), 1.0);
    QTest::mouseClick(options.option(2), Qt::LeftButton);
    QCOMPARE(options.reports.answers.size(), 1);
    QCOMPARE(reply.field()->text(), u"hello"_s);
    QTest::mouseClick(reply.send(), Qt::LeftButton);
    QCOMPARE(reply.reports.replies, QStringList{u"hello"_s});
}

// Absent and empty are different cases: an optional that holds an empty string still gets its
// line, an unset one does not.
void ApprovalCardViewTest::theErrorLineShowsWhenPresent_data()
{
    QTest::addColumn<std::optional<QString>>("error");
    QTest::newRow("absent") << std::optional<QString>();
    QTest::newRow("empty") << std::optional(QString());
    QTest::newRow("text") << std::optional(
        u"Couldn't answer — the prompt may have changed. Try again."_s);
}

void ApprovalCardViewTest::theErrorLineShowsWhenPresent()
{
    QFETCH(std::optional<QString>, error);
    Shown shown(prompt(u"Apply?"_s, {u"Yes"_s, u"No"_s}));
    QVERIFY(!shown.find<QLabel>(u"approval-error"_s));
    // The host's error arrives later; a reply typed meanwhile is kept.
    shown.card->setErrorText(error);
    // Deferred deletions have run after this, so the lookup below cannot find a label that is on
    // its way out.
    settle();
    auto *line = shown.find<QLabel>(u"approval-error"_s);
    QCOMPARE(bool(line), error.has_value());
    if (line) {
        QVERIFY(line->isVisible());
        QCOMPARE(line->text(), *error);
    }
    QCOMPARE(shown.option(1)->isEnabled(), true);
    if (error && !error->isEmpty())
        shot(&shown.host, u"error-line"_s);
    // A rebuilt free-text card keeps what was typed.
    Shown reply(prompt(u"Name?"_s, {}, Style::FreeTextPrompt));
    QTest::keyClicks(reply.field(), u"draft"_s);
    reply.card->setErrorText(error);
    settle();
    QCOMPARE(reply.field()->text(), u"draft"_s);
}

// Both rows go through the same steps; reduced motion expects each of them to be finished at once,
// without a fade.
void ApprovalCardViewTest::theSlotFadesOneCardPerPrompt_data()
{
    QTest::addColumn<bool>("reduceMotion");
    QTest::newRow("fading") << false;
    QTest::newRow("reduced motion") << true;
}

// Takes one slot through a card's whole life: shown, updated, replaced, removed and brought back.
// Cards are told apart by address and by how often the slot asks for a new set of actions.
void ApprovalCardViewTest::theSlotFadesOneCardPerPrompt()
{
    QFETCH(bool, reduceMotion);
    QWidget host;
    auto *column = new QVBoxLayout(&host);
    auto *slot = new ApprovalCardSlot;
    column->addStretch(1);
    // The layout hands the slot to host, which then owns it.
    column->addWidget(slot);
    // Set before the first prompt, so that the first card already follows it.
    GlassEnvironment::set(&host, GlassEnvironment::Key::reduceMotion, reduceMotion);
    host.resize(620, 400);
    host.show();
    Reports reports;
    int built = 0;
    const auto actions = [&] {
        // Counts the calls, which stand for cards built: a kept card must not raise the number.
        ++built;
        return reports.actions();
    };
    const AwaitingPrompt first = prompt(u"Apply?"_s, {u"Yes"_s, u"No"_s});
    slot->present(first, u"%1"_s, false, std::nullopt, actions);
    // A guarded pointer, so that the deletion of the card can be seen further down.
    QPointer<ApprovalCardView> card = slot->card();
    QVERIFY(card);
    QVERIFY(slot->isVisible());
    QCOMPARE(built, 1);
    if (reduceMotion) {
        QVERIFY(!slot->isFading());
        QCOMPARE(slot->cardOpacity(), 1.0);
    } else {
        QVERIFY(slot->isFading());
        QVERIFY(slot->cardOpacity() < 1);
        // Held at its start the card lies below the bottom edge; half way it is on its way up.
        auto *fade = slot->findChild<QPropertyAnimation *>();
        QVERIFY(fade);
        // Paused so that passing time cannot move the card between the checks; setCurrentTime()
        // then puts the fade at exact points.
        fade->pause();
        settle();
        fade->setCurrentTime(0);
        QVERIFY(slot->height() > 0);
        QCOMPARE(card->y(), slot->height());
        fade->setCurrentTime(ApprovalCardSlot::kFadeMs / 2);
        // Half way is checked as a range, which leaves the shape of the easing open.
        QVERIFY(card->y() > 0 && card->y() < slot->height());
        QVERIFY(slot->cardOpacity() > 0 && slot->cardOpacity() < 1);
        fade->resume();
        // Keeps the event loop running until the fade has ended or the wait times out.
        QTRY_VERIFY(!slot->isFading());
        QCOMPARE(card->y(), 0);
        QCOMPARE(slot->cardOpacity(), 1.0);
        // A finished fade must leave no graphics effect on the card.
        QVERIFY(!card->graphicsEffect());
    }
    settle();
    // Only the card takes the pointer.
    QCOMPARE(slot->mask().boundingRect(), card->cardGeometry().translated(card->pos()));

    // The same prompt with newer inputs keeps its card.
    AwaitingPrompt reworded = first;
    reworded.question = u"Apply the patch?"_s;
    slot->present(reworded, u"%1"_s, true, u"busy"_s, actions);
    // Id and pane are unchanged, so the card stays, nothing new is built, and the question, the
    // lock and the error reach it as updates.
    QCOMPARE(slot->card(), card.data());
    QCOMPARE(built, 1);
    QVERIFY(card->isAnswering());
    QCOMPARE(card->prompt().question, reworded.question);
    QCOMPARE(card->errorText(), std::optional(u"busy"_s));
    QVERIFY(!slot->isFading());

    // Another id, or the same id in another pane, gets a card of its own.
    AwaitingPrompt second = first;
    second.id = u"q2"_s;
    // The first pass changes only the id, from q1 to q2 in the same pane; the second keeps q2 and
    // changes only the pane.
    for (const QString &pane : {u"%1"_s, u"%2"_s}) {
        slot->present(second, pane, false, std::nullopt, actions);
        // Here card still points to the card of the step before; it moves on to the new one
        // afterwards.
        QVERIFY(slot->card() && slot->card() != card.data());
        card = slot->card();
        QCOMPARE(slot->isFading(), !reduceMotion);
    }
    // One card from the start and one from each of the two passes.
    QCOMPARE(built, 3);
    QTRY_VERIFY(!slot->isFading());

    // No prompt: the card leaves.
    slot->present(std::nullopt, u"%2"_s, false, std::nullopt, actions);
    // With a fade the slot keeps the old card until it has left; with reduced motion it is gone as
    // soon as present() returns.
    if (!reduceMotion) {
        QVERIFY(slot->isLeaving());
        QVERIFY(slot->isFading());
        QCOMPARE(slot->card(), card.data());
        QTRY_VERIFY(!slot->card());
    }
    QVERIFY(!slot->card());
    QVERIFY(!slot->isVisible());
    QTRY_VERIFY(!card); // deleted, later
    // A prompt coming back while a card leaves takes a new card at once.
    slot->present(first, u"%2"_s, false, std::nullopt, actions);
    card = slot->card();
    // No events run between these two calls, so when the prompt returns the card's leaving has
    // only just begun.
    slot->present(std::nullopt, u"%2"_s, false, std::nullopt, actions);
    slot->present(first, u"%2"_s, false, std::nullopt, actions);
    QVERIFY(slot->card() && !slot->isLeaving());
    QTRY_VERIFY(!slot->isFading());
    // Looked at again after the wait: the end of the leaving that was cut short must not take the
    // returned prompt's card with it.
    QVERIFY(slot->card());
    QCOMPARE(slot->cardOpacity(), 1.0);
}

// Supplies main() with an application object for the widgets. The include after it is needed
// because a class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(ApprovalCardViewTest)
#include "ApprovalCardViewTest.moc"
