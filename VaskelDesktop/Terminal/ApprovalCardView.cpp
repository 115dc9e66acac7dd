/*
 * Shows a waiting agent's prompt as a card with option buttons or a reply field, and gives the
 * host a slot that fades this card in, updates it and removes it. ApprovalCardSlot::present()
 * identifies a card by pane and prompt id and either updates it in place or replaces it. Inside
 * the card a changed prompt, error or language rebuilds the whole column, while the answering
 * state only goes through refreshLocks(). The typed reply is kept in the card and not just in the
 * line edit, so it survives a rebuild. Answers, replies and dismissals leave through the Actions
 * callbacks; the card does not close itself.
 */
#include "Terminal/ApprovalCardView.h"

#include "Terminal/TerminalAgentAskPieces.h"

#include "GlassChrome/DesktopCardSurface.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "GlassChrome/GlassPainting.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopReadingFont.h>
#include <BrivaneUI/DesktopReadingFontModifier.h>
#include <BrivaneUI/DesktopTypography.h>

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;
using TerminalViewerCore::ApprovalOption;
using TerminalViewerCore::ApprovalSelectionStyle;
using TerminalViewerCore::AwaitingPrompt;

namespace VaskelDesktop {

namespace {

using namespace AgentAskPieces;
namespace Tokens = BrivaneUI::DesignTokens;
using Env = GlassEnvironment::Key;

// Option button measures, used both to compute the height and to paint. The label starts at 10 +
// 16 + 8 = 34 points from the left edge.
constexpr int kOptionPadX = 10;
constexpr int kOptionPadY = 8;
constexpr int kOptionSpacing = 8;
constexpr int kNumberWidth = 16;

QColor warningColour(bool dark)
{
    return Tokens::Palette::statusWarn.resolved(dark);
}

// Scales the font by the interface size in force at the time of the call, so paint code asks for
// it anew on each paint.
QFont readingFont(
    double points, QFont::Weight weight,
    BrivaneUI::DesktopReadingFont::Design design = BrivaneUI::DesktopReadingFont::Design::Default)
{
    return BrivaneUI::DesktopReadingFont{points, weight, design}.font(
        BrivaneUI::DesktopTypography::shared().interfaceSize());
}

/// A label whose letters stay 0.4 points apart whatever reading font it is given.
class TrackedLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange &&
            (font().letterSpacingType() != QFont::AbsoluteSpacing ||
             font().letterSpacing() != 0.4)) {
            // A new reading font brings its own letter spacing, so the spacing is put back on a
            // copy of the font just set.
            QFont tracked = font();
            tracked.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
            setFont(tracked);
        }
    }
};

} // namespace

/// The glass card behind the approval card's column, outlined in the accent.
class ApprovalCardSurface : public DesktopCardSurface
{
public:
    ApprovalCardSurface() : DesktopCardSurface(Role::content) { setCornerRadius(12); }

protected:
    // The base class paints the glass first, so that the outline lies on top. Its radius of 12
    // must match the one given to setCornerRadius, or the line would leave the card's corners.
    void paintEvent(QPaintEvent *event) override
    {
        DesktopCardSurface::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        GlassPainting::strokeInside(painter, bodyRect(), 12,
                                    withAlpha(accentInk(GlassObservation::isDark(this)), 0.55), 1);
    }
};

// --- option button ---

ApprovalOptionButton::ApprovalOptionButton(ApprovalOption option, QColor tint, QWidget *parent)
    : QAbstractButton(parent), m_option(std::move(option)), m_tint(std::move(tint))
{
    setText(m_option.label);
    setAccessibleName(m_option.label);
    setCursor(Qt::PointingHandCursor);
    // Height depends on width because long labels wrap; without the flag a layout would not ask
    // heightForWidth() and could cut off the later lines.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    new BrivaneUI::DesktopReadingFontModifier(
        this, BrivaneUI::DesktopReadingFont{12, QFont::Normal,
                                            BrivaneUI::DesktopReadingFont::Design::Default});
    GlassObservation::follow(this);
}

// Shared by heightForWidth() and paintEvent(), so the label is measured at the width it is drawn
// at. A button 360 wide leaves 360 - 34 - 14 = 312 points for the text.
QRectF ApprovalOptionButton::labelRect(const QRectF &area) const
{
    // The number's column, then the label, then at least 4 points of free space.
    return area.adjusted(kOptionPadX + kNumberWidth + kOptionSpacing, kOptionPadY,
                         -(kOptionPadX + 4), -kOptionPadY);
}

