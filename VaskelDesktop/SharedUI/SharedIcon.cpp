#include "SharedUI/SharedIcon.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace VaskelDesktop::SharedIcon {

namespace {

QString resourceOf(const QString &systemName)
{
    return QStringLiteral(":/vaskel/icons/%1.svg").arg(systemName);
}

} // namespace

bool contains(const QString &systemName)
{
    return !systemName.isEmpty() && QFile::exists(resourceOf(systemName));
}

bool paint(QPainter &painter, const QRectF &bounds, const QString &systemName, const QColor &tint)
{
    if (!contains(systemName) || bounds.isEmpty())
        return false;
    QSvgRenderer renderer(resourceOf(systemName));
    const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    const QSize pixels = (bounds.size() * scale).toSize().expandedTo({1, 1});
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter inner(&image);
        inner.setRenderHint(QPainter::Antialiasing);
        renderer.render(&inner, QRectF(QPointF(), QSizeF(pixels)));
        inner.setCompositionMode(QPainter::CompositionMode_SourceIn);
        inner.fillRect(image.rect(), tint);
    }
    image.setDevicePixelRatio(scale);
    painter.drawImage(bounds.topLeft(), image);
    return true;
}

} // namespace VaskelDesktop::SharedIcon
