/*
 * Draws an attachment transfer as a chip over its parent and keeps text, symbol, ink, place and
 * rotation in step with the model. Model signals and setAllowed() lead to refresh(), which
 * rewrites the shown state and then calls place() and updateSpin(). A parent resize reaches
 * place() alone; a change in the mark's visibility or in the app's foreground state reaches
 * updateSpin() alone. The mark holds no state of its own: its paint callback reads m_symbol and
 * m_angle, so changing either needs an update() of the mark.
 */
#include "Terminal/AttachmentTransferStatus.h"

#include "App/AppLifecycleGate.h"
#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/GlassObservation.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"
#include "Terminal/TerminalErrorChip.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopReadingFont.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVariantAnimation>

#include <cmath>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

using Phase = TerminalViewerModel::AttachmentTransfer::Phase;

/// The phase's symbol, turned by the status's angle.
class TransferMark : public QWidget
{
public:
    TransferMark(std::function<void(QPainter &, const QRectF &)> paint, QWidget *parent)
        : QWidget(parent), m_paint(std::move(paint))
    {
        setFixedSize(13, 13);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Told of each show and hide of the mark. It is assigned after construction and may be empty,
    // hence the checks before the calls.
    std::function<void(bool)> onScreen;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        m_paint(painter, QRectF(rect()));
    }
    void showEvent(QShowEvent *) override
    {
        if (onScreen)
            onScreen(true);
    }
    void hideEvent(QHideEvent *) override
    {
        if (onScreen)
            onScreen(false);
    }

private:
    std::function<void(QPainter &, const QRectF &)> m_paint;
};

QString named(const char *key, const QString &name)
{
    return LanguageManager::localized(key).arg(name);
}

} // namespace

QString AttachmentTransferStatus::symbolFor(Transfer::Phase phase)
{
    switch (phase) {
    case Phase::Preparing:
    case Phase::Copying:
        return u"arrow.clockwise"_s;
    case Phase::Staged:
        return u"paperclip"_s;
    case Phase::Attached:
        return u"checkmark.circle.fill"_s;
    case Phase::Failed:
        return u"exclamationmark.triangle.fill"_s;
    }
    return {};
}

QString AttachmentTransferStatus::statusText(const Transfer &transfer,
                                             const std::optional<QString> &composerError)
{
    // Adds the percentage only for a finite fraction, since converting NaN to an integer is
    // undefined. The value is clamped and then truncated, so 0.999 reads 99% and 100% appears only
    // at 1.0 or above.
    const auto percent = [&transfer](QString text) {
        if (transfer.fraction && std::isfinite(*transfer.fraction))
            text += u' ' +
                    QString::number(qint64(std::trunc(std::clamp(*transfer.fraction, 0.0, 1.0) *
                                                      100))) +
                    u'%';
        return text;
    };
    switch (transfer.phase) {
    case Phase::Preparing:
        return named("macos.local_upload.copying_named", transfer.name);
    case Phase::Copying:
        return percent(named(transfer.isRemote ? "macos.local_upload.uploading_named"
                                               : "macos.local_upload.copying_named",
                             transfer.name));
    case Phase::Staged:
        return LanguageManager::localized("ceo.status.draft") + u": "_s + transfer.name;
    case Phase::Attached:
        return named("macos.local_upload.attached_named", transfer.name);
    case Phase::Failed:
        // An empty composer error counts as none, so a failure still gets a text that names the
        // attachment.
        if (composerError && !composerError->isEmpty())
            return *composerError;
        return named("macos.local_upload.failed", transfer.name);
    }
    return {};
}

