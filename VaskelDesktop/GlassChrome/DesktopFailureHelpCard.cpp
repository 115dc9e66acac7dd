/*
 * Builds a help card from the catalogue entry for a failure code and wires its recheck and support
 * buttons. The constructor looks the entry up once and creates the labels and buttons; with no
 * entry the child pointers stay null, which the later methods check. Label colours are not set at
 * construction: the labels are collected in a list and inked when the card paints. A support click
 * goes through a replaceable writer, and the confirmation appears only when that writer returns
 * true.
 */
#include "GlassChrome/DesktopFailureHelpCard.h"

#include "GlassChrome/GlassButton.h"
#include "GlassChrome/GlassObservation.h"
#include "SharedUI/GlassControlPalette.h"

#include <BrivaneUI/DesktopReadingFontModifier.h>

#include <QBoxLayout>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

namespace G = GlassControlPalette;
using BrivaneUI::DesktopReadingFont;

QLabel *wrappingLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Plain text keeps catalogue wording literal, so a step containing angle brackets is not read
    // as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Runs from the card's paintEvent. setPalette requests a repaint, so an ink already in place must
// return early or each paint would ask for another. Only WindowText is compared; ButtonText is set
// together with it.
void setInk(QWidget *widget, const QColor &ink)
{
    if (widget->palette().color(QPalette::WindowText) == ink)
        return;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, ink);
    palette.setColor(QPalette::ButtonText, ink);
    widget->setPalette(palette);
}

/// Lays its buttons in a row when they fit its width, else in a column; it can always shrink to
/// its widest button.
class AdaptiveButtonRow : public QWidget
{
public:
    explicit AdaptiveButtonRow(QWidget *parent) : QWidget(parent)
    {
        m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    }

    // The left alignment keeps a button at its own width instead of stretching it across the
    // column when stacked.
    void add(QWidget *button) { m_layout->addWidget(button, 0, Qt::AlignLeft); }
    bool stacked() const { return m_layout->direction() == QBoxLayout::TopToBottom; }
    // Sums the width hints as if in a row, whatever the current direction, so stacking cannot
    // change its own test. Hints of 120 and 90 give 120 + 8 + 90 = 218.
    int rowWidth() const
    {
        int width = 0;
        for (int i = 0; i < m_layout->count(); ++i)
            width += m_layout->itemAt(i)->sizeHint().width() + (i > 0 ? m_layout->spacing() : 0);
        return width;
    }
    // The layout's own minimum for a row is the width of the buttons side by side, which would
    // stop the parent from ever making this narrow enough to stack. With hints of 120 and 90 this
    // reports 120 instead.
    QSize minimumSizeHint() const override
    {
        int widest = 0;
        for (int i = 0; i < m_layout->count(); ++i)
            widest = std::max(widest, m_layout->itemAt(i)->sizeHint().width());
        return {widest, m_layout->minimumSize().height()};
    }
    QSize sizeHint() const override { return {rowWidth(), m_layout->sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // With a row width of 218, a width of 218 still gives a row and 217 stacks.
        const auto direction = rowWidth() > width() ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
        if (direction != m_layout->direction()) {
            m_layout->setDirection(direction);
            // Stacking changes the height needed, so the parent layout has to ask for the hints
            // again.
            updateGeometry();
        }
    }

private:
    QBoxLayout *m_layout;
};

GlassButton *plainButton(const QString &title, QWidget *parent)
{
    return new GlassButton(title, {GlassButton::Kind::outline, false, std::nullopt, false, true,
                                   true},
                           parent);
}

} // namespace

bool DesktopFailureHelpCard::writeToClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    // Clearing first keeps an equal text left by an earlier copy from passing the read-back below
    // when setText had no effect.
    clipboard->clear();
    clipboard->setText(text);
    return clipboard->text() == text;
}

