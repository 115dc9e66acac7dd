/*
 * Lays out a fixed-width card with a wrapping title, a wrapping message and a right-aligned button
 * row, and forwards each click to the callback given at construction. The constructor fills the
 * labels through the same setters that later replace the texts, so label heights are worked out in
 * one place. Text colours are applied once everything is built, and again whenever the palette or
 * the style changes.
 */
#include "Agents/MacDeleteConfirmationSheet.h"

#include "GlassChrome/GlassButton.h"
#include "GlassChrome/GlassObservation.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopReadingFont.h>
#include <BrivaneUI/DesktopTypography.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

namespace Tokens = BrivaneUI::DesignTokens;

// Sets both text roles on a copy of the widget's palette, so its other colours stay as they were.
void setInk(QWidget *widget, QColor ink)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, ink);
    palette.setColor(QPalette::Text, ink);
    widget->setPalette(palette);
}

} // namespace

MacDeleteConfirmationSheet::MacDeleteConfirmationSheet(const QString &title, const QString &message,
                                                       const QString &cancelTitle,
                                                       const QString &deleteTitle,
                                                       std::function<void()> onCancel,
                                                       std::function<void()> onDelete,
                                                       QWidget *parent)
    : DesktopCardSurface(Role::content, parent)
{
    setObjectName(u"delete-confirmation-sheet"_s);
    setCornerRadius(12);
    setFixedWidth(kWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    m_title = new QLabel;
    m_title->setObjectName(u"dialog-title"_s);
    // A fixed size: the interface size setting does not scale the headline.
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(12);
    titleFont.setWeight(QFont::Medium);
    m_title->setFont(titleFont);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);

    m_message = new QLabel;
    m_message->setObjectName(u"dialog-message"_s);
    m_message->setWordWrap(true);
    m_message->setFont(BrivaneUI::DesktopReadingFont{11, QFont::Normal,
                                                     BrivaneUI::DesktopReadingFont::Design::Default}
                           .font(BrivaneUI::DesktopTypography::shared().interfaceSize()));
    layout->addWidget(m_message);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The stretch comes before both buttons and takes the spare width, which pushes them to the
    // right edge.
    buttons->addStretch();
    auto *cancel = new GlassButton(cancelTitle, GlassButton::Style{GlassButton::Kind::quiet});
    cancel->setObjectName(u"dialog-cancel"_s);
    buttons->addWidget(cancel);
    auto *remove =
        new GlassButton(deleteTitle, GlassButton::Style{GlassButton::Kind::destructiveProminent});
    remove->setObjectName(u"dialog-delete"_s);
    buttons->addWidget(remove);
    layout->addLayout(buttons);
    m_cancel = cancel;
    m_delete = remove;
    // The callback is moved into the connection and lives as long as it does. An empty
    // std::function would throw when called, so a missing action makes the click do nothing.
    connect(cancel, &QAbstractButton::clicked, this, [onCancel = std::move(onCancel)] {
        if (onCancel)
            onCancel();
    });
    connect(remove, &QAbstractButton::clicked, this, [onDelete = std::move(onDelete)] {
        if (onDelete)
            onDelete();
    });
    // The setters dereference the labels, so they have to run after both have been created.
    setTitle(title);
    setMessage(message);
    GlassObservation::follow(this);
    applyInks();
}

void MacDeleteConfirmationSheet::setTitle(const QString &title)
{
    m_title->setText(title);
    // 48 is the left and right layout margin of 24 each, so the text wraps at 340 - 48 = 292.
    // Change this together with the margins, or the reserved height no longer matches the real
    // wrapping.
    m_title->setMinimumHeight(m_title->heightForWidth(kWidth - 48));
}

void MacDeleteConfirmationSheet::setMessage(const QString &message)
{
    // The width is fixed: a wrapped message gets the height it needs at that width.
    m_message->setText(message);
    m_message->setMinimumHeight(m_message->heightForWidth(kWidth - 48));
}

void MacDeleteConfirmationSheet::changeEvent(QEvent *event)
{
    DesktopCardSurface::changeEvent(event);
    // The inks are resolved for light or dark and then stored in the labels' palettes, so they go
    // stale when the theme changes. Resetting them here does not loop, because the palettes being
    // set belong to the labels and not to this card.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyInks();
}

void MacDeleteConfirmationSheet::applyInks()
{
    const bool dark = GlassObservation::isDark(this);
    setInk(m_title, Tokens::Palette::fgPrimary.resolved(dark));
    setInk(m_message, Tokens::secondaryContentInk(dark));
}

} // namespace VaskelDesktop
