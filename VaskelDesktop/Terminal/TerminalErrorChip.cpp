#include "Terminal/TerminalErrorChip.h"

#include "GlassChrome/GlassObservation.h"
#include "SharedUI/SharedIcon.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopReadingFont.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

/// The warning triangle, drawn in the chip's ink.
class WarningMark : public QWidget
{
public:
    explicit WarningMark(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(13, 13);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QColor ink;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        SharedIcon::paint(painter, QRectF(rect()), u"exclamationmark.triangle.fill"_s, ink);
    }
};

} // namespace

std::optional<QString> TerminalErrorChip::messageFor(bool terminalMode, bool transferShown,
                                                     const std::optional<QString> &imageError,
                                                     const std::optional<QString> &composerError)
{
    if (!terminalMode || transferShown)
        return std::nullopt;
    if (imageError && !imageError->isEmpty())
        return imageError;
    if (composerError && !composerError->isEmpty())
        return composerError;
    return std::nullopt;
}

QString TerminalErrorChip::fitTwoLines(const QString &text, const QFont &font, int width)
{
    const QFontMetrics metrics(font);
    const QString flat = QString(text).replace(u'\n', u' ');
    if (metrics.horizontalAdvance(flat) <= width)
        return flat;
    QTextLayout layout(flat, font);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(width);
    layout.endLayout();
    const int cut = first.textLength();
    const QString head = flat.left(cut).trimmed();
    const QString rest = flat.mid(cut).trimmed();
    if (rest.isEmpty())
        return head;
    return head + u'\n' + metrics.elidedText(rest, Qt::ElideRight, width);
}

TerminalErrorChip::TerminalErrorChip(std::function<void()> cleared, QWidget *parent)
    : QWidget(parent), m_cleared(std::move(cleared))
{
    setObjectName(u"terminal-error-chip"_s);
    setCursor(Qt::PointingHandCursor);
    GlassObservation::follow(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    row->addWidget(new WarningMark(this), 0, Qt::AlignTop);
    m_text = new QLabel(this);
    m_text->setObjectName(u"terminal-error-chip-text"_s);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_text->setFont(BrivaneUI::DesktopReadingFont::reading11().font(
        BrivaneUI::DesktopReadingFont::kReferenceInterfaceSize));
    row->addWidget(m_text, 1);
    parent->installEventFilter(this);
    hide();
}

void TerminalErrorChip::setMessage(const std::optional<QString> &message)
{
    if (!message) {
        hide();
        m_text->clear();
        return;
    }
    m_message = *message;
    setToolTip(*message);
    setAccessibleName(*message);
    show();
    raise();
    place();
}

QString TerminalErrorChip::message() const
{
    return isVisibleTo(parentWidget()) ? m_message : QString();
}

bool TerminalErrorChip::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void TerminalErrorChip::place()
{
    QWidget *area = parentWidget();
    if (!area || isHidden())
        return;
    // At most two lines, within the area less 16 points on each side.
    const int maxWidth = std::max(80, std::min(520, area->width() - 32));
    const int chrome = 12 + 13 + 6 + 12;
    m_text->setText(fitTwoLines(m_message, m_text->font(), maxWidth - chrome));
    layout()->activate();
    const QSize ideal = sizeHint();
    const int width = std::min(ideal.width(), maxWidth);
    setGeometry((area->width() - width) / 2, area->height() - kBottomGap - ideal.height(), width,
                ideal.height());
}

void TerminalErrorChip::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    if (m_cleared)
        m_cleared();
}

void TerminalErrorChip::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
}

void TerminalErrorChip::paintEvent(QPaintEvent *)
{
    const bool dark = GlassObservation::isDark(this);
    const QColor ink = BrivaneUI::DesignTokens::Palette::statusWarn.resolved(dark);
    if (auto *mark = findChild<WarningMark *>(); mark && mark->ink != ink) {
        mark->ink = ink;
        mark->update();
    }
    QPalette palette = m_text->palette();
    if (palette.color(QPalette::WindowText) != ink) {
        palette.setColor(QPalette::WindowText, ink);
        m_text->setPalette(palette);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = std::min(box.height() / 2, 14.0);
    capsule.addRoundedRect(box, radius, radius);
    painter.fillPath(capsule, QColor::fromRgbF(0, 0, 0, 0.92));
}

} // namespace VaskelDesktop
