/*
 * Draws the tray label as one image and builds the texts that go with it. `render` takes the image
 * width from `labelWidth`, paints the tinted cloud, lays the status dot over its lower right
 * corner, then puts the update dot and the unread count to the right. Both functions must add the
 * same gaps and sizes, because whatever passes the computed width is cut off. State comes in as
 * arguments; the one thing kept between calls is the cloud held by `statusBarIcon`.
 */
#include "Status/MenuBarLabel.h"

#include "App/AppResourceBundle.h"
#include "SharedUI/LanguageManager.h"
#include "Updates/UpdateAvailableDot.h"

#include <BrivaneCore/BrandKit.h>
#include <BrivaneUI/DesignTokens.h>

#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::MenuBarLabel {

namespace {

constexpr auto kIconResource = "StatusBarCloud.png";
constexpr double kServingInkOpacity = 0.8;
/// The drawn cloud is made this sharp, so any tray scale finds enough pixels.
constexpr int kDrawnCloudScale = 4;

// The pixel size is in the label's own units, which the image's device pixel ratio scales, so the
// text keeps its proportion to the cloud. `labelWidth` and `render` must both use this font, or
// the measured width would not fit the drawn count.
QFont countFont()
{
    QFont font;
    font.setPixelSize(kCountFontSize);
    font.setWeight(QFont::Normal);
    return font;
}

/// A cloud in black on transparent, for when the bundle has no image.
QImage drawnCloud()
{
    // The buffer is 80 by 72 pixels; with the ratio of 4 the shapes below are given in the icon's
    // 20 by 18 points.
    QImage image(kIconSize * kDrawnCloudScale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(kDrawnCloudScale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath cloud;
    cloud.addEllipse(QRectF(2, 7, 8, 8));
    cloud.addEllipse(QRectF(5.5, 3, 10, 10));
    cloud.addEllipse(QRectF(11, 6.5, 8, 8));
    cloud.addRoundedRect(QRectF(4, 10, 13, 5), 2.5, 2.5);
    // A path fills by the odd-even rule unless told otherwise, so overlapping circles would leave
    // holes; `simplified` joins them into one outline first.
    painter.fillPath(cloud.simplified(), Qt::black);
    return image;
}

} // namespace

// `isPaired` plays no part while running, and `isActivelyServing` none while stopped.
StatusDot statusDot(bool isRunning, bool isActivelyServing, bool isPaired)
{
    if (isRunning)
        return isActivelyServing ? StatusDot::SystemGreen : StatusDot::ServingInk;
    return isPaired ? StatusDot::SystemOrange : StatusDot::SystemRed;
}

QColor statusColor(StatusDot dot, bool darkAppearance)
{
    switch (dot) {
    case StatusDot::SystemGreen:
        return darkAppearance ? QColor(48, 209, 88) : QColor(52, 199, 89);
    case StatusDot::ServingInk: {
        QColor ink = BrivaneUI::DesignTokens::StatusInk::ok.resolved(darkAppearance);
        // This replaces the token's own alpha instead of multiplying it, so the ink is at 80%
        // whatever the token holds.
        ink.setAlphaF(kServingInkOpacity);
        return ink;
    }
    case StatusDot::SystemOrange:
        return darkAppearance ? QColor(255, 159, 10) : QColor(255, 149, 0);
    case StatusDot::SystemRed:
        return darkAppearance ? QColor(255, 69, 58) : QColor(255, 59, 48);
    }
    // Reached only by a value outside the enum; the colour is then invalid.
    return {};
}

std::optional<QString> unreadCountText(int count, const QLocale &systemLocale)
{
    if (count < 1)
        return std::nullopt;
    return systemLocale.toString(count);
}

QString updateDotAccessibilityText()
{
    return LanguageManager::localized("macos.menu.update_available_short");
}

QString unreadCountAccessibilityText(int count)
{
    // A `%1` in the text gets plain digits: 1000 stays "1000" here, while the label may show
    // "1,000".
    return LanguageManager::localized("owner.entry.unread_count").arg(count);
}

QString toolTip(const State &state)
{
    QStringList lines{QString(BrivaneCore::BrandKit::displayName)};
    if (state.showsUpdateDot)
        lines.append(updateDotAccessibilityText());
    if (state.unreadCount >= 1)
        lines.append(unreadCountAccessibilityText(state.unreadCount));
    return lines.join(u'\n');
}

QImage loadStatusBarIcon(const std::optional<QString> &imagePath)
{
    QImage image;
    if (imagePath)
        image.load(*imagePath);
    // Covers both an absent path and a file that failed to load.
    if (image.isNull())
        return drawnCloud();
    // Keep every pixel: the device pixel ratio alone fits the image into the icon's size, so
    // a sharp tray draws it from the full image.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The larger ratio wins, so neither side exceeds the icon's box. A 40 by 36 image gets 2 and
    // fills it; a 100 by 36 image gets max(5, 2) = 5 and measures 20 by 7.2 points.
    image.setDevicePixelRatio(std::max(double(image.width()) / kIconSize.width(),
                                       double(image.height()) / kIconSize.height()));
    return image;
}

const QImage &statusBarIcon()
{
    // Runs once per process, and its result stays even when it is the drawn fallback; a bundle
    // that turns up later is not looked for again.
    static const QImage icon = [] {
        const auto bundle = AppResourceBundle::bundle();
        return loadStatusBarIcon(
            bundle ? std::optional(QDir(*bundle).filePath(QString::fromLatin1(kIconResource)))
                   : std::nullopt);
    }();
    return icon;
}

int labelWidth(const State &state, const QLocale &systemLocale)
{
    int width = kIconSize.width();
    if (state.showsUpdateDot)
        width += kSpacing + UpdateAvailableDot::kDiameter;
    // Rounded up, so a fractional text width does not lose its last pixel column.
    if (const auto count = unreadCountText(state.unreadCount, systemLocale))
        width += kSpacing + qCeil(QFontMetricsF(countFont()).horizontalAdvance(*count));
    // A cloud alone gives 20 + 4 = 24 points.
    return width + kTrailingPadding;
}

QImage render(const State &state, const QImage &icon, bool darkAppearance, qreal devicePixelRatio,
              const QLocale &systemLocale)
{
    const QSize size(labelWidth(state, systemLocale), kHeight);
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    // A new `QImage` holds uninitialised memory, so it must be cleared before blending onto it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A template image: only its shape counts, drawn in the tray's text colour.
    const QColor ink = darkAppearance ? QColor(255, 255, 255, 230) : QColor(0, 0, 0, 217);

    const double midY = kHeight / 2.0;
    const QRectF iconFrame(0, midY - kIconSize.height() / 2.0, kIconSize.width(),
                           kIconSize.height());
    // Tinting works on a separate image, so the caller's icon, which may be the shared one, keeps
    // its pixels.
    QImage tinted = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        // This painter ends with the block, before `tinted` is itself drawn from.
        QPainter tint(&tinted);
        // `SourceIn` puts the ink where the cloud is, weighted by the cloud's alpha, so soft edges
        // survive and the original colours vanish.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(tinted.rect(), ink);
    }
    // Only the proportions of the pixel size matter here; the 100 by 36 image again comes to 20 by
    // 7.2 and is centred in the frame.
    const QSizeF fitted = QSizeF(tinted.size()).scaled(iconFrame.size(), Qt::KeepAspectRatio);
    painter.drawImage(
        QRectF(iconFrame.center() - QPointF(fitted.width(), fitted.height()) / 2, fitted), tinted);

    // The frame spans y 1 to 19, so the dot covers x 18 to 24 and y 14 to 20. It ends exactly at
    // the label's lower edge and, with nothing after it, at the right edge of the 24-point label.
    const QRectF dot(iconFrame.right() - kStatusDotDiameter + kStatusDotOffsetX,
                     iconFrame.bottom() - kStatusDotDiameter + kStatusDotOffsetY,
                     kStatusDotDiameter, kStatusDotDiameter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(statusColor(
        statusDot(state.isRunning, state.isActivelyServing, state.isPaired), darkAppearance));
    painter.drawEllipse(dot);

    // Counted from the cloud and not from the dot, which fills the first gap: the next item starts
    // at 24.
    double x = iconFrame.right();
    if (state.showsUpdateDot) {
        x += kSpacing;
        const double d = UpdateAvailableDot::kDiameter;
        UpdateAvailableDot::paint(painter, QRectF(x, midY - d / 2, d, d), darkAppearance);
        x += d;
    }
    if (const auto count = unreadCountText(state.unreadCount, systemLocale)) {
        x += kSpacing;
        painter.setFont(countFont());
        painter.setPen(ink);
        // What is left after the trailing padding is the rounded-up text width from `labelWidth`.
        painter.drawText(QRectF(x, 0, size.width() - kTrailingPadding - x, kHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, *count);
    }
    return image;
}

} // namespace VaskelDesktop::MenuBarLabel
