/*
 * Offers two ways to draw an icon. Shared icons come from a fixed table and are rasterised once
 * into a cached image table, from which paintArtwork scales them in their own colours. System
 * symbols are looked up by file name in the resources, rendered anew on each paint call at the
 * device's resolution and recoloured with one tint. The case table links the two by mapping symbol
 * names to shared icons.
 */
#include "SharedUI/SharedIcon.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::SharedIcon {

namespace {

QString resourceOf(const QString &systemName)
{
    return QStringLiteral(":/vaskel/icons/%1.svg").arg(systemName);
}

// One row of the table: the enumerator, its stable id, which also forms the artwork's file name,
// and the system symbols it stands for. The symbol list may be empty, in which case only the
// enumerator or the id leads to the icon.
struct Case
{
    Icon icon;
    const char *id;
    std::initializer_list<const char *> systemNames;
};

// Rows must follow the order of the Icon enumerators, because caseOf uses the enumerator's value
// as the index. Several symbols may share an icon, but a symbol belongs in one row only: the
// lookup stops at the first match.
const Case kCases[] = {
    {Icon::tabTerminal, "tab-terminal", {"terminal", "terminal.fill", "server.rack", "desktopcomputer"}},
    {Icon::tabTeam, "tab-team", {"tab-team", "person.2", "person.crop.circle.fill", "person.crop.circle.badge.clock", "person.fill"}},
    {Icon::tabBoard, "tab-board", {"square.grid.2x2", "square.grid.2x2.fill", "list.bullet.rectangle.portrait"}},
    {Icon::tabInbox, "tab-inbox", {"tray"}},
    {Icon::tabSettings, "tab-settings", {"gearshape"}},
    {Icon::tabAiEngine, "tab-ai-engine", {}},
    {Icon::tabGetStarted, "tab-get-started", {}},
    {Icon::tabDevices, "tab-devices", {}},
    {Icon::tabAccount, "tab-account", {}},
    {Icon::statusWorking, "status-working", {"clock"}},
    {Icon::statusNeedsYou, "status-needs-you", {}},
    {Icon::statusDone, "status-done", {"checkmark", "checkmark.circle", "checkmark.circle.fill", "checkmark.seal.fill", "checkmark.shield"}},
    {Icon::statusError, "status-error", {"exclamationmark.triangle.fill", "exclamationmark.triangle", "exclamationmark.circle", "exclamationmark.octagon.fill"}},
    {Icon::statusOffline, "status-offline", {"wifi.exclamationmark", "iphone.slash"}},
    {Icon::cardProgress, "card-progress", {"chart.bar.doc.horizontal", "hammer.fill", "wind", "arrow.triangle.swap", "hourglass"}},
    {Icon::cardReport, "card-report", {"doc", "doc.fill", "doc.text", "link", "text.bubble.fill", "doc.text.fill"}},
    {Icon::cardDecision, "card-decision", {"questionmark.circle.fill", "eye.fill", "info.circle.fill", "eye"}},
    {Icon::cardIssue, "card-issue", {"ladybug", "ladybug.fill"}},
    {Icon::cardRelease, "card-release", {"shippingbox", "shippingbox.fill"}},
    {Icon::actionVerify, "action-verify", {}},
    {Icon::actionReopen, "action-reopen", {"arrow.clockwise"}},
    {Icon::actionStillBroken, "action-still-broken", {}},
    {Icon::actionSend, "action-send", {"arrow.up", "arrow.up.circle.fill", "paperplane.fill"}},
    {Icon::actionMore, "action-more", {"ellipsis"}},
    {Icon::actionAdd, "action-add", {"plus", "plus.circle.fill"}},
    {Icon::chevronRight, "chevron-right", {"chevron.right", "arrow.turn.down.right", "arrow.right.circle.fill"}},
    {Icon::chevronDown, "chevron-down", {"chevron.down", "chevron.up.chevron.down"}},
    {Icon::navBack, "nav-back", {"chevron.left"}},
    {Icon::branchPR, "branch-pr", {}},
    {Icon::filesChanged, "files-changed", {"arrow.down.circle", "arrow.triangle.branch", "paperclip", "photo"}},
    {Icon::handOff, "hand-off", {}},
    {Icon::deviceMac, "device-mac", {}},
    {Icon::deviceMacOffline, "device-mac-offline", {}},
    {Icon::actionUpgrade, "action-upgrade", {"crown.fill"}},
    {Icon::actionReturn, "action-return", {"arrowshape.turn.up.left"}},
    {Icon::actionAttention, "action-attention", {"hand.raised.fill"}},
};

// Catches a missing or surplus row, not two swapped ones. It relies on actionAttention being the
// last enumerator, so an icon added after it must also be named here.
static_assert(std::size(kCases) == std::size_t(Icon::actionAttention) + 1);

const Case &caseOf(Icon icon)
{
    return kCases[int(icon)];
}

// Side of the cached square image. A 14-point icon on a display with ratio 2 covers 28 pixels, so
// it is scaled down from 128.
constexpr int kArtworkPixels = 128;

/// Icon → artwork, for the icons whose artwork loads; built once.
const QHash<Icon, QImage> &imageTable()
{
    static const QHash<Icon, QImage> table = [] {
        QHash<Icon, QImage> images;
        for (const Case &entry : kCases) {
            QSvgRenderer renderer(u":/vaskel/shared/shared-"_s + QLatin1StringView(entry.id)
                                  + u".svg"_s);
            const QSize size = renderer.defaultSize();
            // Artwork that fails to load or has no size gets no entry, and artwork() then returns
            // a null image.
            if (!renderer.isValid() || size.width() <= 0 || size.height() <= 0)
                continue;
            QImage image(QSize(kArtworkPixels, kArtworkPixels), QImage::Format_ARGB32_Premultiplied);
            // A new QImage holds undefined pixels, so it has to be cleared before drawing with
            // transparency.
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter, QRectF(image.rect()));
            // Painting must end before the image is copied into the table.
            painter.end();
            images.insert(entry.icon, image);
        }
        return images;
    }();
    return table;
}

} // namespace

