/*
 * Builds the uninstall card from a fixed frame (header, divider, switch) and one block that is
 * thrown away and rebuilt on each render. Manager signals lead to render(), which turns the
 * manager's state into a presentation and picks the block for it; clicks go the other way, to the
 * manager, so the card keeps no copy of the flow. A block takes its colours and texts when it is
 * built, hence the chain applyColours(), retranslate(), render(): a palette change enters at the
 * top, a language change in the middle. The free functions return widgets without a parent, which
 * gain an owner once a layout takes them in.
 */
#include "Settings/UninstallSection.h"

#include "Settings/SettingsToggleRow.h"
#include "Settings/UninstallManager.h"
#include "Settings/UninstallSectionPresentation.h"
#include "SharedUI/LanguageManager.h"

#include <BrivaneUI/DesignTokens.h>

#include <QDesktopServices>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

using Block = UninstallSectionPresentation::Block;

// Distances in device-independent pixels. Some are shared: kHeaderSpacing serves both the header
// and the switch's label, and kBodySpacing also separates the plan's two buttons.
constexpr int kCardPadding = 16;
constexpr int kCardSpacing = 12;
constexpr int kHeaderSpacing = 4;
constexpr int kBodySpacing = 10;
constexpr int kPlanSpacing = 16;
constexpr int kListSpacing = 4;
constexpr int kEntrySpacing = 2;
constexpr int kIconSize = 14;

// Names a text's role rather than a colour. The colour is looked up when the ink is applied, so a
// label keeps its old shade until setInk() runs again or the label is rebuilt.
enum class Ink { Primary, Secondary, Error, Warning };

QColor inkColour(Ink ink, bool dark)
{
    using namespace BrivaneUI::DesignTokens;
    switch (ink) {
    case Ink::Primary:
        return Palette::fgPrimary.resolved(dark);
    case Ink::Secondary:
        return secondaryContentInk(dark);
    case Ink::Error:
        return StatusInk::err.resolved(dark);
    case Ink::Warning:
        return Palette::statusWarn.resolved(dark);
    }
    // Reached only by a value outside the enumeration; the result is then an invalid QColor.
    return {};
}

// Works on a copy of the label's palette and changes WindowText alone, the role QLabel draws its
// text with. Without a colour group the call covers active, inactive and disabled, so a disabled
// label keeps the same ink.
void setInk(QLabel *label, Ink ink, bool dark)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, inkColour(ink, dark));
    label->setPalette(palette);
}

// Sets size, weight and ink explicitly; callers that want another font, such as headingLabel() and
// entryRow(), replace it afterwards. With no parent given, the caller must put the label into a
// layout or it has no owner.
QLabel *label(const QString &text, qreal pointSize, Ink ink, bool dark, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    font.setWeight(QFont::Normal);
    label->setFont(font);
    label->setWordWrap(true);
    setInk(label, ink, dark);
    return label;
}

/// The label font: the system font at 12 points, medium weight.
QLabel *headingLabel(const QString &text, Ink ink, bool dark)
{
    QLabel *heading = label(text, 12, ink, dark);
    QFont font = heading->font();
    font.setWeight(QFont::Medium);
    heading->setFont(font);
    return heading;
}

// Installs the layout on `owner`, which must not have one yet. The margins are cleared because
// stacks are nested here, and the style's default margins would add up at each level.
QVBoxLayout *stack(QWidget *owner, int spacing)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The button comes back without a parent and unconnected. An empty identifier leaves the object
// name unset.
QPushButton *button(const QString &text, const QString &identifier = {})
{
    auto *button = new QPushButton(text);
    if (!identifier.isEmpty())
        button->setObjectName(identifier);
    return button;
}

/// A symbol and a heading on one line.
QWidget *symbolHeading(QStyle::StandardPixmap symbol, const QString &text, Ink ink, bool dark,
                       const QStyle *style)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel;
    icon->setPixmap(style->standardIcon(symbol).pixmap(kIconSize, kIconSize));
    layout->addWidget(icon);
    layout->addWidget(headingLabel(text, ink, dark), 1);
    return row;
}

