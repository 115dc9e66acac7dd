/*
 * Draws the list of tmux sources and carries the user's choice to the settings model. Each change
 * of the model or of the hovered source goes through render(), which builds a new presentation and
 * either updates the rows in place or rebuilds the card. Clicks go through select(), which may
 * open the consent question before switchTo() starts the switch. Showing the section starts a
 * delayed listing, and hiding it cancels that listing.
 */
#include "Settings/TerminalSourceSection.h"

#include "Settings/TmuxSourceSettingsModel.h"
#include "SharedUI/LanguageManager.h"

#include <BrivaneUI/DesignTokens.h>

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr int kSectionSpacing = 10;
constexpr int kHeaderSpacing = 12;
constexpr int kCardPadding = 10;
constexpr int kCardRadius = 12;
constexpr int kRowSpacing = 8;
constexpr int kRowHorizontalPadding = 10;
constexpr int kRowVerticalPadding = 7;
constexpr int kRowMinimumHeight = 26;
constexpr int kMarkWidth = 14;
constexpr qreal kRowRadius = 12;

const auto kTitleKey = u"macos.tmux_source_header_control.terminal_source"_s;
const auto kSubtitleKey =
    u"macos.tmux_source_header_control.which_tmux_server_vaskel_reads_from_applies_instantly"_s;
const auto kCaptionKey = u"macos.tmux_source_header_control.reading_from"_s;
const auto kUseOwnKey = u"macos.tmux_source_header_control.use_my_own_tmux"_s;
const auto kRecommendedKey = u"macos.tmux_source_header_control.recommended"_s;
const auto kConsentMessageKey =
    u"macos.tmux_source_header_control.vaskel_will_show_and_control_every_session_on"_s;
const auto kCancelKey = u"macos.crew_control_view.cancel"_s;
const auto kConsentTitle = u"Use my own tmux?"_s;

// Judges by the widget's own window colour, so the answer follows whatever palette is in force for
// it.
bool isDark(const QWidget *widget)
{
    return widget->palette().color(QPalette::Window).lightnessF() < 0.5;
}

QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(alpha);
    return colour;
}

QFont sizedFont(const QFont &base, qreal pointSize, QFont::Weight weight)
{
    QFont font = base;
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    return font;
}

QLabel *label(qreal pointSize, QFont::Weight weight, QWidget *parent)
{
    auto *result = new QLabel(parent);
    result->setFont(sizedFont(result->font(), pointSize, weight));
    return result;
}

void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    // Labels draw their text with WindowText and buttons with ButtonText; setting both lets one
    // helper serve the titles and the link.
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

} // namespace

TmuxSourceRow::TmuxSourceRow(const TerminalSourcePresentation::Row &row, const QLocale &locale,
                             QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(row.candidate.source);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setRow(row, locale);
}

// The only way state gets into a row. The row never changes its own selection or hover; it reports
// events and waits for the section to hand it a new state.
void TmuxSourceRow::setRow(const TerminalSourcePresentation::Row &row, const QLocale &locale)
{
    m_row = row;
    setText(row.displayName);
    setAccessibleName(row.displayName);
    // paintEvent() reads the count text back from the accessible description, so what is drawn and
    // what a screen reader says stay the same. Changing this text changes the picture too.
    setAccessibleDescription(
        TmuxSourceCandidates::sessionCountText(row.candidate.sessionCount, locale));
    setEnabled(!row.isDisabled);
    update();
}

QSize TmuxSourceRow::sizeHint() const
{
    const QFontMetrics name(sizedFont(font(), 13, QFont::Medium));
    // A name 16 px high gives 16 + 2 * 7 = 30; one 10 px high gives 24 and is raised to 26. The
    // height is fixed by the size policy, while 200 is only a preferred width that the row may
    // exceed.
    return {200, std::max(kRowMinimumHeight, name.height() + 2 * kRowVerticalPadding)};
}

