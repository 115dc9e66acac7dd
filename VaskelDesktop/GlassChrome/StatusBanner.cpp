/*
 * Builds a tinted message row with an icon, wrapped text and up to three buttons, and paints its
 * own rounded fill and border. The constructor decides once, from the content, which buttons
 * exist, and routes their clicks to the callbacks kept in m_content. Colours are resolved at paint
 * time instead: toneColor feeds the icon, the fill and the border, and the message ink is
 * refreshed there too, so all follow the current theme.
 */
#include "GlassChrome/StatusBanner.h"

#include "GlassChrome/GlassButton.h"
#include "GlassChrome/GlassObservation.h"
#include "GlassChrome/GlassPainting.h"
#include "SharedUI/GlassControlPalette.h"
#include "SharedUI/SharedIcon.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopReadingFontModifier.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

namespace G = GlassControlPalette;

/// The tone-tinted symbol beside the message.
class BannerIcon : public QWidget
{
public:
    BannerIcon(QString name, StatusBanner::Tone tone, QWidget *parent)
        : QWidget(parent), m_name(std::move(name)), m_tone(tone)
    {
        // A fixed size keeps the row from stretching or squeezing the symbol.
        setFixedSize(14, 14);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        SharedIcon::paint(painter, rect(), m_name,
                          StatusBanner::toneColor(m_tone, GlassObservation::isDark(this)));
    }

private:
    QString m_name;
    StatusBanner::Tone m_tone;
};

// Gives the banner's buttons one shared quiet style; the parent passed in owns the button.
GlassButton *bannerButton(const QString &title, QWidget *parent)
{
    auto *button = new GlassButton(title, {GlassButton::Kind::quiet, true, std::nullopt, false,
                                           false, false},
                                   parent);
    return button;
}

} // namespace

QColor StatusBanner::toneColor(Tone tone, bool dark)
{
    switch (tone) {
    case Tone::info:
        return BrivaneUI::DesignTokens::Palette::accent.resolved(dark);
    case Tone::error:
        return G::dangerInk().resolved(dark);
    case Tone::warning:
        return BrivaneUI::DesignTokens::Palette::statusWarn.resolved(dark);
    }
    return {};
}

double StatusBanner::fillOpacity(Tone tone, bool boardConnectionTreatment, bool dark)
{
    // Only a warning is affected: in the dark the board treatment lowers it from 0.14 to 0.1,
    // which info and error use anyway.
    if (boardConnectionTreatment && dark)
        return 0.1;
    return tone == Tone::warning ? 0.14 : 0.1;
}

double StatusBanner::borderOpacity(bool boardConnectionTreatment)
{
    return boardConnectionTreatment ? 0.4 : 0.35;
}

// The label reads m_content rather than the parameter, which has been moved from by then. This
// relies on m_content being declared before m_message, since members are initialised in
// declaration order. The label starts without a parent and gets one when the row adopts it.
StatusBanner::StatusBanner(Content content, QWidget *parent)
    : QWidget(parent), m_content(std::move(content)), m_message(new QLabel(m_content.message))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    // Both icon forms draw from the shared set, which covers the names the pages use.
    row->addWidget(new BannerIcon(m_content.icon, m_content.tone, this), 0, Qt::AlignVCenter);
    m_message->setWordWrap(true);
    // Without this QLabel guesses the format, and a message that looks like markup would be
    // rendered as rich text.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    new BrivaneUI::DesktopReadingFontModifier(
        m_message, BrivaneUI::DesktopReadingFont{12, QFont::Normal,
                                                 BrivaneUI::DesktopReadingFont::Design::Default});
    row->addWidget(m_message, 1, Qt::AlignVCenter);
    // A title alone is enough to reserve the gap, while a button below needs both its title and
    // its callback.
    m_spacer = m_content.actionTitle || m_content.secondaryActionTitle || bool(m_content.onDismiss);
    if (m_spacer)
        row->addSpacing(8);
    // Checking the callback here lets the click handler call it without a test of its own. The
    // handler reads it from m_content, which lives as long as the banner.
    if (m_content.actionTitle && m_content.action) {
        m_primary = bannerButton(*m_content.actionTitle, this);
        connect(m_primary, &QAbstractButton::clicked, this, [this] { m_content.action(); });
        row->addWidget(m_primary, 0, Qt::AlignVCenter);
    }
    if (m_content.secondaryActionTitle && m_content.secondaryAction) {
        m_secondary = bannerButton(*m_content.secondaryActionTitle, this);
        connect(m_secondary, &QAbstractButton::clicked, this,
                [this] { m_content.secondaryAction(); });
        row->addWidget(m_secondary, 0, Qt::AlignVCenter);
    }
    if (m_content.onDismiss) {
        m_dismiss = bannerButton({}, this);
        m_dismiss->setSymbol(u"xmark"_s);
        m_dismiss->setObjectName(u"status-banner-dismiss"_s);
        // The button shows only a symbol and has no title, so assistive tools depend on this name.
        m_dismiss->setAccessibleName(u"status-banner-dismiss"_s);
        connect(m_dismiss, &QAbstractButton::clicked, this, [this] { m_content.onDismiss(); });
        row->addWidget(m_dismiss, 0, Qt::AlignVCenter);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    GlassObservation::follow(this);
}

void StatusBanner::paintEvent(QPaintEvent *)
{
    const bool dark = GlassObservation::isDark(this);
    QPalette palette = m_message->palette();
    palette.setColor(QPalette::WindowText, G::primaryInk().resolved(dark));
    // setPalette requests another repaint, so it is called only on a difference. Doing it
    // unconditionally would let each paint schedule the next.
    if (m_message->palette() != palette)
        m_message->setPalette(palette);
    const QColor tone = toneColor(m_content.tone, dark);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    // The fill reaches the full bounds. A warning without the board treatment is filled at 0.14
    // and bordered at 0.35, so the edge stands out in the same hue.
    painter.fillPath(GlassPainting::roundedPath(bounds, 12),
                     G::withOpacity(tone, fillOpacity(m_content.tone,
                                                      m_content.boardConnectionTreatment, dark)));
    QPen pen(G::withOpacity(tone, borderOpacity(m_content.boardConnectionTreatment)), 1,
             Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    // Half a point of inset keeps the 1 wide pen wholly inside the widget, where it would
    // otherwise be cut in half at the edges. Radius 11.5 keeps the border concentric with the
    // fill's 12. No brush is set, so only the outline is drawn.
    painter.drawPath(GlassPainting::roundedPath(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 11.5));
}

} // namespace VaskelDesktop

#include "moc_StatusBanner.cpp"
