/*
 * Draws a pane's header bar and keeps its host usage readout running only while it can be seen.
 * The bar builds two stacked rows once, one for no selection and one for a selected pane, and
 * afterwards only changes their contents. A caller fills a Content, partly through select, and
 * hands it to setContent, which leads to refresh; theme, width and palette changes end there too.
 * From refresh, followUsage decides whether the usage source runs, and refreshUsage then copies
 * its label into the row. Both depend on m_usageStarted, so that flag must match what the source
 * was last told.
 */
#include "Terminal/TerminalPaneHeaderBar.h"

#include "App/AppLifecycleGate.h"
#include "GlassChrome/DesktopCardSurface.h"
#include "GlassChrome/GlassObservation.h"
#include "Machines/GlobalMachineSwitcherControl.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"
#include "Terminal/PaneHeaderBadges.h"
#include "Terminal/PaneRowLabels.h"
#include "Terminal/TerminalHostUsage.h"

#include <BrivaneUI/DesignTokens.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace Tokens = BrivaneUI::DesignTokens;
using TerminalViewerCore::PaneGroup;
using TerminalViewerCore::PaneRow;

namespace {

/// One line of text in one ink, cut at its tail when narrowed.
class HeaderText : public QWidget
{
public:
    HeaderText(const QString &name, int pixelSize, QFont::Weight weight, int trailing = 0)
        : m_trailing(trailing)
    {
        setObjectName(name);
        QFont font = this->font();
        font.setPixelSize(pixelSize);
        font.setWeight(weight);
        setFont(font);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    // An unchanged text returns early, so the periodic usage redraw causes no layout pass; a
    // changed one needs updateGeometry because sizeHint depends on it.
    void setText(const QString &text)
    {
        if (text == m_text)
            return;
        m_text = text;
        updateGeometry();
        update();
    }
    const QString &text() const { return m_text; }
    void setInk(const QColor &ink)
    {
        m_ink = ink;
        update();
    }
    QColor ink() const { return m_ink; }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // The extra pixel leaves room for rounding so that a text given its full hint is not
        // elided. A 40-pixel text with a trailing gap of 8 asks for 49; an empty text asks for 0,
        // gap included.
        return QSize(m_text.isEmpty() ? 0 : metrics.horizontalAdvance(m_text) + 1 + m_trailing,
                     metrics.height());
    }
    // A minimum width of zero lets a layout squeeze the text below its hint, which is when
    // paintEvent elides it.
    QSize minimumSizeHint() const override { return QSize(0, QFontMetrics(font()).height()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(m_ink);
        // The trailing gap is taken off before eliding, so the text never runs into the space it
        // keeps clear on its right.
        const QRect area = rect().adjusted(0, 0, -m_trailing, 0);
        painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetrics(font()).elidedText(m_text, Qt::ElideRight, area.width()));
    }

private:
    QString m_text;
    QColor m_ink;
    int m_trailing;
};

/// A 24-point button drawn as one symbol in the header's ink, with a soft hover backing.
class SymbolButton : public QToolButton
{
public:
    explicit SymbolButton(QString symbol, int inset) : m_symbol(std::move(symbol)), m_inset(inset)
    {
        setFixedSize(24, 24);
        setCursor(Qt::PointingHandCursor);
        // WA_Hover makes Qt repaint the button when the pointer enters or leaves; the backing in
        // paintEvent relies on that.
        setAttribute(Qt::WA_Hover);
    }

    void setInks(const QColor &foreground, const QColor &disabled)
    {
        m_foreground = foreground;
        m_disabled = disabled;
        update();
    }
    QColor shownInk() const { return isEnabled() ? m_foreground : m_disabled; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse() && isEnabled()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(127, 127, 127, 40));
            painter.drawRoundedRect(QRectF(rect()), 6, 6);
        }
        // The symbol gets what the inset leaves of the button: with an inset of 5 the 24-point
        // square shrinks to 14 by 14.
        SharedIcon::paint(painter, QRectF(rect()).adjusted(m_inset, m_inset, -m_inset, -m_inset),
                          m_symbol, shownInk());
    }

private:
    QString m_symbol;
    int m_inset;
    QColor m_foreground;
    QColor m_disabled;
};

/// A clear item of no size.
QWidget *placeholder(const QString &name)
{
    auto *widget = new QWidget;
    widget->setObjectName(name);
    widget->setFixedSize(0, 0);
    return widget;
}