void TmuxSourceRow::paintEvent(QPaintEvent *)
{
    using namespace BrivaneUI::DesignTokens;
    const bool dark = isDark(this);
    const QColor accentColour = Palette::accent.resolved(dark);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);

    QPainterPath shape;
    // The inset of half a pixel keeps the 1 px border inside the widget: in a row 300 px wide the
    // path runs from 0.5 to 299.5, so the stroke covers whole pixels at both edges instead of
    // being cut.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRowRadius, kRowRadius);
    // Selection wins over hover, so the pointer does not change the look of the current source.
    if (m_row.isSelected) {
        painter.fillPath(shape, withAlpha(accentColour, 0.22));
        painter.strokePath(shape, QPen(withAlpha(accentColour, 0.45), 1));
    } else if (m_row.isHovered) {
        painter.fillPath(shape, dark ? withAlpha(Qt::white, 0.08) : withAlpha(Qt::black, 0.045));
    }

    QRect content = rect().adjusted(kRowHorizontalPadding, kRowVerticalPadding,
                                    -kRowHorizontalPadding, -kRowVerticalPadding);
    // Mark.
    painter.setFont(sizedFont(font(), 11, QFont::Normal));
    painter.setPen(m_row.isSelected ? accentColour : Palette::fgSecondary.resolved(dark));
    painter.drawText(QRect(content.left(), content.top(), kMarkWidth, content.height()),
                     Qt::AlignCenter, m_row.isSelected ? u"✓"_s : u"›"_s);
    int x = content.left() + kMarkWidth + kRowSpacing;

    // Session count, right-aligned, so the name knows how much room is left.
    const QFont countFont = sizedFont(font(), 10, QFont::Normal);
    const QString count = accessibleDescription();
    const int countWidth = QFontMetrics(countFont).horizontalAdvance(count);
    painter.setFont(countFont);
    painter.setPen(secondaryContentInk(dark));
    painter.drawText(
        QRect(content.right() - countWidth, content.top(), countWidth, content.height()),
        Qt::AlignVCenter | Qt::AlignRight, count);
    // In a row 300 px wide the content spans 10 to 289. A count 50 px wide puts the limit at 289 -
    // 50 - 8 = 231, and the name starts at 10 + 14 + 8 = 32, which leaves it 199 px.
    const int nameLimit = content.right() - countWidth - kRowSpacing;

    const QFont nameFont = sizedFont(font(), 13, m_row.isSelected ? QFont::Medium : QFont::Normal);
    const QFontMetrics nameMetrics(nameFont);
    // In a very narrow row the limit can lie left of x; the clamp then asks for a text of width 0
    // instead of a negative one.
    const QString name =
        nameMetrics.elidedText(m_row.displayName, Qt::ElideRight, std::max(0, nameLimit - x));
    painter.setFont(nameFont);
    painter.setPen(Palette::fgPrimary.resolved(dark));
    painter.drawText(QRect(x, content.top(), nameLimit - x, content.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, name);
    // Measures the elided text, not the full name, so the badge sits right behind what is really
    // drawn.
    x += nameMetrics.horizontalAdvance(name) + kRowSpacing;

    if (m_row.isRecommended) {
        const QFont badgeFont = sizedFont(font(), 10, QFont::Normal);
        const QString badge = LanguageManager::localized(kRecommendedKey);
        const QFontMetrics badgeMetrics(badgeFont);
        // The 2 px taken off the top match the 4 px added to the height, which keeps the capsule
        // centred on the row. The 12 px of extra width leave 6 px on each side of the text.
        const QRect badgeRect(x, rect().center().y() - badgeMetrics.height() / 2 - 2,
                              badgeMetrics.horizontalAdvance(badge) + 12,
                              badgeMetrics.height() + 4);
        // The badge is dropped whole rather than cut when it would reach the count. With the limit
        // at 231 and a badge 82 px wide, a name of 80 px puts it at 120 to 201 and it is drawn; a
        // name of 150 px would end it at 271, so it is left out.
        if (badgeRect.right() < nameLimit) {
            QPainterPath capsule;
            capsule.addRoundedRect(badgeRect, badgeRect.height() / 2.0, badgeRect.height() / 2.0);
            painter.fillPath(capsule, withAlpha(accentColour, 0.14));
            painter.setFont(badgeFont);
            painter.setPen(accentColour);
            painter.drawText(badgeRect, Qt::AlignCenter, badge);
        }
    }
}