// One manifest entry: title, detail in a fixed-width font, and a reason line only when the entry
// has one. The key becomes part of the object name, so rows can be told apart by it.
QWidget *entryRow(const UninstallSectionPresentation::Entry &entry, bool dark)
{
    auto *row = new QWidget;
    row->setObjectName(u"settings-uninstall-entry-"_s + entry.key);
    QVBoxLayout *layout = stack(row, kEntrySpacing);
    layout->addWidget(label(entry.title, 12, Ink::Primary, dark));
    QLabel *detail = label(entry.detail, 11, Ink::Secondary, dark);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font brings its own size, so the 11 points given to label() have to be
    // set again. The ink is unaffected, as it lives in the palette.
    mono.setPointSizeF(11);
    detail->setFont(mono);
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(detail);
    if (entry.reason)
        layout->addWidget(label(*entry.reason, 10, Ink::Secondary, dark));
    return row;
}

QWidget *entryList(const QString &heading, Ink headingInk,
                   const QList<UninstallSectionPresentation::Entry> &entries, bool dark)
{
    auto *list = new QWidget;
    QVBoxLayout *layout = stack(list, kListSpacing);
    layout->addWidget(headingLabel(heading, headingInk, dark));
    // An empty list still shows its heading, followed by a line saying there is nothing, so the
    // user can tell an empty category from a missing one.
    if (entries.isEmpty()) {
        layout->addWidget(label(LanguageManager::localized("macos.uninstall_section.none"), 10,
                                Ink::Secondary, dark));
    }
    for (const UninstallSectionPresentation::Entry &entry : entries)
        layout->addWidget(entryRow(entry, dark));
    return list;
}

QWidget *progressBlock(const QString &text, bool dark)
{
    auto *block = new QWidget;
    auto *layout = new QHBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *indicator = new QProgressBar;
    // Equal minimum and maximum of 0 make QProgressBar a busy indicator; the manager's state
    // carries no percentage that could be shown.
    indicator->setRange(0, 0);
    indicator->setTextVisible(false);
    indicator->setMaximumWidth(80);
    layout->addWidget(indicator);
    layout->addWidget(label(text, 12, Ink::Secondary, dark), 1);
    return block;
}

} // namespace

// Creates the permanent widgets without their texts, which retranslate() fills in. Both references
// are kept and used by later events, so the two managers must outlive the section.
UninstallSection::UninstallSection(LanguageManager &languageManager, UninstallManager &manager,
                                   QWidget *parent)
    : QWidget(parent), m_languageManager(languageManager), m_manager(manager)
{
    setObjectName(u"settings-uninstall-section"_s);
    setAutoFillBackground(true);

    m_header = new QLabel;
    m_description = new QLabel;
    m_description->setWordWrap(true);
    auto *headerStack = new QWidget;
    QVBoxLayout *headerLayout = stack(headerStack, kHeaderSpacing);
    headerLayout->addWidget(m_header);
    headerLayout->addWidget(m_description);

    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);

    auto *toggleLabel = new QWidget;
    QVBoxLayout *toggleLabelLayout = stack(toggleLabel, kHeaderSpacing);
    m_toggleTitle = new QLabel;
    m_toggleExplanation = new QLabel;
    m_toggleExplanation->setWordWrap(true);
    toggleLabelLayout->addWidget(m_toggleTitle);
    toggleLabelLayout->addWidget(m_toggleExplanation);
    m_toggle = new SettingsToggleRow(toggleLabel);
    m_toggle->setObjectName(u"settings-uninstall-remove-local-data"_s);

    auto *body = new QWidget;
    QVBoxLayout *bodyLayout = stack(body, kBodySpacing);
    bodyLayout->addWidget(m_toggle);
    // The block gets a holder of its own, so that render() can swap it without disturbing its
    // place below the switch.
    auto *blockHolder = new QWidget;
    m_blockLayout = stack(blockHolder, 0);
    bodyLayout->addWidget(blockHolder);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    layout->setSpacing(kCardSpacing);
    layout->addWidget(headerStack);
    layout->addWidget(divider);
    layout->addWidget(body);
    layout->addStretch(1);

    // The row only asks for a change: the value lives in the manager, and render() writes it back
    // to the switch. The current state is checked again here, so a request that arrives while the
    // switch should be locked is dropped.
    connect(m_toggle, &SettingsToggleRow::toggleRequested, this, [this](bool on) {
        if (UninstallSectionPresentation::of(m_manager.state()).toggleEnabled)
            m_manager.setRemoveLocalData(on);
    });
    // A plan made with the other choice must never be executed.
    connect(&m_manager, &UninstallManager::removeLocalDataChanged, this, [this] {
        // The explicit render() moves the switch to the new value without relying on reset() to
        // change the state; in Idle, for instance, there is no plan to drop.
        m_manager.reset();
        render();
    });
    connect(&m_manager, &UninstallManager::stateChanged, this, &UninstallSection::render);

    // Must stay last: it runs through retranslate() to render(), which together use the labels,
    // the switch and m_blockLayout, and it creates the first block.
    applyColours();
}