// The cast is unchecked. It holds for m_prompt, m_title and m_readout, which build creates as
// HeaderText; no other widget may be passed.
HeaderText *text(QWidget *widget)
{
    return static_cast<HeaderText *>(widget);
}

} // namespace

// Clears the selection fields first, so an absent or unknown pane id leaves no trace of the pane
// before. Fields outside the selection, such as mark or onWallpaper, are left as the caller set
// them. If two rows share an id, the first in group order wins.
void TerminalPaneHeaderBar::select(Content &content, const QList<PaneGroup> &groups,
                                   const std::optional<QString> &paneId, const PaneLookup &pane)
{
    content.row.reset();
    content.groupId.clear();
    content.groupTitle.clear();
    content.title.clear();
    content.activity.reset();
    content.hasSelection = false;
    if (!paneId)
        return;
    for (const PaneGroup &group : groups)
        for (const PaneRow &row : group.rows)
            if (row.id == *paneId) {
                content.row = row;
                content.groupId = group.id;
                content.groupTitle = group.title;
                content.title = PaneRowLabels::paneHeaderTitle(row, group.id, group.title);
                content.activity =
                    PaneHeaderWorkerActivity::resolve(row, group, teamSummary(row, group, pane));
                content.hasSelection = true;
                return;
            }
}

// Looks for a summary in three steps: the group's first manager, then the row itself, then each
// member in order. A pane that is not found or has no summary just passes the search on, so a
// manager without one does not hide a summary held by a member. Without a lookup there is no
// summary.
std::optional<BrivaneCore::TeamSummary>
TerminalPaneHeaderBar::teamSummary(const PaneRow &row, const PaneGroup &group,
                                   const PaneLookup &pane)
{
    if (!pane)
        return std::nullopt;
    const auto summaryOf = [&](const QString &id) -> std::optional<BrivaneCore::TeamSummary> {
        const std::optional<ControlPlaneCore::PaneEntry> entry = pane(id);
        return entry ? entry->teamSummary : std::nullopt;
    };
    const auto manager = std::find_if(group.rows.cbegin(), group.rows.cend(),
                                      [](const PaneRow &member) { return member.isManager; });
    if (manager != group.rows.cend())
        if (auto summary = summaryOf(manager->id))
            return summary;
    if (auto summary = summaryOf(row.id))
        return summary;
    for (const PaneRow &member : group.rows)
        if (auto summary = summaryOf(member.id))
            return summary;
    return std::nullopt;
}

void TerminalPaneHeaderBar::paintEvent(QPaintEvent *)
{
    // Catches a change of theme that reached the bar without a refresh. The refresh is queued
    // because it alters child widgets and the layout, which must not happen during painting; it
    // also updates m_dark, so the next paint finds the two equal and does not queue again.
    if (GlassObservation::isDark(this) != m_dark)
        QMetaObject::invokeMethod(this, &TerminalPaneHeaderBar::refresh, Qt::QueuedConnection);
    QPainter painter(this);
    paintRailChrome(painter, rect(), this);
}

TerminalPaneHeaderBar::TerminalPaneHeaderBar(Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options))
{
    setObjectName(u"pane-header-bar"_s);
    GlassObservation::follow(this);
    setFixedHeight(kHeight);
    build();

    // A usage source passed in the options is used as it is and is not replaced later; otherwise
    // the bar creates its own as a child.
    m_usage = m_options.usage ? m_options.usage
                              : new TerminalHostUsage({.clock = m_options.usageClock}, this);
    connect(m_usage, &TerminalHostUsage::readingChanged, this,
            &TerminalPaneHeaderBar::refreshUsage);
    if (m_options.lifecycle)
        connect(m_options.lifecycle, &AppLifecycleGate::isForegroundAndVisibleChanged, this,
                &TerminalPaneHeaderBar::followUsage);
    // The fresh window of a reading ends without a new one; the label follows at its pace.
    auto *redraw = new QTimer(this);
    // With a tick every 10,000 ms, a label whose reading has gone stale stays at most about ten
    // seconds longer.
    redraw->setInterval(10000);
    connect(redraw, &QTimer::timeout, this, &TerminalPaneHeaderBar::refreshUsage);
    redraw->start();
    // Comes last because refresh touches the widgets made by build and may start the usage source.
    refresh();
}