void TmuxSourceRow::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    emit hovered(true);
}

void TmuxSourceRow::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    emit hovered(false);
}

// Creates the fixed widgets once. The calls at the end depend on that: they write texts, colours
// and visibility through the member pointers, so every widget must exist before them.
TerminalSourceSection::TerminalSourceSection(LanguageManager &languageManager,
                                             TmuxSourceSettingsModel &settings, QWidget *parent)
    : QWidget(parent), m_languageManager(languageManager), m_settings(settings)
{
    setObjectName(u"settings-terminal-source-section"_s);

    m_icon = new QLabel(this);
    m_icon->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(20, 20));
    m_icon->setContentsMargins(0, 2, 0, 0);
    m_title = label(15, QFont::DemiBold, this);
    m_subtitle = label(12, QFont::Normal, this);
    m_subtitle->setWordWrap(true);
    m_progress = new QProgressBar(this);
    // An empty range makes the bar a busy indicator, as neither listing nor switching reports how
    // far it is.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(48, 6);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    auto *header = new QHBoxLayout;
    header->setSpacing(kHeaderSpacing);
    header->addWidget(m_icon, 0, Qt::AlignTop);
    header->addLayout(titles, 1);
    header->addWidget(m_progress, 0, Qt::AlignTop);

    m_card = new QWidget(this);
    m_card->setObjectName(u"settings-terminal-source-card"_s);
    // Lets the style paint the background and rounded corners that applyColours() sets in the
    // style sheet.
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_cardLayout = new QVBoxLayout(m_card);
    m_cardLayout->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    m_cardLayout->setSpacing(2);
    m_caption = label(11, QFont::DemiBold, m_card);
    m_caption->setContentsMargins(10, 4, 10, 2);
    m_useOwn = new QPushButton(m_card);
    m_useOwn->setObjectName(u"settings-terminal-source-use-own"_s);
    m_useOwn->setFlat(true);
    m_useOwn->setCursor(Qt::PointingHandCursor);
    m_useOwn->setFont(sizedFont(m_useOwn->font(), 11, QFont::Normal));
    m_useOwn->setStyleSheet(u"QPushButton { border: none; padding: 4px 10px; }"_s);
    // The link goes straight to the question, without the check in select().
    connect(m_useOwn, &QPushButton::clicked, this,
            [this] { askConsent(QString::fromLatin1(TmuxSourceCandidates::kDefaultSource)); });

    m_error = label(10, QFont::Normal, this);
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSectionSpacing);
    layout->addLayout(header);
    layout->addWidget(m_card);
    layout->addWidget(m_error);

    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(kRefreshDelay);
    connect(&m_refreshTimer, &QTimer::timeout, this, &TerminalSourceSection::refresh);
    connect(&m_settings, &TmuxSourceSettingsModel::changed, this, &TerminalSourceSection::render);

    retranslate();
    applyColours();
    render();
}

void TerminalSourceSection::select(const QString &source)
{
    using Selection = TerminalSourcePresentation::Selection;
    switch (TerminalSourcePresentation::select(source, m_settings.currentSource())) {
    case Selection::Ignore:
        return;
    case Selection::AskConsent:
        askConsent(source);
        return;
    case Selection::Switch:
        switchTo(source);
        return;
    }
}

