/*
 * Builds the small form controls from glass buttons, labels and custom painting. In the segmented
 * control, the stepper and the menu picker, a click goes through the same public setter that
 * callers use: it ignores an equal value, stores a new one, brings the display up to date and then
 * emits the change signal. Calls from code therefore emit too, and handlers already see the new
 * state. Colours are worked out from the surroundings during painting, so a repaint is enough to
 * follow a theme or glass change.
 */
#include "GlassChrome/GlassFormControls.h"

#include "GlassChrome/GlassObservation.h"
#include "GlassChrome/GlassPainting.h"
#include "SharedUI/GlassControlPalette.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"

#include <BrivaneUI/DesktopReadingFont.h>
#include <BrivaneUI/DesktopTypography.h>

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace G = GlassControlPalette;

GlassSegmentedControl::GlassSegmentedControl(QStringList options, QString selection,
                                             std::function<QString(const QString &)> label,
                                             QWidget *parent)
    : QWidget(parent), m_options(std::move(options)), m_selection(std::move(selection))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    for (const QString &option : m_options) {
        // The label function is called once per option here and is not kept, so segment texts stay
        // as they were at construction.
        auto *segment = new GlassButton(label(option), {GlassButton::Kind::quiet, false,
                                                        std::nullopt, false, false, true});
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(segment, &QAbstractButton::clicked, this, [this, option] {
            // The button is checkable, so Qt has already toggled it when clicked arrives. Tapping
            // the chosen segment unchecks it, and setSelection returns early on the equal value,
            // which leaves the restyle below to check it again.
            setSelection(option);
            restyle(); // a tap on the chosen segment keeps it chosen
        });
        row->addWidget(segment);
        m_segments.append(segment);
    }
    restyle();
}

void GlassSegmentedControl::setSelection(const QString &selection)
{
    if (selection == m_selection)
        return;
    m_selection = selection;
    restyle();
    emit selectionChanged(m_selection);
}

void GlassSegmentedControl::restyle()
{
    for (qsizetype i = 0; i < m_segments.size(); ++i) {
        // Starts from the segment's current style so that only the kind changes and the capsule
        // shape survives.
        GlassButton::Style style = m_segments[i]->glassStyle();
        const bool chosen = m_options[i] == m_selection;
        style.kind = chosen ? GlassButton::Kind::prominent : GlassButton::Kind::quiet;
        m_segments[i]->setStyle(style);
        // Must come before setChecked, which Qt ignores on a button that is not checkable.
        m_segments[i]->setCheckable(true);
        m_segments[i]->setChecked(chosen); // the selected trait
    }
}

GlassStepper::GlassStepper(int value, int minimum, int maximum, int step, QWidget *parent)
    : QWidget(parent), m_value(value), m_minimum(minimum), m_maximum(maximum), m_step(step),
      m_caption(new QLabel(this)),
      m_decrease(new GlassButton({}, {GlassButton::Kind::quiet, true, std::nullopt, false, false, true})),
      m_increase(new GlassButton({}, {GlassButton::Kind::quiet, true, std::nullopt, false, false, true}))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(m_caption);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    m_decrease->setSymbol(u"minus"_s);
    m_increase->setSymbol(u"plus"_s);
    m_decrease->setAccessibleName(LanguageManager::localized("Decrease"));
    m_increase->setAccessibleName(LanguageManager::localized("Increase"));
    buttons->addWidget(m_decrease);
    buttons->addWidget(m_increase);
    // The two buttons were created without a parent; adding their layout to the installed row
    // makes them children of this widget, which then owns them.
    row->addLayout(buttons);
    row->addStretch(1);
    // Each click clamps only at the bound it moves toward. With value 9, step 2 and maximum 10, an
    // increase gives min(10, 11) = 10. A value of 15 set from outside steps down to 13, still
    // above the maximum.
    connect(m_decrease, &QAbstractButton::clicked, this,
            [this] { setValue(std::max(m_minimum, m_value - m_step)); });
    connect(m_increase, &QAbstractButton::clicked, this,
            [this] { setValue(std::min(m_maximum, m_value + m_step)); });
    refresh();
}

// Does not clamp; only the click handlers above apply the bounds.
void GlassStepper::setValue(int value)
{
    if (value == m_value)
        return;
    m_value = value;
    refresh();
    emit valueChanged(m_value);
}

void GlassStepper::setCaption(const QString &caption)
{
    m_caption->setText(caption);
}

void GlassStepper::refresh()
{
    // Inequalities rather than equality tests keep this right for values outside the bounds: at 15
    // with maximum 10 the increase button is disabled and the decrease button stays enabled.
    m_decrease->setEnabled(m_value > m_minimum);
    m_increase->setEnabled(m_value < m_maximum);
}

GlassMenuPicker::GlassMenuPicker(QStringList options, QString selection,
                                 std::function<QString(const QString &)> optionLabel, bool compact,
                                 QWidget *parent)
    : QAbstractButton(parent), m_options(std::move(options)), m_selection(std::move(selection)),
      m_label(std::move(optionLabel)), m_compact(compact), m_menu(new QMenu(this))
{
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &GlassMenuPicker::openMenu);
    GlassObservation::follow(this);
}