AttachmentTransferStatus::AttachmentTransferStatus(TerminalViewerModel *model,
                                                   AppLifecycleGate *lifecycle, QWidget *parent)
    : QWidget(parent), m_model(model), m_lifecycle(lifecycle)
{
    setObjectName(u"attachmentTransferStatus"_s);
    GlassObservation::follow(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(7);
    auto *mark = new TransferMark(
        [this](QPainter &painter, const QRectF &bounds) {
            const bool failed = m_model && m_model->attachmentTransfer() &&
                                m_model->attachmentTransfer()->phase == Phase::Failed;
            const bool dark = GlassObservation::isDark(this);
            const QColor ink = failed ? BrivaneUI::DesignTokens::Palette::statusWarn.resolved(dark)
                                      : BrivaneUI::DesignTokens::Palette::bgElevated.light;
            // Moves the origin to the middle of the mark for the rotation and back again, so the
            // symbol turns in place and not around its top left corner.
            painter.translate(bounds.center());
            painter.rotate(m_angle);
            painter.translate(-bounds.center());
            SharedIcon::paint(painter, bounds, m_symbol, ink);
        },
        this);
    // m_isSpinning records that the mark is on screen, not that it turns; updateSpin() combines it
    // with the other conditions.
    mark->onScreen = [this](bool shown) {
        m_isSpinning = shown;
        updateSpin();
    };
    m_icon = mark;
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    m_text = new QLabel(this);
    m_text->setObjectName(u"attachmentTransferStatus-text"_s);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(BrivaneUI::DesktopReadingFont::reading11().font(
        BrivaneUI::DesktopReadingFont::kReferenceInterfaceSize));
    m_text->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_text, 1);
    m_dismiss = new QToolButton(this);
    m_dismiss->setObjectName(u"attachmentTransferStatus-dismiss"_s);
    m_dismiss->setAutoRaise(true);
    m_dismiss->setText(u"\u2715"_s);
    m_dismiss->setAccessibleName(LanguageManager::localized("macos.common.dismiss"));
    m_dismiss->setToolTip(m_dismiss->accessibleName());
    m_dismiss->setCursor(Qt::PointingHandCursor);
    // The click only asks the model to clear its failures; the chip itself changes in refresh().
    connect(m_dismiss, &QToolButton::clicked, this, [this] {
        if (m_model)
            m_model->clearAttachmentFailures();
    });
    row->addWidget(m_dismiss, 0, Qt::AlignVCenter);

    // One turn takes a second and repeats without end: 250 ms in, the angle is 90. The end value
    // 360 looks the same as 0, so the restart shows no jump.
    m_spin = new QVariantAnimation(this);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(1000);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toDouble();
        m_icon->update();
    });
    if (m_model) {
        connect(m_model, &TerminalViewerModel::attachmentTransferChanged, this,
                &AttachmentTransferStatus::refresh);
        // The composer error is part of a failed transfer's text, so it can change what the chip
        // says while the transfer stays the same.
        connect(m_model, &TerminalViewerModel::composerErrorChanged, this,
                &AttachmentTransferStatus::refresh);
    }
    if (m_lifecycle)
        connect(m_lifecycle, &AppLifecycleGate::isForegroundAndVisibleChanged, this,
                &AttachmentTransferStatus::updateSpin);
    // The parent must not be null. Watching its events lets the chip follow a resize, and
    // refresh() comes last because it uses the child widgets and the animation created above.
    parent->installEventFilter(this);
    refresh();
}

void AttachmentTransferStatus::setAllowed(bool allowed)
{
    if (allowed == m_allowed)
        return;
    m_allowed = allowed;
    refresh();
}

bool AttachmentTransferStatus::spinning() const
{
    return m_spin->state() == QAbstractAnimation::Running;
}