void UninstallSection::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::PaletteChange)
        applyColours();
}

// Sets the texts of the permanent widgets, then renders, because the texts inside the block can
// only change by building it anew.
void UninstallSection::retranslate()
{
    m_header->setText(m_languageManager.localized(u"macos.uninstall_section.uninstall_vaskel"_s));
    m_description->setText(m_languageManager.localized(
        u"macos.uninstall_section.preview_exact_manifest_proven_changes_before_anything_is"_s));
    m_toggleTitle->setText(
        m_languageManager.localized(u"macos.uninstall_section.remove_local_data"_s));
    m_toggleExplanation->setText(m_languageManager.localized(
        u"macos.uninstall_section.off_by_default_removes_local_pairing_tokens_messages"_s));
    render();
}

void UninstallSection::applyColours()
{
    // Read before the card colour replaces Window below. A window of #303030 has a lightness of
    // 48/255, about 0.19, and selects the dark inks; white has 1.0 and selects the light ones.
    m_dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    QPalette card = palette();
    card.setColor(QPalette::Window, BrivaneUI::DesignTokens::Palette::bgElevated.resolved(m_dark));
    // Can send PaletteChange straight back to this widget, so changeEvent() may enter this method
    // again before the call returns. Qt sends no event for a palette equal to the current one,
    // which is what ends the nesting.
    setPalette(card);
    QFont headerFont = m_header->font();
    headerFont.setWeight(QFont::DemiBold);
    m_header->setFont(headerFont);
    setInk(m_header, Ink::Error, m_dark);
    for (auto [text, size, ink] : {std::tuple{m_description, 10, Ink::Secondary},
                                   std::tuple{m_toggleTitle, 12, Ink::Primary},
                                   std::tuple{m_toggleExplanation, 10, Ink::Secondary}}) {
        QFont font = text->font();
        font.setPointSizeF(size);
        text->setFont(font);
        setInk(text, ink, m_dark);
    }
    // Needed for colours as well as texts: the render() at its end rebuilds the block with the new
    // m_dark.
    retranslate();
}

