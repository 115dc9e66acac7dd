/*
 * Draws the parts of a roster row: a header with a clickable area beside optional trailing
 * actions, an identity strip of icon, dot, name and chip, and a button that pops up an action
 * menu. The widgets ask GlassObservation::isDark while painting, so their inks follow the surface
 * they sit on at that moment. In the menu button, update stores the items and the owner binding,
 * openMenu turns them into menu actions that remember that binding, and dispatch checks the
 * binding again before it runs a handler. A menu left open across an update therefore cannot run
 * an entry for another owner.
 */
#include "Crew/CrewRosterHeader.h"

#include "Crew/CrewLayoutProbe.h"

#include "GlassChrome/GlassButton.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "SharedUI/GlassControlPalette.h"
#include "SharedUI/SharedIcon.h"

#include <BrivaneUI/DesignTokens.h>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

namespace Palette = BrivaneUI::DesignTokens::Palette;
namespace G = GlassControlPalette;

/// The plain row button: no chrome, the content as its label, the whole rectangle clickable.
class RowButton : public QAbstractButton
{
public:
    explicit RowButton(QWidget *content, QWidget *parent) : QAbstractButton(parent)
    {
        // The layout makes the content a child of this button, so the content is destroyed with
        // it.
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 0, 8, 0);
        row->addWidget(content);
        // Presses pass through the content to the button beneath. Without this a child that
        // handles the mouse would keep the click and the row would not fire there.
        content->setAttribute(Qt::WA_TransparentForMouseEvents);
        setMinimumHeight(44);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override
    {
        // Floors the height at 44 and leaves the width alone: content of 120 × 20 plus the side
        // margins of 12 and 8 gives 140 × 44.
        return layout()->sizeHint().expandedTo({0, 44});
    }
    QSize minimumSizeHint() const override
    {
        return layout()->minimumSize().expandedTo({0, 44});
    }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so a body is required; it stays empty
    // because the content child paints itself.
    void paintEvent(QPaintEvent *) override {}
};

/// A filled dot whose tooltip and spoken label are the health help; without a colour of its own
/// it takes the secondary ink of where it is drawn.
class HealthDot : public QWidget
{
public:
    HealthDot(QColor color, QWidget *parent) : QWidget(parent), m_color(color) { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The fallback ink is looked up on each paint instead of being stored in m_color, so it
        // follows a change between light and dark.
        painter.setBrush(m_color.isValid()
                             ? m_color
                             : BrivaneUI::DesignTokens::secondaryContentInk(GlassObservation::isDark(this)));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_color;
};

// Paints a shared symbol in the secondary ink, in a fixed box slightly narrower than the symbol's
// square.
class TeamIcon : public QWidget
{
public:
    TeamIcon(QString symbol, QWidget *parent) : QWidget(parent), m_symbol(std::move(symbol))
    {
        setFixedSize(12, 14);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The square is 14 wide in a widget 12 wide; starting at -1 centres it, so one unit on
        // each side falls outside the widget.
        SharedIcon::paint(painter, QRectF(-1, 0, 14, 14), m_symbol,
                          BrivaneUI::DesignTokens::secondaryContentInk(GlassObservation::isDark(this)));
    }

private:
    QString m_symbol;
};

/// A label whose text colour is the primary ink of where it is drawn.
class PrimaryInkLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void showEvent(QShowEvent *event) override
    {
        applyInk(); // before the first paint, once the label knows where it sits
        QLabel::showEvent(event);
    }
    void paintEvent(QPaintEvent *event) override
    {
        applyInk();
        QLabel::paintEvent(event);
    }

private:
    void applyInk()
    {
        const QColor ink = Palette::fgPrimary.resolved(GlassObservation::isDark(this));
        // This also runs inside paintEvent, and setPalette schedules a repaint. Writing only when
        // a role differs lets the following paint find both roles equal and stop there.
        if (palette().color(QPalette::WindowText) != ink
            || palette().color(QPalette::ButtonText) != ink) {
            // Inside a button the label draws in the button's text role.
            QPalette inked = palette();
            inked.setColor(QPalette::WindowText, ink);
            inked.setColor(QPalette::ButtonText, ink);
            setPalette(inked);
        }
    }
};