TerminalPaneHeaderBar::~TerminalPaneHeaderBar() = default;

// Creates every widget once; which optional controls exist is settled here from the options, so
// setting a handler later would not add its button.
void TerminalPaneHeaderBar::build()
{
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 0, 16, 2);
    outer->setSpacing(8);
    m_viewport = new PaneHeaderWidthViewport;
    outer->addWidget(m_viewport, 1);
    // Crossing the width limit affects both the activity badge and the usage source, hence a full
    // refresh and not just a new layout.
    connect(m_viewport, &PaneHeaderWidthViewport::fitsHostUsageChanged, this,
            &TerminalPaneHeaderBar::refresh);
    // The close button sits beside the viewport and not in a row, so it keeps its place when the
    // rows are swapped and the viewport's width never includes it.
    if (m_options.close) {
        m_close = new TerminalCloseButton;
        connect(m_close, &QAbstractButton::clicked, this, [this] { m_options.close(); });
        outer->addWidget(m_close);
    }
    m_rows = new QStackedLayout(m_viewport);
    m_rows->setContentsMargins(0, 0, 0, 0);

    const auto attachButton = [this](bool imagesOnly, const QString &name) -> QAbstractButton * {
        const QString help = LanguageManager::localized(
            imagesOnly ? "macos.terminal_drop.attach_image" : "macos.terminal_drop.attach_file");
        auto *button = new SymbolButton(imagesOnly ? u"photo"_s : u"paperclip"_s, 5);
        button->setObjectName(name);
        button->setToolTip(help);
        button->setAccessibleName(help);
        connect(button, &QAbstractButton::clicked, this,
                [this, imagesOnly] { m_options.attach(imagesOnly); });
        return button;
    };

    // Nothing selected: a prompt between the mark and the controls.
    m_emptyRow = new QWidget;
    m_emptyRow->setObjectName(u"pane-header-empty-row"_s);
    auto *empty = new QHBoxLayout(m_emptyRow);
    empty->setContentsMargins(0, 0, 0, 0);
    empty->setSpacing(10);
    m_emptyMark = new TerminalHeaderConnectionIndicator;
    empty->addWidget(m_emptyMark);
    m_prompt = new HeaderText(u"pane-header-prompt"_s, 12, QFont::Medium);
    text(m_prompt)->setText(LanguageManager::localized("macos.terminal_viewer_window.select_a_pane"));
    empty->addWidget(m_prompt, 1);
    if (m_options.machinePickerStore) {
        m_emptySwitcher = new GlobalMachineSwitcherControl(m_options.machinePickerStore,
                                                           m_options.activeMachine, m_emptyRow);
        empty->addWidget(m_emptySwitcher);
    }
    if (m_options.attach) {
        m_emptyAttachFile = attachButton(false, u"pane-header-empty-attach-file"_s);
        m_emptyAttachImage = attachButton(true, u"pane-header-empty-attach-image"_s);
        empty->addWidget(m_emptyAttachFile);
        empty->addWidget(m_emptyAttachImage);
    }
    m_rows->addWidget(m_emptyRow);

    // A pane selected: nine items that give way by priority.
    m_selectedRow = new QWidget;
    m_selectedRow->setObjectName(u"pane-header-selected-row"_s);
    m_priority = new PaneHeaderPriorityLayout(10, 24, m_selectedRow);
    m_mark = new TerminalHeaderConnectionIndicator;
    m_role = new PaneRoleBadge;

    auto *titleGroup = new QWidget;
    titleGroup->setObjectName(u"pane-header-title-group"_s);
    auto *titleRow = new QHBoxLayout(titleGroup);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(8);
    m_title = new HeaderText(u"pane-header-title"_s, 12, QFont::Medium);
    titleRow->addWidget(m_title, 0);
    m_activity = new PaneHeaderWorkerActivityBadge;
    titleRow->addWidget(m_activity);
    // The stretch takes up the spare width, which keeps the activity badge right beside the title
    // instead of at the far end of the group.
    titleRow->addStretch(1);

    auto *usageGroup = new QWidget;
    usageGroup->setObjectName(u"pane-header-usage-group"_s);
    auto *usageRow = new QHBoxLayout(usageGroup);
    usageRow->setContentsMargins(0, 0, 0, 0);
    usageRow->setSpacing(0);
    // The gap of 8 before the pane id belongs to the readout itself, while the row's spacing is 0,
    // so the gap goes away together with a hidden or empty readout.
    m_readout = new HeaderText(u"pane-header-host-usage"_s, 11, QFont::Normal, 8);
    // Starting from the readout's own font keeps the pixel size and weight set by HeaderText; only
    // the style hint changes.
    QFont digits = m_readout->font();
    digits.setStyleHint(QFont::Monospace);
    m_readout->setFont(digits);
    usageRow->addWidget(m_readout);
    m_paneId = new PaneIdBadge;
    usageRow->addWidget(m_paneId);

    m_priority->addWidget(m_mark);
    m_priority->addWidget(m_role);
    m_priority->addWidget(placeholder(u"pane-header-accessory"_s));
    m_priority->addWidget(titleGroup);
    m_priority->addWidget(usageGroup);
    if (m_options.attach) {
        m_attachFile = attachButton(false, u"pane-header-attach-file"_s);
        m_attachImage = attachButton(true, u"pane-header-attach-image"_s);
        auto *menu = new SymbolButton(u"paperclip"_s, 4);
        menu->setObjectName(u"pane-header-attach-menu"_s);
        menu->setToolTip(LanguageManager::localized("macos.terminal_drop.attach_file"));
        menu->setAccessibleName(menu->toolTip());
        connect(menu, &QAbstractButton::clicked, this, &TerminalPaneHeaderBar::openAttachMenu);
        m_attachMenu = menu;
        m_priority->addWidget(m_attachFile);
        m_priority->addWidget(m_attachImage);
        m_priority->addWidget(m_attachMenu);
    } else {
        m_priority->addWidget(placeholder(u"pane-header-attach-file"_s));
        m_priority->addWidget(placeholder(u"pane-header-attach-image"_s));
        m_priority->addWidget(placeholder(u"pane-header-attach-menu"_s));
    }
    if (m_options.machinePickerStore) {
        m_switcherSlot = new PaneHeaderInlineMachineSwitcherSlot(m_options.machinePickerStore,
                                                                 m_options.activeMachine);
        m_priority->addWidget(m_switcherSlot);
    } else {
        m_priority->addWidget(placeholder(u"pane-header-machine-switcher-slot"_s));
    }
    m_rows->addWidget(m_selectedRow);
}