// Safe to call at any time and repeatedly, since everything is derived afresh from the manager.
// The builders get `shown` by reference and it dies with this call, so a handler that runs later
// must copy what it needs.
void UninstallSection::render()
{
    const UninstallSectionPresentation shown = UninstallSectionPresentation::of(m_manager.state());
    m_toggle->setOn(m_manager.removeLocalData());
    m_toggle->setEnabled(shown.toggleEnabled);

    // Each case has to assign this, because it is used after the switch without a null check. A
    // new Block value therefore needs a case of its own.
    QWidget *block = nullptr;
    switch (shown.block) {
    case Block::PreviewButton: {
        block = new QWidget;
        auto *layout = new QHBoxLayout(block);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch(1);
        QPushButton *preview =
            button(m_languageManager.localized(u"macos.uninstall_section.preview_uninstall"_s),
                   u"settings-uninstall-preview"_s);
        connect(preview, &QPushButton::clicked, &m_manager, &UninstallManager::preview);
        layout->addWidget(preview);
        break;
    }
    case Block::Progress:
        block = progressBlock(shown.progressText, m_dark);
        break;
    case Block::Plan:
        block = planBlock(shown);
        break;
    case Block::Completed:
        block = completedBlock(shown);
        break;
    case Block::Failed:
        block = failedBlock(shown);
        break;
    }
    if (m_block) {
        // The old block may hold the button whose click led here: detach it now, free it later.
        m_block->hide();
        // Removing the parent also takes the block out of m_blockLayout, so the new block is the
        // only one in the holder and the only child found under the shared object name set below.
        m_block->setParent(nullptr);
        m_block->deleteLater();
    }
    m_block = block;
    m_block->setObjectName(u"settings-uninstall-state"_s);
    m_blockLayout->addWidget(m_block);
}

// Shows what will go, what stays, the grants left to the user and the notice, then the buttons.
// Cancel goes straight to the manager's reset(), while confirm only opens the dialog and starts
// nothing itself.
QWidget *UninstallSection::planBlock(const UninstallSectionPresentation &shown)
{
    auto *block = new QWidget;
    QVBoxLayout *layout = stack(block, kPlanSpacing);
    layout->addWidget(entryList(u"Will remove"_s, Ink::Error, shown.willRemove, m_dark));
    layout->addWidget(
        entryList(u"Retained — modified or unproven"_s, Ink::Secondary, shown.retained, m_dark));
    layout->addWidget(grantGroup(shown));
    layout->addWidget(label(shown.localDataNotice, 10, Ink::Secondary, m_dark));

    auto *buttons = new QWidget;
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kBodySpacing);
    QPushButton *cancel = button(m_languageManager.localized(u"macos.crew_control_view.cancel"_s),
                                 u"settings-uninstall-cancel"_s);
    cancel->setFlat(true);
    connect(cancel, &QPushButton::clicked, &m_manager, &UninstallManager::reset);
    QPushButton *confirm =
        button(m_languageManager.localized(u"macos.uninstall_section.confirm_uninstall"_s),
               u"settings-uninstall-confirm"_s);
    connect(confirm, &QPushButton::clicked, this, &UninstallSection::askForConfirmation);
    row->addWidget(cancel);
    row->addWidget(confirm);
    row->addStretch(1);
    layout->addWidget(buttons);
    return block;
}

QWidget *UninstallSection::completedBlock(const UninstallSectionPresentation &shown)
{
    auto *block = new QWidget;
    QVBoxLayout *layout = stack(block, kBodySpacing);
    layout->addWidget(
        symbolHeading(QStyle::SP_MessageBoxWarning,
                      m_languageManager.localized(u"macos.uninstall_section.not_fully_removed"_s),
                      Ink::Warning, m_dark, style()));
    QLabel *completion = label(shown.completion, 12, Ink::Primary, m_dark);
    completion->setObjectName(u"settings-uninstall-completion"_s);
    layout->addWidget(completion);
    layout->addWidget(grantGroup(shown));
    return block;
}

// Serves failures of both steps with the same button: the manager decides from the plan kept in
// its Failed state what a retry repeats.
QWidget *UninstallSection::failedBlock(const UninstallSectionPresentation &shown)
{
    auto *block = new QWidget;
    QVBoxLayout *layout = stack(block, kBodySpacing);
    layout->addWidget(symbolHeading(
        QStyle::SP_MessageBoxCritical,
        m_languageManager.localized(u"macos.uninstall_section.uninstall_stopped_safely"_s),
        Ink::Error, m_dark, style()));
    QLabel *message = label(shown.failureMessage, 10, Ink::Secondary, m_dark);
    message->setObjectName(u"settings-uninstall-failure"_s);
    layout->addWidget(message);
    layout->addWidget(
        label(m_languageManager.localized(
                  u"macos.uninstall_section.vaskel_runtime_was_retained_so_any_remaining_hooks"_s),
              10, Ink::Secondary, m_dark));
    QPushButton *retry =
        button(m_languageManager.localized(u"macos.uninstall_section.retry_uninstall"_s),
               u"settings-uninstall-retry"_s);
    connect(retry, &QPushButton::clicked, &m_manager, &UninstallManager::retry);
    // Created without a parent, the row cannot own the button yet; addLayout() below attaches it,
    // and the button then becomes a child of the block.
    auto *row = new QHBoxLayout;
    row->addWidget(retry);
    row->addStretch(1);
    layout->addLayout(row);
    return block;
}