/// A neutral status chip that can be compressed.
class TypeChip : public QLabel
{
public:
    TypeChip(const QString &text, QWidget *parent) : QLabel(text, parent)
    {
        QFont small = font();
        small.setPointSizeF(10);
        setFont(small);
        setContentsMargins(7, 1, 7, 1);
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed); // shrinks, never grows
        setMinimumWidth(0);
    }
    // A plain label asks for room for its text. A minimum width of 0 lets the layout squeeze the
    // chip below that, and paintEvent then elides the text; the height is kept.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    // Draws the pill and the text itself instead of calling QLabel, which would cut a long text
    // off without an ellipsis.
    void paintEvent(QPaintEvent *event) override
    {
        const bool dark = GlassObservation::isDark(this);
        {
            // The inner scope ends this painter before the palette changes and before the text
            // painter starts, since a widget accepts one active painter at a time.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(G::softBorder().resolved(dark), 1));
            painter.setBrush(G::neutralFill().resolved(dark));
            // The half-unit inset keeps the 1-wide border inside the widget: a 60 × 18 chip draws
            // a 59 × 17 shape with a corner radius of 8.5.
            const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        }
        // Works on a copy, so the text below already uses the right ink in this pass, and
        // setPalette is skipped when nothing changed, which avoids endless repaints.
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, BrivaneUI::DesignTokens::secondaryContentInk(dark));
        if (palette != this->palette())
            setPalette(palette);
        const QString full = text();
        // The contents rectangle leaves out the side margins of 7, so a chip 60 wide has 46 for
        // its text.
        const QString shown = fontMetrics().elidedText(full, Qt::ElideRight, contentsRect().width());
        QPainter painter(this);
        painter.setPen(palette.color(QPalette::WindowText));
        painter.drawText(contentsRect(), Qt::AlignCenter, shown);
        Q_UNUSED(event)
    }
};

} // namespace

// Both content and actions become children through the layouts. The actions sit beside the row
// button and not inside it, which is why disabling the button does not reach them.
CrewRosterHeader::CrewRosterHeader(const QString &accessibilityLabel,
                                   const QString &accessibilityHint, bool isEnabled,
                                   std::function<void()> action, QWidget *content,
                                   QWidget *actions, QWidget *parent)
    : QWidget(parent), m_row(new RowButton(content, this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The button has no text of its own, so assistive tools depend on this name and the
    // description below.
    m_row->setAccessibleName(accessibilityLabel);
    m_row->setAccessibleDescription(accessibilityHint);
    m_row->setEnabled(isEnabled);
    // The lambda keeps its own copy of the action. An empty std::function would throw when called,
    // hence the test.
    connect(m_row, &QAbstractButton::clicked, this, [action] {
        if (action)
            action();
    });
    // The stretch of 1 gives the row button the spare width, while the actions stay at their own
    // size.
    row->addWidget(m_row, 1);
    if (actions)
        row->addWidget(actions, 0, Qt::AlignVCenter);
    setMinimumHeight(44);
}

void CrewRosterHeader::setHighlighted(bool highlighted)
{
    // Setting the same value again costs no repaint.
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

void CrewRosterHeader::paintEvent(QPaintEvent *)
{
    if (!m_highlighted)
        return;
    // Borrows the fill and stroke of GroupHeaderButton. They are painted on this parent widget, so
    // the row button and the actions appear on top of them.
    const GroupHeaderButton::Look look = GroupHeaderButton::look(
        true, false, false, false,
        GlassEnvironment::flag(this, GlassEnvironment::Key::reduceTransparency),
        GlassObservation::isDark(this));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(look.stroke, 1));
    painter.setBrush(look.fill);
    painter.drawRoundedRect(body, 12, 12);
}

CrewRosterIdentity::CrewRosterIdentity(const QString &id, const QString &name, double nameWidth,
                                       const QString &symbol, QColor dotColor,
                                       const QString &typeLabel,
                                       const std::optional<QString> &typeHelp,
                                       const std::optional<QString> &managerHealthHelp,
                                       QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"crew-identity-"_s + id);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new TeamIcon(symbol, this));
    m_dot = new HealthDot(dotColor, this);
    // Missing help becomes an empty string, which Qt treats as no tooltip.
    m_dot->setToolTip(managerHealthHelp.value_or(QString()));
    m_dot->setAccessibleName(managerHealthHelp.value_or(QString()));
    row->addWidget(m_dot);
    // An empty name shows and is spoken as "-", while the tooltip below receives the real, empty
    // name and so does not appear.
    const QString shown = name.isEmpty() ? u"-"_s : name;
    auto *label = new PrimaryInkLabel(this);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(12);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    // Rounded up, so a column of 83.2 becomes 84 and a name that just fits is not elided for a
    // fraction of a unit.
    const int width = int(std::ceil(nameWidth));
    label->setFixedWidth(width);
    // Measured with the same font the label was given, and elided here once; the width is fixed,
    // so no later resize has to repeat it. The tooltip keeps the full name.
    label->setText(QFontMetrics(font).elidedText(shown, Qt::ElideRight, width));
    label->setToolTip(name);
    label->setAccessibleName(shown);
    m_name = label;
    row->addWidget(label);
    auto *chip = new TypeChip(typeLabel, this);
    chip->setToolTip(typeHelp.value_or(QString()));
    m_chip = chip;
    row->addWidget(chip);
    new CrewLayoutProbe(CrewLayoutProbe::Kind::memberRowMidY, u"header-chip-"_s + id, chip);
    new CrewLayoutProbe(CrewLayoutProbe::Kind::headerFrame, u"header-chip-"_s + id, chip);
    // The stretch takes the leftover width, which holds the icon, dot, name and chip together at
    // the leading edge.
    row->addStretch(0);
}