QString rawValue(Icon icon)
{
    return QLatin1StringView(caseOf(icon).id);
}

std::optional<Icon> fromRawValue(const QString &raw)
{
    for (const Case &entry : kCases) {
        if (raw == QLatin1StringView(entry.id))
            return entry.icon;
    }
    return std::nullopt;
}

// Scans the rows in order and compares whole names, so "clock" gives statusWorking while "Clock"
// gives nothing.
std::optional<Icon> fromSystemName(const QString &systemName)
{
    for (const Case &entry : kCases) {
        for (const char *name : entry.systemNames) {
            if (systemName == QLatin1StringView(name))
                return entry.icon;
        }
    }
    return std::nullopt;
}

QList<Icon> allCases()
{
    QList<Icon> icons;
    for (const Case &entry : kCases)
        icons.append(entry.icon);
    return icons;
}

QImage artwork(Icon icon)
{
    // A missing key yields a default-constructed, null QImage; a found one shares its pixels with
    // the table.
    return imageTable().value(icon);
}

void paintArtwork(QPainter &painter, const QRectF &bounds, Icon icon)
{
    const QImage image = artwork(icon);
    if (image.isNull() || bounds.isEmpty())
        return;
    const qreal side = std::min(bounds.width(), bounds.height());
    // The largest centred square: bounds of 40 by 20 at the origin give side 20 and a target from
    // x 10 to 30 over the full height.
    const QRectF target(bounds.center().x() - side / 2, bounds.center().y() - side / 2, side, side);
    // Keeps the smoothing hint from leaking into the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
    painter.restore();
}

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
    // Works in device pixels: 14 by 14 points at ratio 2 becomes 28 by 28. The lower limit of one
    // pixel matters for tiny bounds, which would otherwise round to 0 and give a null image.
    const QSize pixels = (bounds.size() * scale).toSize().expandedTo({1, 1});
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The scope ends this painter before the image is changed and drawn below.
        QPainter inner(&image);
        inner.setRenderHint(QPainter::Antialiasing);
        renderer.render(&inner, QRectF(QPointF(), QSizeF(pixels)));
        // SourceIn keeps the drawing's alpha as a mask and replaces its colours with the tint. A
        // half-transparent tint halves the coverage.
        inner.setCompositionMode(QPainter::CompositionMode_SourceIn);
        inner.fillRect(image.rect(), tint);
    }
    // Set only after rendering, since the inner painter was given pixel coordinates; with the
    // ratio already set, they would be scaled a second time. From here the 28-pixel image counts
    // as 14 points wide.
    image.setDevicePixelRatio(scale);
    painter.drawImage(bounds.topLeft(), image);
    return true;
}

} // namespace VaskelDesktop::SharedIcon