// Measures the wrapped label and adds 8 points above and below. An empty label still gets the
// height of one line.
int ApprovalOptionButton::heightForWidth(int width) const
{
    // The height of 10000 is just room for wrapping; the width is what counts here.
    const QRectF text = labelRect(QRectF(0, 0, width, 10000));
    const QFontMetrics metrics(font());
    // A height in pixels, not a number of lines. The width is kept at 1 or more, since a button
    // narrower than its margins would give a negative one.
    const int lines = metrics
                          .boundingRect(QRect(0, 0, qMax(1, int(text.width())), 10000),
                                        Qt::TextWordWrap | Qt::AlignLeft, m_option.label)
                          .height();
    return qMax(lines, metrics.height()) + 2 * kOptionPadY;
}

// The width of 360 is a nominal start; a layout then asks heightForWidth() for the width it really
// gives.
QSize ApprovalOptionButton::sizeHint() const
{
    const int width = 360;
    return {width, heightForWidth(width)};
}

// The width adds up to 20 + 16 + 8 + 40 = 84 points, and the height is that of a single line with
// its padding.
QSize ApprovalOptionButton::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    return {kOptionPadX * 2 + kNumberWidth + kOptionSpacing + 40,
            metrics.height() + 2 * kOptionPadY};
}

void ApprovalOptionButton::paintEvent(QPaintEvent *)
{
    const bool dark = GlassObservation::isDark(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawnOpacity());
    // Half a point of inset puts the 1-point border inside the widget instead of letting its outer
    // half be clipped.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = GlassPainting::roundedPath(area, 12);
    // A pressed button takes the strongest fill even while the pointer is over it, so isDown() is
    // tested first.
    painter.fillPath(shape, withAlpha(m_tint, isDown() ? 0.26 : underMouse() ? 0.2 : 0.16));
    painter.setPen(QPen(withAlpha(m_tint, 0.45), 1));
    painter.drawPath(shape);
    const QRectF text = labelRect(QRectF(rect()));
    painter.setPen(secondaryInk(dark));
    painter.setFont(
        readingFont(11, QFont::Normal, BrivaneUI::DesktopReadingFont::Design::Monospaced));
    // Aligned to the top, so the number stands beside the first line of a wrapped label.
    painter.drawText(QRectF(kOptionPadX, kOptionPadY, kNumberWidth, text.height()),
                     Qt::AlignLeft | Qt::AlignTop, QString::number(m_option.index));
    painter.setPen(primaryInk(dark));
    // Back from the number's monospaced font to the widget's own, the one heightForWidth()
    // measured with.
    painter.setFont(font());
    painter.drawText(text, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_option.label);
}

// --- send button ---

ApprovalSendButton::ApprovalSendButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFixedSize(28, 28);
    GlassObservation::follow(this);
}

// A disabled button loses the accent and takes a half-transparent secondary ink, so an empty reply
// or a running answer shows in the symbol's colour.
QColor ApprovalSendButton::tint() const
{
    const bool dark = GlassObservation::isDark(this);
    return isEnabled() ? accentInk(dark) : withAlpha(secondaryInk(dark), 0.5);
}

void ApprovalSendButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF symbol = QRectF(rect()).adjusted(3, 3, -3, -3); // 22 points in 28
    SharedIcon::paint(painter, symbol, u"arrow.up.circle.fill"_s,
                      isDown() ? tint().darker(115) : tint());
}

// --- the card ---

ApprovalCardView::ApprovalCardView(AwaitingPrompt prompt, bool isAnswering,
                                   std::optional<QString> errorText, Actions actions,
                                   QWidget *parent)
    : QWidget(parent), m_prompt(std::move(prompt)), m_answering(isAnswering),
      m_errorText(std::move(errorText)), m_actions(std::move(actions))
{
    // The name keeps the id of the first prompt. The slot updates a card only with a prompt of the
    // same id, so name and prompt stay in step.
    setObjectName(u"approval-card-"_s + m_prompt.id);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 0, 16, 14);
    outer->setSpacing(0);
    m_card = new ApprovalCardSurface;
    m_card->setObjectName(u"approval-card-surface"_s);
    m_card->setMaximumWidth(kMaxCardWidth);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    m_card->setSizePolicy(policy);
    // The card takes the width up to its limit; the two sides share what is left.
    outer->addStretch(1);
    outer->addWidget(m_card, 1000);
    outer->addStretch(1);
    // The surface can move or change size inside this view without the view itself changing; the
    // filter turns that into cardGeometryChanged, which the slot needs for its mask.
    m_card->installEventFilter(this);
    m_column = new QVBoxLayout(m_card);
    m_column->setContentsMargins(14, 14, 14, 14);
    m_column->setSpacing(10);
    // Texts are looked up while the column is built, so a new language needs a rebuild.
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this,
            &ApprovalCardView::rebuild);
    rebuild();
}