// Rebuilds the chip from the model's present state, so it can be called at any time and
// repeatedly. A destroyed model reads as no transfer, because m_model is a QPointer.
void AttachmentTransferStatus::refresh()
{
    const std::optional<Transfer> transfer =
        m_model ? m_model->attachmentTransfer() : std::optional<Transfer>();
    if (!m_allowed || !transfer) {
        hide();
        // Runs after hide() because updateSpin() reads isVisible(); a hidden chip must not keep
        // the animation going.
        updateSpin();
        return;
    }
    const QString text = statusText(*transfer, m_model->composerError());
    // The uncut text is kept because place() fits it anew for each width; a wider parent can then
    // bring back words that were cut.
    m_fullText = text;
    setAccessibleName(text);
    setToolTip(text);
    m_symbol = symbolFor(transfer->phase);
    const bool failed = transfer->phase == Phase::Failed;
    // Must be settled before place(), which reserves width for the button only when it is not
    // hidden.
    m_dismiss->setVisible(failed);
    // Clicks pass to the terminal, except on a failure's dismiss button.
    setAttribute(Qt::WA_TransparentForMouseEvents, !failed);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText,
                     failed ? BrivaneUI::DesignTokens::Palette::statusWarn.resolved(
                                  GlassObservation::isDark(this))
                            : BrivaneUI::DesignTokens::Palette::bgElevated.light);
    m_text->setPalette(palette);
    // The label draws its text with WindowText and the button with ButtonText, so the same ink is
    // copied into the second role.
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::WindowText));
    m_dismiss->setPalette(palette);
    // Comes before place(), which returns early while the chip is hidden.
    show();
    raise();
    place();
    updateSpin();
    m_icon->update();
}

// The one place that starts or stops the rotation. The arrow turns only while the transfer is
// preparing or copying, the mark and chip are visible and the app is in the foreground; without a
// lifecycle gate the app counts as foreground. Repeated calls with nothing changed leave a running
// turn alone.
void AttachmentTransferStatus::updateSpin()
{
    const std::optional<Transfer> transfer =
        m_model ? m_model->attachmentTransfer() : std::optional<Transfer>();
    const bool inProgress = transfer && (transfer->phase == Phase::Preparing ||
                                         transfer->phase == Phase::Copying);
    const bool foreground = !m_lifecycle || m_lifecycle->isForegroundAndVisible();
    const bool spin = inProgress && m_isSpinning && foreground && isVisible();
    if (spin && m_spin->state() != QAbstractAnimation::Running) {
        m_spin->start();
    } else if (!spin && m_spin->state() == QAbstractAnimation::Running) {
        m_spin->stop();
        // Stopping leaves the last angle in place, so it is reset; otherwise the next symbol, such
        // as the paperclip, would be drawn tilted.
        m_angle = 0;
        m_icon->update();
    }
}

bool AttachmentTransferStatus::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    // The base result is passed on, so the parent still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void AttachmentTransferStatus::place()
{
    QWidget *area = parentWidget();
    if (!area || isHidden())
        return;
    // At most two lines, within the area less 16 points on each side.
    const int maxWidth = std::max(80, std::min(520, area->width() - 32));
    // Width taken by everything but the text: margins of 12, the 13 wide mark and a gap of 7 make
    // 44, and the dismiss button with its gap adds 31. In an area 400 wide maxWidth is 368, which
    // leaves 324 for the text, or 293 on a failure.
    const int chrome = 12 + 13 + 7 + 12 + (m_dismiss->isHidden() ? 0 : 7 + 24);
    m_text->setText(TerminalErrorChip::fitTwoLines(m_fullText, m_text->font(), maxWidth - chrome));
    // Lets the layout take in the new label text first, so that sizeHint() measures the text just
    // set.
    layout()->activate();
    const QSize ideal = sizeHint();
    const int width = std::min(ideal.width(), maxWidth);
    // The bottom edge stays fixed and a second line grows the chip upwards: in an area 300 high, a
    // chip 30 high starts at 228 and one 45 high at 213.
    setGeometry((area->width() - width) / 2, area->height() - kBottomGap - ideal.height(), width,
                ideal.height());
}

void AttachmentTransferStatus::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A dark chip, so the light ink reads over any terminal; a hairline over glass.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A low chip gets fully round ends, a taller one corners of 14: a box 23 high has radius 11.5,
    // one 44 high has 14.
    const double radius = std::min(box.height() / 2, 14.0);
    QPainterPath capsule;
    capsule.addRoundedRect(box, radius, radius);
    const bool glass = GlassObservation::rendersGlass(this);
    painter.fillPath(capsule, QColor::fromRgbF(0.08, 0.09, 0.12, glass ? 0.82 : 0.92));
    // The pen is centred on the path, so the half point inset of the box keeps the whole hairline
    // inside the widget.
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.12), 1));
    painter.drawPath(capsule);
}

} // namespace VaskelDesktop