DesktopFailureHelpCard::DesktopFailureHelpCard(BrivaneUI::FailureHelpCode code, bool preferChinese,
                                               std::function<void()> recheck, QWidget *parent,
                                               const QString &catalogue)
    : DesktopCardSurface(Role::content, parent), m_code(code),
      m_entry(BrivaneUI::FailureHelp::entry(code, preferChinese, catalogue)),
      m_recheckAction(std::move(recheck))
{
    setObjectName(u"failure-help-"_s + BrivaneUI::rawValue(code));
    setAccessibleName(objectName());
    // The early return leaves the button and label pointers null, so callers of the accessors must
    // check hasEntry() first.
    if (!m_entry) {
        hide();
        return;
    }
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto *cause = wrappingLabel(m_entry->recovery.cause, this);
    QFont causeFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    causeFont.setPointSizeF(12);
    causeFont.setWeight(QFont::Medium);
    cause->setFont(causeFont);
    m_inked.append({cause, true});
    column->addWidget(cause);

    const DesktopReadingFont body{12, QFont::Normal, DesktopReadingFont::Design::Default};
    for (qsizetype i = 0; i < m_entry->recovery.steps.size(); ++i) {
        auto *step = wrappingLabel(u"%1. %2"_s.arg(i + 1).arg(m_entry->recovery.steps[i]), this);
        new BrivaneUI::DesktopReadingFontModifier(step, body);
        m_inked.append({step, false});
        column->addWidget(step);
    }

    m_recheck = plainButton(m_entry->labels.recheck, this);
    m_support = plainButton(m_entry->labels.support, this);
    connect(m_recheck, &QAbstractButton::clicked, this, [this] {
        if (m_recheckAction)
            m_recheckAction();
    });
    connect(m_support, &QAbstractButton::clicked, this, &DesktopFailureHelpCard::copySupportContact);
    auto *buttons = new AdaptiveButtonRow(this);
    buttons->add(m_recheck);
    buttons->add(m_support);
    m_buttons = buttons;
    column->addWidget(buttons);

    m_copied = new QLabel(m_entry->labels.copied, this);
    new BrivaneUI::DesktopReadingFontModifier(
        m_copied, DesktopReadingFont{9, QFont::Bold, DesktopReadingFont::Design::Default});
    m_inked.append({m_copied, false});
    // A hidden widget takes no space in the layout, so the card grows by this line once a copy
    // succeeds.
    m_copied->setVisible(false);
    column->addWidget(m_copied);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

void DesktopFailureHelpCard::paintEvent(QPaintEvent *event)
{
    const bool dark = GlassObservation::isDark(this);
    // Inking here, before the labels paint over the card, lets them follow a change between light
    // and dark.
    for (const auto &[label, primary] : m_inked)
        setInk(label, (primary ? G::primaryInk() : G::mutedInk()).resolved(dark));
    DesktopCardSurface::paintEvent(event);
}

void DesktopFailureHelpCard::setChecking(bool checking)
{
    if (m_recheck)
        m_recheck->setEnabled(!checking); // a disabled button draws its label muted
}

void DesktopFailureHelpCard::setClipboardWriter(ClipboardWriter writer)
{
    m_writer = std::move(writer);
}

void DesktopFailureHelpCard::copySupportContact()
{
    // Calling an empty std::function throws, so an empty writer is tested first and makes the
    // click do nothing. A failed write returns before the confirmation is touched.
    if (!m_entry || !m_writer || !m_writer(m_entry->supportContact))
        return;
    m_copiedCode = m_code;
    m_copied->setVisible(m_copiedCode == m_code);
}

bool DesktopFailureHelpCard::buttonsStacked() const
{
    // The cast holds because the constructor assigns m_buttons only from an AdaptiveButtonRow, a
    // type local to this source.
    return m_buttons && static_cast<const AdaptiveButtonRow *>(m_buttons)->stacked();
}

} // namespace VaskelDesktop

#include "moc_DesktopFailureHelpCard.cpp"