// A repeated, equal prompt is ignored, so frequent calls do not replace the reply field under the
// user's cursor.
void ApprovalCardView::setPrompt(const AwaitingPrompt &prompt)
{
    if (prompt == m_prompt)
        return;
    m_prompt = prompt;
    rebuild();
}

// Changes the enabled state alone; the widgets and the typed text stay as they are.
void ApprovalCardView::setAnswering(bool answering)
{
    if (answering == m_answering)
        return;
    m_answering = answering;
    refreshLocks();
}

void ApprovalCardView::setErrorText(const std::optional<QString> &errorText)
{
    if (errorText == m_errorText)
        return;
    m_errorText = errorText;
    rebuild();
}

QString ApprovalCardView::freeTextReply() const
{
    return m_reply;
}

// A reply of blanks does not count as text, and nothing can be sent while an answer is on its way.
bool ApprovalCardView::canSend() const
{
    return !m_answering && !m_reply.trimmed().isEmpty();
}

// Reached from both the Return key and the send button, so it checks canSend() itself: Return also
// arrives for a blank field. A reply of "  yes " goes out as "yes".
void ApprovalCardView::submitReply()
{
    const QString trimmed = m_reply.trimmed();
    if (!canSend())
        return;
    // The trimmed copy is taken before this because clearing wipes m_reply. The callback comes
    // last, so it finds the card already emptied and may change it in turn.
    m_reply.clear();
    if (m_field)
        m_field->clear();
    refreshLocks();
    if (m_actions.sendFreeText)
        m_actions.sendFreeText(trimmed);
}

// In this view's coordinates; the slot adds the view's own position.
QRect ApprovalCardView::cardGeometry() const
{
    return m_card->geometry();
}

// Watches without consuming: the event still goes on to the surface.
bool ApprovalCardView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_card && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        emit cardGeometryChanged();
    return QWidget::eventFilter(watched, event);
}

// Returns a key for LanguageManager, not the text itself. Styles without a case of their own share
// the general approval title, and iconName() divides them in the same way.
const char *ApprovalCardView::titleKey(ApprovalSelectionStyle style)
{
    switch (style) {
    case ApprovalSelectionStyle::CrewSignal:
        return "state.needsYou";
    case ApprovalSelectionStyle::Attention:
        return "attention.required";
    default:
        return "approval.required";
    }
}

QString ApprovalCardView::iconName(ApprovalSelectionStyle style)
{
    switch (style) {
    case ApprovalSelectionStyle::CrewSignal:
        return u"person.wave.2.fill"_s;
    case ApprovalSelectionStyle::Attention:
        return u"exclamationmark.triangle.fill"_s;
    default:
        return u"hand.raised.fill"_s;
    }
}

// Looks for the words anywhere in the lower-cased label, so "No, cancel it" matches by its first
// word. The result picks the button's tint and does not change what a click does.
bool ApprovalCardView::isWarningOption(const QString &label)
{
    static const QStringList kRefusals{u"no"_s,   u"deny"_s,   u"reject"_s, u"don't"_s,
                                       u"dont"_s, u"cancel"_s, u"stop"_s};
    const QString lower = label.toLower();
    for (const QString &word : kRefusals)
        if (lower.contains(word))
            return true;
    return false;
}

// Holds the three names iconName() can return and those of the dismiss and send buttons. An icon
// added to the card has to be added here as well to keep the list complete.
QStringList ApprovalCardView::symbols()
{
    return {u"hand.raised.fill"_s, u"person.wave.2.fill"_s, u"exclamationmark.triangle.fill"_s,
            u"xmark"_s, u"arrow.up.circle.fill"_s};
}