namespace {

/// Writes the text of a menu's destructive items in the error colour; the rest as the base style
/// draws it.
class DestructiveMenuStyle : public QProxyStyle
{
public:
    // Finds the action behind the item being drawn, and for an enabled destructive one hands the
    // base style a recoloured copy of the option. Disabled items keep their usual look.
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        // Both casts give null for other option types or widgets, and such calls fall through to
        // the base style unchanged.
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        const auto *menu = qobject_cast<const QMenu *>(widget);
        if (element == CE_MenuItem && item && menu && (item->state & State_Enabled)) {
            // The style option does not name its QAction, so the action is looked up by the
            // position of the item in the menu.
            const QAction *action = menu->actionAt(item->rect.center());
            if (action && action->property(kDestructiveProperty).toBool()) {
                QStyleOptionMenuItem red = *item;
                const QColor ink = BrivaneUI::DesignTokens::Palette::statusErr.resolved(
                    GlassObservation::isDark(menu));
                // Sets all three text roles, so the ink holds whichever of them the base style
                // reads.
                for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
                    red.palette.setColor(role, ink);
                QProxyStyle::drawControl(element, &red, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    // openMenu writes this property and drawControl reads it; sharing the constant keeps the two
    // in step.
    static constexpr auto kDestructiveProperty = "destructive";
};

} // namespace

TeamActionMenu::TeamActionMenu(const QString &identity, QList<Item> items,
                               const QString &accessibilityLabel, double fontSize,
                               const QString &triggerSystemImage, bool fillsRosterRow,
                               QWidget *parent)
    : QToolButton(parent), m_menu(new QMenu(this))
{
    auto *style = new DestructiveMenuStyle;
    // QWidget::setStyle does not take ownership, so the menu is made the parent to have the style
    // deleted with it.
    style->setParent(m_menu);
    m_menu->setStyle(style);
    setObjectName(u"team-actions-"_s + identity);
    setAutoRaise(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &TeamActionMenu::openMenu);
    GlassObservation::follow(this);
    // Goes through the same path as later updates: a first identity that is not empty moves the
    // generation from 0 to 1.
    update(identity, std::move(items), accessibilityLabel, fontSize, triggerSystemImage,
           fillsRosterRow);
}

void TeamActionMenu::update(const QString &identity, QList<Item> items,
                            const QString &accessibilityLabel, double fontSize,
                            const QString &triggerSystemImage, bool fillsRosterRow)
{
    // The size policy is fixed and the hint depends on this flag, so the layout must be told when
    // it changes.
    if (fillsRosterRow != m_fillsRow) {
        m_fillsRow = fillsRosterRow;
        updateGeometry();
    }
    // Serving "a", then "b", then "a" again gives generations 1, 2 and 3. An entry from the first
    // "a" is thus refused although the identity matches, while a refresh under the same identity
    // keeps open entries valid.
    if (identity != m_binding.identity)
        m_binding = {identity, m_binding.generation + 1};
    m_items = std::move(items);
    m_fontSize = fontSize;
    m_trigger = triggerSystemImage;
    setAccessibleName(accessibilityLabel);
    setToolTip(accessibilityLabel);
    // Qualified because the update of this class hides the one that requests a repaint.
    QWidget::update();
}

QSize TeamActionMenu::targetSize() const
{
    return m_fillsRow ? QSize(52, 44) : QSize(28, 28);
}

QSize TeamActionMenu::sizeHint() const
{
    return targetSize();
}

void TeamActionMenu::openMenu()
{
    // Clearing deletes the actions the menu owns, and their connections go with them, so entries
    // do not pile up from click to click.
    m_menu->clear();
    QFont font = m_menu->font();
    font.setPointSizeF(m_fontSize);
    m_menu->setFont(font);
    const QPointer<TeamActionMenu> self(this);
    for (const Item &item : std::as_const(m_items)) {
        if (item.dividerBefore)
            m_menu->addSeparator();
        QAction *action = m_menu->addAction(item.title);
        action->setData(item.action);
        action->setEnabled(item.isEnabled);
        action->setProperty(DestructiveMenuStyle::kDestructiveProperty, item.destructive);
        if (!item.systemImage.isEmpty()) {
            action->setObjectName(item.systemImage);
            // The symbol before the title; a symbol the set lacks shows none.
            if (SharedIcon::contains(item.systemImage)) {
                const qreal ratio = devicePixelRatioF();
                // Allocated in device pixels: a ratio of 2 gives 32 × 32 pixels that still measure
                // 16 × 16 when drawn, so the symbol stays sharp.
                QPixmap pixmap(QSize(16, 16) * ratio);
                pixmap.setDevicePixelRatio(ratio);
                pixmap.fill(Qt::transparent);
                QPainter painter(&pixmap);
                painter.setRenderHint(QPainter::Antialiasing);
                SharedIcon::paint(painter, QRectF(1, 1, 14, 14), item.systemImage,
                                  m_menu->palette().color(QPalette::Text));
                // Painting has to finish before the pixmap is handed to the icon.
                painter.end();
                action->setIcon(QIcon(pixmap));
            }
        }
        // Captures the binding and the action key by value, not the handler, so a choice made
        // after an update runs the current handler for that key.
        connect(action, &QAction::triggered, this,
                [self, binding = m_binding, key = item.action] {
                    if (self)
                        self->dispatch(binding, key);
                });
    }
    // popup returns at once, so update can run while the menu is open. The point is the lower left
    // corner of the button.
    m_menu->popup(mapToGlobal(QPoint(0, height())));
}

void TeamActionMenu::dispatch(const Binding &binding, const QString &action)
{
    // The owner has changed since the menu was opened, so the choice is dropped silently.
    if (binding != m_binding)
        return;
    for (const Item &item : std::as_const(m_items)) {
        if (item.action != action)
            continue;
        if (item.isEnabled && item.handler) {
            // The handler may rebuild the roster and with it this control.
            const auto handler = item.handler;
            handler();
        }
        // The first item with the key settles the matter even when it is disabled. Nothing after
        // the handler touches a member, because the control may be gone by then.
        return;
    }
}

void TeamActionMenu::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = 14;
    // Centres the symbol: at 52 × 44 it starts at (19, 15), at 28 × 28 at (7, 7).
    SharedIcon::paint(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
                      m_trigger, G::mutedInk().resolved(GlassObservation::isDark(this)));
}

} // namespace VaskelDesktop

#include "moc_CrewRosterHeader.cpp"