void GlassMenuPicker::setSelection(const QString &selection)
{
    if (selection == m_selection)
        return;
    m_selection = selection;
    // The size hint depends on the selected label's width, so the layout has to ask for it again.
    updateGeometry();
    update();
    emit selectionChanged(m_selection);
}

void GlassMenuPicker::openMenu()
{
    // Rebuilding on each click gives the items fresh labels and puts the check mark on the current
    // selection. Each handler captures its option by value, since it runs after this loop has
    // ended.
    m_menu->clear();
    for (const QString &option : m_options) {
        QAction *item = m_menu->addAction(m_label(option));
        item->setData(option);
        item->setCheckable(true);
        item->setChecked(option == m_selection);
        connect(item, &QAction::triggered, this, [this, option] { setSelection(option); });
    }
    // popup() returns at once, so the choice arrives later through triggered. The point is the
    // button's bottom left corner.
    m_menu->popup(mapToGlobal(QPoint(0, height())));
}

QFont GlassMenuPicker::labelFont() const
{
    return BrivaneUI::DesktopReadingFont{m_compact ? 10.0 : 11.0, QFont::DemiBold,
                                         BrivaneUI::DesktopReadingFont::Design::Default}
        .font(BrivaneUI::DesktopTypography::shared().interfaceSize());
}

GlassControlColors GlassMenuPicker::shownColors() const
{
    const bool dark = GlassObservation::isDark(this);
    const bool glass = GlassObservation::rendersGlass(this);
    // Hover changes the fill only while glass is drawn and the picker is enabled; without glass
    // the fill stays neutral.
    const QColor fill = glass ? ((m_hovering && isEnabled()) ? G::glassHoverFill() : G::glassFill())
                                    .resolved(dark)
                              : G::neutralFill().resolved(dark);
    return {fill, (glass ? G::glassRim() : G::softBorder()).resolved(dark),
            (isEnabled() ? G::primaryInk() : G::mutedInk()).resolved(dark)};
}

QSize GlassMenuPicker::sizeHint() const
{
    const QFontMetrics metrics(labelFont());
    const int h = m_compact ? 8 : 12;
    const int v = m_compact ? 4 : 6;
    // Label width plus a gap of 6, the chevron's 9 and padding on both sides. A compact picker
    // with a label 40 wide asks for 40 + 6 + 9 + 16 = 71. The paddings and the 15 must match
    // paintEvent, or the label gets elided at its preferred size.
    return {metrics.horizontalAdvance(m_label(m_selection)) + 6 + 9 + 2 * h,
            metrics.height() + 2 * v};
}

void GlassMenuPicker::paintEvent(QPaintEvent *)
{
    const GlassControlColors colors = shownColors();
    const bool dark = GlassObservation::isDark(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    painter.fillPath(GlassPainting::roundedPath(bounds, bounds.height() / 2), colors.fill);
    GlassPainting::strokeInside(painter, bounds, bounds.height() / 2, colors.border);
    const int h = m_compact ? 8 : 12;
    const QRectF inner = bounds.adjusted(h, 0, -h, 0);
    painter.setFont(labelFont());
    painter.setPen(colors.ink);
    // Keeps the 15 for gap and chevron free. At width 71 in compact form the inner area runs from
    // 8 to 63, the text ends at 48 and the chevron starts at 54.
    const QRectF textRect = inner.adjusted(0, 0, -15, 0);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(labelFont()).elidedText(m_label(m_selection), Qt::ElideRight,
                                                          int(textRect.width())));
    SharedIcon::paint(painter, QRectF(inner.right() - 9, inner.center().y() - 4.5, 9, 9),
                      u"chevron.up.chevron.down"_s, G::mutedInk().resolved(dark));
}

void GlassMenuPicker::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void GlassMenuPicker::leaveEvent(QEvent *event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

GlassBacking::GlassBacking(Kind kind, QWidget *parent) : QWidget(parent), m_kind(kind)
{
    GlassObservation::follow(this);
}

// The kind matters only without glass. The ink is left as an invalid colour because a backing
// paints no text.
GlassControlColors GlassBacking::colors() const
{
    const bool dark = GlassObservation::isDark(this);
    const bool glass = GlassObservation::rendersGlass(this);
    if (glass)
        return {G::glassFill().resolved(dark), G::glassRim().resolved(dark), {}};
    if (m_kind == Kind::pill)
        return {G::sunkenFill().resolved(dark), Qt::transparent, {}};
    return {G::raisedFill().resolved(dark), G::strongBorder().resolved(dark), {}};
}

void GlassBacking::paintEvent(QPaintEvent *)
{
    const GlassControlColors c = colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    painter.fillPath(GlassPainting::roundedPath(bounds, bounds.height() / 2), c.fill);
    GlassPainting::strokeInside(painter, bounds, bounds.height() / 2, c.border);
}

GlassHairlineDivider::GlassHairlineDivider(QWidget *parent) : QWidget(parent)
{
    // The widget takes a full unit of height, but the painted line fills only its upper half,
    // which is one physical pixel at a device pixel ratio of 2.
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    GlassObservation::follow(this);
}

void GlassHairlineDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(QRectF(0, 0, width(), 0.5),
                     G::softBorder().resolved(GlassObservation::isDark(this)));
}

} // namespace VaskelDesktop

#include "moc_GlassFormControls.cpp"
