/*
 * Lays out and paints the shortened identifier on a single line. The label's text stays whole, and
 * visibleText cuts it to the current width at each paint, so resizing needs no new text. The size
 * hints let a layout give it anything from the width of an ellipsis up to the maximum.
 */
#include "SharedUI/CompactIdentifierText.h"

#include <BrivaneUI/DesktopReadingFontModifier.h>

#include <QPainter>
#include <QStyle>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

CompactIdentifierText::CompactIdentifierText(
    const QString &value, const std::optional<BrivaneCore::IdentifierDisplay> &scope,
    QWidget *parent)
    : CompactIdentifierLabel(value, scope, parent)
{
    BrivaneUI::DesktopReadingFont role = BrivaneUI::DesktopReadingFont::reading11();
    role.design = BrivaneUI::DesktopReadingFont::Design::Monospaced;
    new BrivaneUI::DesktopReadingFontModifier(this, role);
    setWordWrap(false);
    setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    setMaximumWidth(kMaximumWidth);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString CompactIdentifierText::visibleText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

QSize CompactIdentifierText::sizeHint() const
{
    // The natural width comes from the uncut text: a text 260 pixels wide asks for 200, one of 120
    // asks for 120.
    const QSize natural = CompactIdentifierLabel::sizeHint();
    return {std::min(natural.width(), kMaximumWidth), natural.height()};
}

QSize CompactIdentifierText::minimumSizeHint() const
{
    // Narrower than its text is fine: the middle gives way.
    return {fontMetrics().horizontalAdvance(u"…"_s), sizeHint().height()};
}

// QLabel would clip a text that is too long, so the elided one is drawn here, with the label's own
// alignment, palette and enabled state.
void CompactIdentifierText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(),
                          visibleText(), foregroundRole());
}

} // namespace VaskelDesktop

#include "moc_CompactIdentifierText.cpp"