// Shared by the plan and the completed block. The heading and explanation appear even when there
// are no grants.
QWidget *UninstallSection::grantGroup(const UninstallSectionPresentation &shown)
{
    auto *group = new QWidget;
    QVBoxLayout *layout = stack(group, kListSpacing);
    layout->addWidget(
        headingLabel(m_languageManager.localized(u"macos.uninstall_section.manual_tcc"_s),
                     Ink::Warning, m_dark));
    layout->addWidget(
        label(m_languageManager.localized(
                  u"macos.uninstall_section.vaskel_cannot_remove_these_macos_privacy_grants_the"_s),
              10, Ink::Secondary, m_dark));
    for (const UninstallSectionPresentation::Grant &grant : shown.grants) {
        QPushButton *link = button(grant.title, u"settings-uninstall-grant-"_s + grant.id);
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        // Copied for the click handler, which runs long after `shown` is gone. A grant without a
        // URL still gets its button, but clicking it does nothing.
        const std::optional<QUrl> url = grant.url;
        connect(link, &QPushButton::clicked, this, [url] {
            if (url)
                QDesktopServices::openUrl(*url);
        });
        layout->addWidget(link, 0, Qt::AlignLeft);
    }
    return group;
}

void UninstallSection::askForConfirmation()
{
    // Allows one dialog at a time, and only while a plan is shown. m_confirmation is a QPointer,
    // so it turns null by itself once the closed dialog is deleted, and the next click can open a
    // new one.
    if (m_confirmation || m_manager.state().kind != UninstallManager::State::Kind::Preview)
        return;
    // Owned by the section and not by the block, so a render() that replaces the block leaves an
    // open dialog in place.
    auto *dialog = new QMessageBox(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(u"settings-uninstall-confirmation"_s);
    dialog->setIcon(QMessageBox::Warning);
    dialog->setWindowTitle(UninstallSectionPresentation::confirmationTitle());
    // The title is repeated as the main text because macOS does not display a message box's window
    // title.
    dialog->setText(UninstallSectionPresentation::confirmationTitle());
    dialog->setInformativeText(m_languageManager.localized(
        u"macos.uninstall_section.only_the_exact_items_in_will_remove_are"_s));
    QPushButton *uninstall = dialog->addButton(
        m_languageManager.localized(u"macos.uninstall_section.uninstall_vaskel"_s),
        QMessageBox::DestructiveRole);
    uninstall->setObjectName(u"settings-uninstall-execute"_s);
    QPushButton *cancel = dialog->addButton(
        m_languageManager.localized(u"macos.crew_control_view.cancel"_s), QMessageBox::RejectRole);
    cancel->setObjectName(u"settings-uninstall-dialog-cancel"_s);
    // Enter therefore cancels. As the only button with the reject role, cancel also answers
    // Escape; it needs no connection, since closing the dialog is all it does.
    dialog->setDefaultButton(cancel);
    connect(uninstall, &QPushButton::clicked, &m_manager, &UninstallManager::execute);
    m_confirmation = dialog;
    // Returns at once instead of waiting for an answer, so the state may change while the dialog
    // is up. The click calls execute(), which by its contract does nothing unless a plan is still
    // shown.
    dialog->open();
}

} // namespace VaskelDesktop

#include "moc_UninstallSection.cpp"