// Closes a menu that is still open before making a new one, so two never show together. The menu
// deletes itself on closing, and popup returns at once, so the choice arrives later through the
// triggered signals.
void TerminalPaneHeaderBar::openAttachMenu()
{
    if (m_attachPopup)
        m_attachPopup->close();
    m_attachPopup = new QMenu(this);
    m_attachPopup->setObjectName(u"pane-header-attach-menu-items"_s);
    m_attachPopup->setAttribute(Qt::WA_DeleteOnClose);
    QAction *files = m_attachPopup->addAction(
        LanguageManager::localized("macos.terminal_drop.attach_file"));
    files->setObjectName(u"pane-header-attach-menu-files"_s);
    connect(files, &QAction::triggered, this, [this] { m_options.attach(false); });
    QAction *images = m_attachPopup->addAction(
        LanguageManager::localized("macos.terminal_drop.attach_image"));
    images->setObjectName(u"pane-header-attach-menu-images"_s);
    connect(images, &QAction::triggered, this, [this] { m_options.attach(true); });
    // The point is the button's lower left corner: with a height of 24 the menu opens at (0, 24)
    // in the button's coordinates.
    m_attachPopup->popup(m_attachMenu->mapToGlobal(QPoint(0, m_attachMenu->height())));
}

// Equal content is dropped, so callers may pass the whole state as often as they like; a field
// left out of Content's comparison would not reach the screen by itself.
void TerminalPaneHeaderBar::setContent(const Content &content)
{
    if (content == m_content)
        return;
    m_content = content;
    refresh();
}

QColor TerminalPaneHeaderBar::primaryText() const
{
    // Only a dark bar over wallpaper takes the fixed light ink; a light bar keeps its normal ink
    // with or without wallpaper.
    if (m_dark && m_content.onWallpaper)
        return Tokens::Palette::bgElevated.light;
    return Tokens::Palette::fgPrimary.resolved(m_dark);
}

QColor TerminalPaneHeaderBar::mutedText() const
{
    // Same ink as primaryText in this case, so over dark wallpaper a disabled button is not told
    // apart by its color.
    if (m_dark && m_content.onWallpaper)
        return Tokens::Palette::bgElevated.light;
    return Tokens::secondaryContentInk(m_dark);
}

