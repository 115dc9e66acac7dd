/*
 * Shows a clickable header row above content that exists only while the section is open. A click
 * reaches toggle, which flips either the caller's property or the section's own flag; with a
 * property its notifier calls apply, otherwise toggle calls it directly. apply is where the check
 * state, the chevron's turn, the content and the signal are brought in line with isExpanded. The
 * header paints from the look, angle, hover and colour that the section holds.
 */
#include "SharedUI/FullRowDisclosure.h"

#include "GlassChrome/GlassObservation.h"
#include "SharedUI/SharedIcon.h"
#include "Status/SteamTheme.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopTypography.h>

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr int kRowMinimumHeight = 28;
constexpr int kRowSpacing = 8;
constexpr int kStandalonePadding = 4;
constexpr int kContentIndent = 12;
constexpr int kGroupChevronFrame = 12;

} // namespace

/// The header row: a flat button as wide as the section, so a click anywhere on it toggles.
class FullRowDisclosure::Header : public QAbstractButton
{
public:
    Header(FullRowDisclosure *section, QWidget *label)
        : QAbstractButton(section)
        , m_section(section)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumHeight(kRowMinimumHeight);
        setFocusPolicy(Qt::StrongFocus);
        // Shown through the checked state: assistive technology reads it as pressed.
        setCheckable(true);
        auto *row = new QHBoxLayout(this);
        const int padding = section->m_look == Look::standalone ? kStandalonePadding : 0;
        // The left margin reserves the strip in which paintEvent draws the chevron.
        row->setContentsMargins(chevronSide(), padding, 0, padding);
        row->setSpacing(0);
        row->addSpacing(kRowSpacing);
        if (label) {
            label->setParent(this);
            // Mouse events pass through the label to the button, so a click on the text toggles
            // too.
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->addWidget(label, 0, Qt::AlignVCenter);
        }
        row->addStretch();
        if (section->m_look == Look::standalone)
            setAttribute(Qt::WA_Hover);
    }

    // Width of the chevron's strip: fixed in a group, otherwise the line height of the reading
    // font at the current interface size, so it follows the text.
    int chevronSide() const
    {
        if (m_section->m_look == Look::group)
            return kGroupChevronFrame;
        return QFontMetrics(
                   SteamTheme::reading11Semibold().font(
                       BrivaneUI::DesktopTypography::shared().interfaceSize()))
            .height();
    }

    // The vertical policy is Fixed, so this height is the row's height. A layout hint of 20 is
    // raised to 28, while 36 stays 36.
    QSize sizeHint() const override
    {
        QSize hint = layout()->sizeHint();
        hint.setHeight(std::max(hint.height(), kRowMinimumHeight));
        return hint;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The icon is smaller than its strip: in a group 9 within 12 leaves 1.5 on each side, and
        // a standalone line height of 20 gives 16.
        const qreal side = m_section->m_look == Look::group ? 9 : chevronSide() * 0.8;
        const qreal frame = chevronSide();
        // The origin moves to the middle of the strip before the rotation, so the chevron turns in
        // place instead of swinging round the row's corner.
        painter.translate(frame / 2, height() / 2.0);
        painter.rotate(m_section->m_angle);
        SharedIcon::paint(painter, QRectF(-side / 2, -side / 2, side, side), u"chevron.right"_s,
                          m_section->chevronColor());
    }

    void enterEvent(QEnterEvent *event) override
    {
        setHovered(true);
        QAbstractButton::enterEvent(event);
    }

    void leaveEvent(QEvent *event) override
    {
        setHovered(false);
        QAbstractButton::leaveEvent(event);
    }

    // QAbstractButton calls this on a click and would flip the check mark itself. Left empty, a
    // click changes the mark only by way of apply.
    void nextCheckState() override
    {
        // The section decides the state; the button only reports the click.
    }