void ApprovalCardView::rebuild()
{
    // Read before the old field goes, so that typing can continue in the new one.
    const bool fieldFocused = m_field && m_field->hasFocus();
    // takeAt() hands over the layout item but not its widget, so both are disposed of here. The
    // widget is deleted later because a rebuild can start inside a signal of one of these
    // children, and it is hidden now so that it does not show until then.
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // Cleared because the options body sets neither, and refreshLocks() must not reach the widgets
    // that are about to be deleted.
    m_field = nullptr;
    m_send = nullptr;
    // Colours are fixed into the widgets at this point, so the card needs its parent before the
    // constructor's first rebuild.
    const bool dark = GlassObservation::isDark(this);
    m_column->addWidget(buildHeader());
    if (!m_prompt.question.isEmpty()) {
        auto *question = textLabel(m_prompt.question, 12, QFont::Normal, primaryInk(dark));
        question->setObjectName(u"approval-question"_s);
        question->setWordWrap(true);
        m_column->addWidget(question);
    }
    // The body follows the options, whatever the style says.
    m_column->addWidget(m_prompt.options.isEmpty() ? buildReply() : buildOptions());
    if (m_errorText) {
        auto *error = textLabel(*m_errorText, 11, QFont::Normal, warningColour(dark));
        error->setObjectName(u"approval-error"_s);
        error->setWordWrap(true);
        m_column->addWidget(error);
    }
    // New widgets start out enabled, so a rebuild during an answer has to apply the lock again.
    refreshLocks();
    if (fieldFocused && m_field)
        m_field->setFocus();
    // The column may have become taller or shorter; this makes the surrounding layouts ask for the
    // size again.
    updateGeometry();
}

QWidget *ApprovalCardView::buildHeader()
{
    const bool dark = GlassObservation::isDark(this);
    auto *row = new QWidget;
    row->setObjectName(u"approval-header"_s);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto *icon = new SymbolView(iconName(m_prompt.selectionStyle), 13, accentInk(dark));
    icon->setObjectName(u"approval-icon"_s);
    line->addWidget(icon, 0, Qt::AlignVCenter);
    auto *title = new TrackedLabel(LanguageManager::localized(titleKey(m_prompt.selectionStyle)));
    title->setObjectName(u"approval-title"_s);
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(u"color: %1;"_s.arg(accentInk(dark).name(QColor::HexArgb)));
    // Sets the label's font, after which TrackedLabel puts its letter spacing back.
    new BrivaneUI::DesktopReadingFontModifier(
        title, BrivaneUI::DesktopReadingFont{11, QFont::DemiBold,
                                             BrivaneUI::DesktopReadingFont::Design::Default});
    line->addWidget(title, 0, Qt::AlignVCenter);
    line->addSpacing(8);
    line->addStretch(1);
    auto *dismiss = new SymbolButton(u"xmark"_s, 10, secondaryInk(dark));
    dismiss->setObjectName(u"approval-dismiss"_s);
    const QString tip = LanguageManager::localized(
        "macos.approval_card_view.dismiss_stays_live_in_the_terminal_on_your");
    dismiss->setToolTip(tip);
    dismiss->setAccessibleName(tip);
    // Stays usable while an answer is on its way, as refreshLocks() leaves this button alone. It
    // calls the host and leaves the card standing.
    connect(dismiss, &QAbstractButton::clicked, this, [this] {
        if (m_actions.dismiss)
            m_actions.dismiss();
    });
    line->addWidget(dismiss, 0, Qt::AlignVCenter);
    return row;
}

QWidget *ApprovalCardView::buildOptions()
{
    const bool dark = GlassObservation::isDark(this);
    auto *block = new QWidget;
    block->setObjectName(u"approval-options"_s);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    for (const ApprovalOption &option : m_prompt.options) {
        auto *button = new ApprovalOptionButton(
            option, isWarningOption(option.label) ? warningColour(dark) : accentInk(dark));
        button->setObjectName(u"approval-option-%1"_s.arg(option.index));
        // The option is captured by value: the loop variable refers into m_prompt, which
        // setPrompt() can replace while the button still exists.
        connect(button, &QAbstractButton::clicked, this, [this, option] {
            // Checked again at the click, in addition to the disabled state that refreshLocks()
            // gives the button.
            if (!m_answering && m_actions.answer)
                m_actions.answer(option);
        });
        column->addWidget(button);
    }
    return block;
}