bool TerminalPaneHeaderBar::fitsHostUsage() const
{
    return m_viewport->fitsHostUsage();
}

// Computed for the selected row's present width, so the answer may differ after a resize.
PaneHeaderPriorityPlan TerminalPaneHeaderBar::plan() const
{
    return m_priority->planFor(m_selectedRow->width());
}

bool TerminalPaneHeaderBar::isPlaced(const QWidget *child)
{
    // A child counts as shown only with some width and a left edge right of -10000: at x 16 and
    // width 24 it does, at x -10000 or with width 0 it does not.
    return child->geometry().x() > -10000 && child->width() > 0;
}

// Each row has its own indicator, attach buttons and switcher; this and the accessors below pick
// the set of the row that goes with the selection.
TerminalHeaderConnectionIndicator *TerminalPaneHeaderBar::indicator() const
{
    return m_content.hasSelection ? m_mark : m_emptyMark;
}

QAbstractButton *TerminalPaneHeaderBar::attachFileButton() const
{
    return m_content.hasSelection ? m_attachFile : m_emptyAttachFile;
}

QAbstractButton *TerminalPaneHeaderBar::attachImageButton() const
{
    return m_content.hasSelection ? m_attachImage : m_emptyAttachImage;
}

QAbstractButton *TerminalPaneHeaderBar::closeButton() const
{
    return m_close;
}

GlobalMachineSwitcherControl *TerminalPaneHeaderBar::machineSwitcher() const
{
    if (m_content.hasSelection)
        return m_switcherSlot ? m_switcherSlot->control() : nullptr;
    return m_emptySwitcher;
}

void TerminalPaneHeaderBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refresh();
}

// Brings every child into line with m_content and the theme. It may be called at any time after
// build and repeats without harm, since it sets states outright and followUsage acts only on a
// change.
void TerminalPaneHeaderBar::refresh()
{
    // Must come first: primaryText and mutedText read m_dark.
    m_dark = GlassObservation::isDark(this);
    const QColor primary = primaryText();
    const QColor muted = mutedText();
    const bool wallpaper = m_content.onWallpaper;
    const bool selected = m_content.hasSelection && m_content.row;

    m_emptyMark->setConnection(m_content.mark, Qt::transparent, muted);
    text(m_prompt)->setInk(muted);
    setHeaderTextShadow(m_prompt, wallpaper);
    for (QAbstractButton *button : {m_emptyAttachFile, m_emptyAttachImage, m_attachFile,
                                    m_attachImage, m_attachMenu})
        if (button) {
            // The cast holds because all five buttons are created as SymbolButton in build.
            static_cast<SymbolButton *>(button)->setInks(primary, muted);
            button->setEnabled(m_content.hasSelection);
        }
    if (m_close)
        m_close->setEnabled(m_content.hasSelection && !m_content.removing);
    // Both switchers are updated, also the one in the hidden row, so that it is current when the
    // rows swap.
    for (GlobalMachineSwitcherControl *switcher :
         {m_emptySwitcher, m_switcherSlot ? m_switcherSlot->control() : nullptr})
        if (switcher)
            switcher->setSignedIn(m_content.signedIn);

    if (selected) {
        const PaneRow &row = *m_content.row;
        const bool exited = row.statusCaption == u"exited"_s;
        const bool unknown = row.statusCaption == u"unknown"_s;
        // A row marked running still gets the muted dot when its caption is "unknown".
        const QColor dot = row.isRunning && !unknown ? Tokens::Palette::accent.resolved(m_dark)
                                                     : Tokens::secondaryContentInk(m_dark);
        m_mark->setConnection(m_content.mark, dot, muted);
        m_role->setPane(row.role, row.agentKind, exited);
        m_role->setInk(primary);
        text(m_title)->setText(m_content.title);
        text(m_title)->setInk(primary);
        m_title->setToolTip(m_content.title);
        setHeaderTextShadow(m_title, wallpaper);
        // The badge shares the width limit of the usage readout, so a narrow bar hides it even
        // when there is activity.
        const bool activity = m_content.activity && fitsHostUsage();
        if (activity)
            m_activity->setActivity(*m_content.activity, primary, muted, wallpaper);
        m_activity->setVisible(activity);
        PaneIdBadge::Status status;
        status.isRunning = row.isRunning;
        // The member status decides when there is one: with any state other than NeedsYou the pane
        // is not awaiting, even if m_content.awaiting is true. The content's flag counts only
        // without a member status.
        status.isAwaiting = row.memberStatus
                                ? row.memberStatus->state() ==
                                      DesktopIsolationCore::MemberStatus::State::NeedsYou
                                : m_content.awaiting;
        status.isUnknown = unknown;
        status.isExited = exited;
        m_paneId->setPane(row.id, status);
    }
    m_rows->setCurrentWidget(selected ? m_selectedRow : m_emptyRow);
    text(m_readout)->setInk(muted);
    // The source is started or stopped before the label is read, as refreshUsage goes by
    // m_usageStarted.
    followUsage();
    refreshUsage();
    m_priority->invalidate();
    update();
}