// The result is dropped here because progress and failure come back through the model: its changed
// signal leads to render(), which reads isSwitching() and lastError().
void TerminalSourceSection::switchTo(const QString &source)
{
    // Tied to the settings, not to the section: a switch finishes even after the section left.
    QCoro::connect(m_settings.switchSource(source), &m_settings, [](bool) {});
}

void TerminalSourceSection::askConsent(const QString &source)
{
    // Stored before the check for an open dialog, so a second request replaces the source that an
    // acceptance will switch to but opens no second question.
    m_pendingConsentSource = source;
    if (m_consent)
        return;
    m_consent = new QMessageBox(QMessageBox::Question, kConsentTitle,
                                m_languageManager.localized(kConsentMessageKey),
                                QMessageBox::NoButton, this);
    m_consent->setObjectName(u"settings-terminal-source-consent"_s);
    QPushButton *use =
        m_consent->addButton(m_languageManager.localized(kUseOwnKey), QMessageBox::AcceptRole);
    QPushButton *cancel =
        m_consent->addButton(m_languageManager.localized(kCancelKey), QMessageBox::RejectRole);
    // Cancel answers both Return and Escape, so closing the question without choosing never
    // switches.
    m_consent->setDefaultButton(cancel);
    m_consent->setEscapeButton(cancel);
    // The buttons are custom ones, so the result code of finished does not tell which was pressed;
    // the clicked button does.
    connect(m_consent, &QMessageBox::finished, this,
            [this, use] { consentFinished(m_consent && m_consent->clickedButton() == use); });
    // Returns at once; the answer arrives later in consentFinished().
    m_consent->open();
}

void TerminalSourceSection::consentFinished(bool accepted)
{
    // Taken out before anything else, so each pending source is used at most once and a refusal
    // leaves none behind.
    const std::optional<QString> source = std::exchange(m_pendingConsentSource, std::nullopt);
    if (m_consent) {
        // This runs inside the dialog's own finished signal, so the dialog must outlive the call.
        // Clearing the pointer at once lets askConsent() open a new one.
        m_consent->deleteLater();
        m_consent = nullptr;
    }
    if (accepted && source)
        switchTo(*source);
}

void TerminalSourceSection::setHovered(const QString &source, bool inside)
{
    // When the pointer moves from row A to row B and B's enter comes first, the hovered source is
    // already B; the late leave of A then changes nothing.
    const std::optional<QString> hovered =
        inside ? std::optional(source)
               : TerminalSourcePresentation::hoverAfterLeaving(m_hoveredSource, source);
    if (hovered == m_hoveredSource)
        return;
    m_hoveredSource = hovered;
    render();
}

void TerminalSourceSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. They start no new listing, and hideEvent() skips them in the same way.
    if (event->spontaneous())
        return;
    // A requested stop cannot be taken back, so each show needs a new source; with the old one,
    // every listing after the first hide would start already stopped.
    m_refreshStop = std::stop_source();
    m_refreshTimer.start();
}

void TerminalSourceSection::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    // Two stages need cancelling: the timer covers a listing that has not begun, the stop request
    // one that is running. A section shown for less than kRefreshDelay therefore lists nothing.
    m_refreshTimer.stop();
    m_refreshStop.request_stop();
}

void TerminalSourceSection::refresh()
{
    // The token is fetched when the timer fires, so it belongs to the latest show.
    QCoro::connect(m_settings.refreshSources(m_refreshStop.get_token()), this, [] {});
}

void TerminalSourceSection::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void TerminalSourceSection::retranslate()
{
    m_title->setText(m_languageManager.localized(kTitleKey));
    m_subtitle->setText(m_languageManager.localized(kSubtitleKey));
    m_caption->setText(m_languageManager.localized(kCaptionKey));
    m_useOwn->setText(m_languageManager.localized(kUseOwnKey));
    // The badge text is looked up while painting, so a repaint is enough to translate it.
    for (TmuxSourceRow *row : std::as_const(m_rows))
        row->update();
}

