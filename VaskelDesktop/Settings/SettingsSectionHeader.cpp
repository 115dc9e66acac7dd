/*
 * Lays out a section header as one row: an optional 16 px symbol, then the title with an optional
 * wrapped subtitle below it. The constructor builds it all and keeps no pointer to the labels, so
 * other texts need a new header. The symbol is a private widget that paints itself and so chooses
 * its ink at each repaint.
 */
#include "Settings/SettingsSectionHeader.h"

#include "GlassChrome/GlassObservation.h"
#include "SharedUI/GlassControlPalette.h"
#include "SharedUI/SharedIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace VaskelDesktop {

namespace {

class SectionSymbol : public QWidget
{
public:
    SectionSymbol(QString name, std::optional<QColor> tint, QWidget *parent)
        : QWidget(parent), m_name(std::move(name)), m_tint(tint)
    {
        setFixedSize(16, 16);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A given tint is used in dark and light alike. Without one the ink is resolved here
        // rather than in the constructor, so a switch between dark and light shows at the next
        // repaint.
        SharedIcon::paint(painter, rect(), m_name,
                          m_tint.value_or(GlassControlPalette::primaryInk().resolved(
                              GlassObservation::isDark(this))));
    }

private:
    QString m_name;
    std::optional<QColor> m_tint;
};

} // namespace

SettingsSectionHeader::SettingsSectionHeader(const QString &title,
                                             const std::optional<QString> &systemImage,
                                             const std::optional<QString> &subtitle,
                                             std::optional<QColor> tint, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (systemImage)
        row->addWidget(new SectionSymbol(*systemImage, tint, this), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *heading = new QLabel(title, this);
    QFont font = heading->font();
    font.setPointSizeF(13);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    texts->addWidget(heading);
    if (subtitle) {
        auto *below = new QLabel(*subtitle, this);
        below->setWordWrap(true);
        texts->addWidget(below);
    }
    // The stretch of 1 gives the texts all the spare width.
    row->addLayout(texts, 1);
}

} // namespace VaskelDesktop

#include "moc_SettingsSectionHeader.cpp"