// Switches the machine whose usage is read. While the bar is hidden or the readout is not wanted,
// the id is only stored and used at the next start.
void TerminalPaneHeaderBar::setUsageSource(std::optional<qint64> daemonId)
{
    if (daemonId == m_usageDaemon)
        return;
    m_usageDaemon = daemonId;
    // A new machine starts with an empty reading.
    if (m_usageStarted) {
        m_usage->stop();
        // Without this reset followUsage would see no change and return early. Going from machine
        // 3 to 7 while running, it stops, clears the flag, finds the readout still wanted and
        // starts with 7.
        m_usageStarted = false;
    }
    followUsage();
}

// Starts or stops the usage source when the answer to "can the readout be seen" changes; a single
// failed condition stops it. Without a lifecycle gate the application's state is not considered.
// Everything that alters one of the conditions must call this afterwards.
void TerminalPaneHeaderBar::followUsage()
{
    const bool wanted = m_shown && m_content.hasSelection && m_content.surfaceActive &&
                        !m_content.usageUnavailable && fitsHostUsage() &&
                        (!m_options.lifecycle || m_options.lifecycle->isForegroundAndVisible());
    if (wanted == m_usageStarted)
        return;
    // Set before the calls below, so a reading signalled during start is already shown.
    m_usageStarted = wanted;
    if (!wanted) {
        m_usage->stop();
        refreshUsage();
        return;
    }
    if (m_usageDaemon && !m_options.usage && m_options.relay) {
        // A remote readout needs the relay client of the moment.
        TerminalHostUsage::Options usage;
        usage.relay = m_options.relay();
        usage.clock = m_options.usageClock;
        // The old source is not running at this point. A late signal from it does no harm, since
        // refreshUsage reads m_usage, which is the new one by then.
        m_usage->deleteLater();
        m_usage = new TerminalHostUsage(usage, this);
        connect(m_usage, &TerminalHostUsage::readingChanged, this,
                &TerminalPaneHeaderBar::refreshUsage);
    }
    m_usage->start(m_usageDaemon);
    refreshUsage();
}

// The usage text as a user could see it: empty when the readout or its row is hidden, or when the
// priority layout gave the group no place. The group is tested because it, not the readout, is the
// layout's item. isVisibleTo ignores whether the bar itself is shown.
QString TerminalPaneHeaderBar::usageText() const
{
    return m_readout->isVisibleTo(const_cast<TerminalPaneHeaderBar *>(this)) &&
                   m_selectedRow->isVisibleTo(const_cast<TerminalPaneHeaderBar *>(this)) &&
                   isPlaced(m_readout->parentWidget())
               ? text(m_readout)->text()
               : QString();
}

void TerminalPaneHeaderBar::refreshUsage()
{
    // A stopped source counts as having no label, so an old reading does not linger after a stop.
    const std::optional<QString> label =
        m_usageStarted ? m_usage->currentLabel() : std::optional<QString>();
    text(m_readout)->setText(label.value_or(QString()));
    m_readout->setVisible(label.has_value());
    // The readout's width and visibility have changed, so the priority layout has to share out the
    // row again.
    m_priority->invalidate();
}

void TerminalPaneHeaderBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The flag is set before followUsage, which reads it; hideEvent keeps the same order so that a
    // hidden bar stops its source.
    m_shown = true;
    followUsage();
}

void TerminalPaneHeaderBar::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_shown = false;
    followUsage();
}

} // namespace VaskelDesktop

#include "moc_TerminalPaneHeaderBar.cpp"