private:
    void setHovered(bool hovered)
    {
        // In a group the hover is dropped here, so m_hovered stays false and the chevron keeps its
        // secondary ink.
        if (m_section->m_look != Look::standalone || hovered == m_section->m_hovered)
            return;
        m_section->m_hovered = hovered;
        update();
    }

    FullRowDisclosure *m_section;
};

FullRowDisclosure::FullRowDisclosure(QWidget *label, std::function<QWidget *()> content,
                                     QProperty<bool> *expanded, Look look, QWidget *parent)
    : QWidget(parent)
    , m_look(look)
    , m_external(expanded)
    , m_build(std::move(content))
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_header = new Header(this, label);
    m_column->addWidget(m_header);
    // Maximum keeps a layout with room to spare from stretching the section beyond its size hint.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    connect(m_header, &QAbstractButton::clicked, this, &FullRowDisclosure::toggle);

    const AnimationToken &ease = SteamTheme::ease();
    m_turn.setEasingCurve(ease.curve);
    m_turn.setDuration(int(ease.duration.count()));
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toReal();
        m_header->update();
    });
    // The notifier reacts to a change of the property from anywhere, not only from toggle. Held as
    // a member, it stays registered for as long as the section lives.
    if (m_external)
        m_externalNotifier = m_external->addNotifier([this] { apply(true); });
    GlassObservation::follow(m_header);
    // Takes up the starting state without a turn. A property that already holds true gets its
    // content built here, inside the constructor.
    apply(false);
}

QAbstractButton *FullRowDisclosure::header() const
{
    return m_header;
}

bool FullRowDisclosure::isExpanded() const
{
    return m_external ? m_external->value() : m_internalExpanded;
}

void FullRowDisclosure::toggle()
{
    if (m_external) {
        // Setting the property runs the notifier, which calls apply, so this branch returns
        // without calling it again.
        m_external->setValue(!m_external->value());
        return;
    }
    m_internalExpanded = !m_internalExpanded;
    apply(true);
}

QColor FullRowDisclosure::chevronColor() const
{
    const bool dark = GlassObservation::isDark(this);
    if (m_hovered)
        return BrivaneUI::DesignTokens::Palette::fgPrimary.resolved(dark);
    return BrivaneUI::DesignTokens::secondaryContentInk(dark);
}

void FullRowDisclosure::apply(bool animated)
{
    const bool expanded = isExpanded();
    // Worked out before the lines below update m_shownExpanded and m_content. An open section that
    // still has no content counts as changed too.
    const bool changed = expanded != m_shownExpanded || (expanded && !m_content);
    m_shownExpanded = expanded;
    m_header->setChecked(expanded);
    const qreal target = expanded ? 90 : 0;
    m_turn.stop();
    // A reversal in mid-turn starts from the present angle: collapsing at 40 degrees runs from 40
    // to 0, with no jump to 90 first.
    if (animated && m_angle != target) {
        m_turn.setStartValue(m_angle);
        m_turn.setEndValue(target);
        m_turn.start();
    } else {
        m_angle = target;
        m_header->update();
    }
    if (expanded && !m_content && m_build) {
        m_content = m_build();
        if (m_content) {
            // This wrapper carries the indent. Collapsing deletes the content's parent widget, so
            // the content has to stay a direct child of the wrapper.
            auto *indented = new QWidget(this);
            auto *box = new QVBoxLayout(indented);
            box->setContentsMargins(kContentIndent, 0, 0, 0);
            box->addWidget(m_content);
            // Index 0 is the header, so the content goes right below it.
            m_column->insertWidget(1, indented);
        }
    } else if (!expanded && m_content) {
        // Built only while shown: collapsing drops the content with its indent.
        delete m_content->parentWidget();
        m_content = nullptr;
    }
    // Emitted last, so a listener finds the content already built or dropped.
    if (changed)
        emit expandedChanged(expanded);
}

} // namespace VaskelDesktop

#include "moc_FullRowDisclosure.cpp"