QWidget *ApprovalCardView::buildReply()
{
    const bool dark = GlassObservation::isDark(this);
    auto *block = new QWidget;
    block->setObjectName(u"approval-reply"_s);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *hint = textLabel(LanguageManager::localized(
                               "macos.approval_card_view.this_agent_is_waiting_on_you_reply_below"),
                           11, QFont::Normal, secondaryInk(dark));
    hint->setObjectName(u"approval-reply-hint"_s);
    hint->setWordWrap(true);
    column->addWidget(hint);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *field = new QLineEdit;
    field->setObjectName(u"approval-reply-field"_s);
    field->setPlaceholderText(
        LanguageManager::localized("macos.approval_card_view.type_your_reply"));
    field->setAccessibleName(field->placeholderText());
    field->setFrame(false);
    // Restores what was typed before a rebuild. It comes before textChanged is connected, so the
    // handler does not run for it.
    field->setText(m_reply);
    // HexArgb keeps the alpha of these colours, which a plain RGB name would drop.
    field->setStyleSheet(
        u"QLineEdit { color: %1; background: %2; border: 1px solid %3; border-radius: 12px;"
        u" padding: 8px 10px; }"_s.arg(primaryInk(dark).name(QColor::HexArgb),
                                       sunken(dark).name(QColor::HexArgb),
                                       softBorder(dark).name(QColor::HexArgb)));
    new BrivaneUI::DesktopReadingFontModifier(
        field, BrivaneUI::DesktopReadingFont{12, QFont::Normal,
                                             BrivaneUI::DesktopReadingFont::Design::Default});
    // Keeps m_reply equal to the field after each edit, which both preserves the text across
    // rebuilds and switches the send button on and off.
    connect(field, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_reply = text;
        refreshLocks();
    });
    connect(field, &QLineEdit::returnPressed, this, &ApprovalCardView::submitReply);
    row->addWidget(field, 1);
    auto *send = new ApprovalSendButton;
    send->setObjectName(u"approval-reply-send"_s);
    send->setToolTip(LanguageManager::localized("macos.approval_card_view.send_return"));
    send->setAccessibleName(send->toolTip());
    connect(send, &QAbstractButton::clicked, this, &ApprovalCardView::submitReply);
    row->addWidget(send, 0, Qt::AlignVCenter);
    column->addLayout(row);
    m_field = field;
    m_send = send;
    return block;
}

// Applies m_answering to whichever body is present. Option buttons are found by type, so no list
// has to be kept; field and send button are null when the prompt has options.
void ApprovalCardView::refreshLocks()
{
    for (ApprovalOptionButton *button : m_card->findChildren<ApprovalOptionButton *>())
        button->setEnabled(!m_answering);
    if (m_field)
        m_field->setEnabled(!m_answering);
    if (m_send) {
        m_send->setEnabled(canSend());
        m_send->update();
    }
}

// --- the host's slot ---

ApprovalCardSlot::ApprovalCardSlot(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"approval-card"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Hidden until present() brings a prompt, so an empty slot takes no room in the host's layout.
    hide();
}

// Can be called again with unchanged values. Without a prompt the card fades out once; the same
// pane and prompt update the card in place; anything else, including the same prompt coming back
// during a fade-out, drops the old card and fades in a new one.
void ApprovalCardSlot::present(const std::optional<AwaitingPrompt> &prompt,
                               const std::optional<QString> &paneId, bool isAnswering,
                               const std::optional<QString> &errorText,
                               const std::function<ApprovalCardView::Actions()> &makeActions)
{
    if (!prompt) {
        if (!m_card || m_leaving)
            return;
        // Set before fade(), because with reduced motion fade() drops the card at once and resets
        // this mark itself.
        m_leaving = true;
        // Starts from the current opacity, so a card that was still fading in turns back without a
        // jump.
        fade(cardOpacity(), 0);
        return;
    }
    // The pane is part of the key, so the same prompt id in another pane gets its own card. A
    // missing pane counts as an empty id, and the line break keeps the two parts apart.
    const QString key = paneId.value_or(QString()) + u'\n' + prompt->id;
    // An update in place keeps the actions the card was built with; makeActions is called for a
    // new card only.
    if (m_card && !m_leaving && key == m_key) {
        m_card->setPrompt(*prompt);
        m_card->setAnswering(isAnswering);
        m_card->setErrorText(errorText);
        return;
    }
    dropCard();
    // Assigned after dropCard(), which clears the key.
    m_key = key;
    // Built inside the slot, so that it draws in the appearance it sits in.
    m_card = new ApprovalCardView(*prompt, isAnswering, errorText,
                                  makeActions ? makeActions() : ApprovalCardView::Actions{}, this);
    // Two sources feed the mask: this filter reports changes of the view itself, the signal below
    // those of the glass surface inside it.
    m_card->installEventFilter(this);
    connect(m_card, &ApprovalCardView::cardGeometryChanged, this, &ApprovalCardSlot::updateMask);
    layout()->addWidget(m_card);
    show();
    fade(0, 1);
}