// Resolves each colour for the current palette and writes it into the children. The section's own
// palette is left alone, so handling PaletteChange here does not set off another one.
void TerminalSourceSection::applyColours()
{
    using namespace BrivaneUI::DesignTokens;
    const bool dark = isDark(this);
    setTextColour(m_title, Palette::fgPrimary.resolved(dark));
    setTextColour(m_subtitle, secondaryContentInk(dark));
    setTextColour(m_caption, secondaryContentInk(dark));
    setTextColour(m_useOwn, Palette::accent.resolved(dark));
    setTextColour(m_error, Palette::statusErr.resolved(dark));
    // The selector names the card, so the background and radius do not spread to the caption, rows
    // and link inside it.
    m_card->setStyleSheet(
        u"#settings-terminal-source-card { background: %1; border-radius: %2px; }"_s
            .arg(Palette::bgElevated.resolved(dark).name())
            .arg(kCardRadius));
    m_icon->setPalette(palette());
}

void TerminalSourceSection::render()
{
    TerminalSourcePresentation::Input input;
    input.currentSource = m_settings.currentSource();
    input.candidates = m_settings.candidates();
    input.isRefreshing = m_settings.isRefreshing();
    input.isSwitching = m_settings.isSwitching();
    input.lastError = m_settings.lastError();
    input.hoveredSource = m_hoveredSource;
    const TerminalSourcePresentation next = TerminalSourcePresentation::make(input);

    m_progress->setVisible(next.showsProgress);
    m_error->setText(next.errorText.value_or(QString()));
    m_error->setVisible(next.errorText.has_value());
    const auto sameSources = [&] {
        if (next.rows.size() != m_rows.size())
            return false;
        for (qsizetype i = 0; i < m_rows.size(); ++i) {
            if (m_rows[i]->row().candidate.source != next.rows[i].candidate.source)
                return false;
        }
        return true;
    };
    m_presentation = next;
    // Same sources in the same order: the rows stay (and keep the pointer over them).
    if (sameSources()) {
        // The caption and the link depend only on how many sources there are and on their names,
        // so with the same sources both are already right and only the rows need the new state.
        for (qsizetype i = 0; i < m_rows.size(); ++i)
            m_rows[i]->setRow(m_presentation.rows[i], m_languageManager.locale());
        return;
    }

    // render() can be reached from a row's own signal, as setHovered() shows, so the rows must not
    // be destroyed before that signal returns.
    for (TmuxSourceRow *row : std::as_const(m_rows))
        row->deleteLater();
    m_rows.clear();
    // Deletes the layout items only, not their widgets. The caption and the link survive and are
    // added again below, which restores the order caption, rows, link.
    while (m_cardLayout->count() > 0)
        delete m_cardLayout->takeAt(0);

    // Being out of the layout does not hide a widget; without this it would stay at its old place
    // in the card.
    m_caption->setVisible(m_presentation.showsCaption);
    if (m_presentation.showsCaption)
        m_cardLayout->addWidget(m_caption);
    for (const TerminalSourcePresentation::Row &state : std::as_const(m_presentation.rows)) {
        auto *row = new TmuxSourceRow(state, m_languageManager.locale(), m_card);
        // The lambdas keep a copy, because state refers into m_presentation, which the next
        // render() replaces.
        const QString source = state.candidate.source;
        connect(row, &TmuxSourceRow::clicked, this, [this, source] { select(source); });
        connect(row, &TmuxSourceRow::hovered, this,
                [this, source](bool inside) { setHovered(source, inside); });
        m_cardLayout->addWidget(row);
        m_rows.append(row);
    }
    m_useOwn->setVisible(m_presentation.showsUseOwnLink);
    if (m_presentation.showsUseOwnLink)
        m_cardLayout->addWidget(m_useOwn, 0, Qt::AlignLeft);
}

} // namespace VaskelDesktop

#include "moc_TerminalSourceSection.cpp"