bool ApprovalCardSlot::isFading() const
{
    return m_fade && m_fade->state() != QAbstractAnimation::Stopped;
}

// A card without an effect is drawn directly and counts as fully opaque; no card counts as 0.
double ApprovalCardSlot::cardOpacity() const
{
    if (!m_card)
        return 0;
    if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_card->graphicsEffect()))
        return effect->opacity();
    return 1;
}

void ApprovalCardSlot::fade(double from, double to)
{
    // One fade at a time: the earlier animation goes before the new one takes over the same
    // opacity effect.
    delete m_fade.data();
    const bool leaving = to == 0;
    // With reduced motion the end state applies at once: the card is gone, or it is drawn without
    // an effect.
    if (GlassEnvironment::flag(this, Env::reduceMotion) || !m_card) {
        if (leaving)
            dropCard();
        else if (m_card)
            m_card->setGraphicsEffect(nullptr);
        return;
    }
    // An interrupted fade leaves its effect on the card, and the next one goes on with it.
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_card->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect;
        m_card->setGraphicsEffect(effect);
    }
    // Applied before the animation starts, so that a new card is not painted at full strength
    // first.
    effect->setOpacity(from);
    auto *animation = new QPropertyAnimation(effect, "opacity", this);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(kFadeMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // The card moves with its opacity: from below the slot's bottom edge in, and back out.
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { placeCard(value.toDouble()); });
    // Clearing m_fade first keeps dropCard() from deleting the animation whose signal is still
    // being handled.
    connect(animation, &QAbstractAnimation::finished, this, [this, leaving] {
        m_fade.clear(); // it deletes itself
        if (leaving)
            dropCard();
        else if (m_card) {
            m_card->setGraphicsEffect(nullptr); // drawn directly again once it is in
            placeCard(1);
        }
    });
    m_fade = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Turns opacity into a vertical offset: 1 is y 0 and 0 is just below the slot. In a slot 200 high,
// 0.25 gives 0.75 * 200 = 150. The x position stays as the layout set it.
void ApprovalCardSlot::placeCard(double shown)
{
    if (m_card)
        m_card->move(m_card->x(), qRound((1 - std::clamp(shown, 0.0, 1.0)) * height()));
}

void ApprovalCardSlot::dropCard()
{
    if (m_fade) {
        // Stopping a running animation must not run its finished handler on the new card.
        m_fade->disconnect(this);
        delete m_fade.data();
    }
    if (m_card) {
        // The old card lives on until the event loop deletes it, so its later events must not
        // reach this slot.
        m_card->removeEventFilter(this);
        layout()->removeWidget(m_card);
        m_card->hide();
        // Deleted later: the card may be inside its own button's click.
        m_card->deleteLater();
        m_card = nullptr;
    }
    // With mark and key reset, the next prompt gets a new card even if it is the same one.
    m_leaving = false;
    m_key.clear();
    hide();
}

// Limits the slot to the card's rectangle, so that clicks beside the card reach the widgets
// underneath. A surface at (16, 0) in a view moved down by 150 gives a mask that starts at (16,
// 150).
void ApprovalCardSlot::updateMask()
{
    if (!m_card) {
        clearMask();
        return;
    }
    const QRect card = m_card->cardGeometry().translated(m_card->pos());
    // Before the first layout the rectangle is empty, and the slot then goes without a mask.
    if (card.isEmpty())
        clearMask();
    else
        setMask(QRegion(card));
}

bool ApprovalCardSlot::event(QEvent *event)
{
    // The layout has placed the card by now; a fade in progress keeps it where it is on its way.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
        // The layout has just put the card at its final place, so the offset is worked out again
        // from the current opacity and the new height.
        if (isFading())
            placeCard(cardOpacity());
        updateMask();
    }
    return handled;
}

// Follows the card while it slides, since a move of the view shifts the mask although the surface
// keeps its place inside. The event itself is passed on.
bool ApprovalCardSlot::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_card && (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
                              event->type() == QEvent::LayoutRequest))
        updateMask();
    return QWidget::eventFilter(watched, event);
}

} // namespace VaskelDesktop

#include "moc_ApprovalCardView.cpp"
