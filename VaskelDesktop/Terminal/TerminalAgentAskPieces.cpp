/*
 * Draws the small controls of the agent question card in colours resolved for a light or dark
 * look. The tabs and buttons paint their own text or symbol in paintEvent, while the option and
 * retry rows lay out child widgets and paint only the background behind them. Each control takes
 * its colours and state at construction and has no setter of its own for them, so a changed state
 * or theme needs a new control. Widgets built here start without a parent and get one from the
 * layout they are added to.
 */
#include "Terminal/TerminalAgentAskPieces.h"

#include "SharedUI/GlassControlPalette.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"
#include "SharedUI/VisibleProgressIndicator.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopReadingFont.h>
#include <BrivaneUI/DesktopReadingFontModifier.h>
#include <BrivaneUI/DesktopTypography.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::AgentAskPieces {

namespace Tokens = BrivaneUI::DesignTokens;

namespace {

// Gives a plain QFont worked out from the interface size at the moment of the call. A button that
// stores it with setFont does not follow a later change of that size by itself.
QFont readingFont(double points, QFont::Weight weight)
{
    return BrivaneUI::DesktopReadingFont{points, weight,
                                         BrivaneUI::DesktopReadingFont::Design::Default}
        .font(BrivaneUI::DesktopTypography::shared().interfaceSize());
}

// Fills first and outlines second, so the line lies on top of the fill. The default stroke is an
// invalid colour and, like a fully transparent one, draws no line. The painter keeps the
// antialiasing and, after an outline, the stroke pen, so callers set their own pen after this
// call.
void roundedFill(QPainter &painter, const QRectF &rect, double radius, const QColor &fill,
                 const QColor &stroke = {})
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, fill);
    if (stroke.isValid() && stroke.alpha() > 0) {
        painter.setPen(QPen(stroke, 1));
        // A pen 1 wide is centred on its path. For a rect 100 wide the path runs from 0.5 to 99.5
        // and the line covers 0 to 1 and 99 to 100; without the inset half of it would fall
        // outside the widget and be cut off.
        painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
}

// HexArgb keeps the alpha, which the faded inks need. The closing semicolon lets callers append
// further declarations to the result.
QString styleInk(const QColor &ink)
{
    return u"color: %1;"_s.arg(ink.name(QColor::HexArgb));
}

} // namespace

QColor accentInk(bool dark) { return Tokens::Palette::accent.resolved(dark); }
QColor softAccent(bool dark) { return Tokens::Palette::accentSoft.resolved(dark); }
// The ink for content that lies on an accent or error fill, where the ordinary inks are not used.
QColor onAccentInk(bool dark) { return GlassControlPalette::designElevatedInverse().resolved(dark); }
QColor primaryInk(bool dark) { return Tokens::Palette::fgPrimary.resolved(dark); }
QColor secondaryInk(bool dark) { return Tokens::secondaryContentInk(dark); }
QColor sunken(bool dark) { return Tokens::Palette::bgSunken.resolved(dark); }
QColor softBorder(bool dark) { return Tokens::Palette::borderSoft.resolved(dark); }
QColor warningInk(bool dark) { return Tokens::StatusInk::warn.resolved(dark); }
QColor successInk(bool dark) { return Tokens::StatusInk::ok.resolved(dark); }
QColor errorInk(bool dark) { return Tokens::StatusInk::err.resolved(dark); }
QColor cardFill(bool dark) { return Tokens::Palette::bgElevated.resolved(dark); }

QColor withAlpha(QColor color, double opacity)
{
    return GlassControlPalette::withOpacity(std::move(color), opacity);
}

QLabel *textLabel(const QString &text, double points, QFont::Weight weight, const QColor &ink)
{
    auto *label = new QLabel(text);
    // QLabel would otherwise guess the format, and a text such as "<b>x</b>" would be shown as
    // bold instead of literally.
    label->setTextFormat(Qt::PlainText);
    new BrivaneUI::DesktopReadingFontModifier(
        label, BrivaneUI::DesktopReadingFont{points, weight,
                                             BrivaneUI::DesktopReadingFont::Design::Default});
    label->setStyleSheet(styleInk(ink));
    return label;
}

// --- symbols ---

SymbolView::SymbolView(QString symbol, double points, QColor tint, QWidget *parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_points(points), m_tint(std::move(tint))
{
    // With a Fixed policy the layout gives the widget exactly its sizeHint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The square is a fifth larger than the point size and rounded up: 12 points give 14.4, so 15 by
// 15.
QSize SymbolView::sizeHint() const
{
    const int side = qCeil(m_points * 1.2);
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    SharedIcon::paint(painter, QRectF(rect()), m_symbol, m_tint);
}

SymbolButton::SymbolButton(QString symbol, double points, QColor tint, QWidget *parent)
    : QAbstractButton(parent), m_symbol(std::move(symbol)), m_points(points),
      m_tint(std::move(tint))
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Adds 4 on each side to the symbol's square: 12 points give 15 + 8 = 23. paintEvent takes the
// same 4 off again, so the two numbers must change together.
QSize SymbolButton::sizeHint() const
{
    const int side = qCeil(m_points * 1.2) + 8;
    return {side, side};
}

void SymbolButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A press outranks hovering: 0.2 while held down, 0.1 under the pointer, and no background
    // otherwise.
    if (isDown() || underMouse())
        roundedFill(painter, QRectF(rect()), 6, withAlpha(m_tint, isDown() ? 0.2 : 0.1));
    SharedIcon::paint(painter, QRectF(rect()).adjusted(4, 4, -4, -4), m_symbol,
                      isEnabled() ? m_tint : withAlpha(m_tint, 0.4));
}

// --- tabs and buttons ---

TabButton::TabButton(const QString &text, Look look, QWidget *parent)
    : QAbstractButton(parent), m_look(std::move(look))
{
    setText(text);
    // Being checkable does not affect the drawing: paintEvent reads m_look and not isChecked, so
    // the colours and the check come from the caller's Look.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFont(readingFont(11, QFont::Normal));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Must match the insets in paintEvent: 8 on each side and, with a check, three quarters of the
// font height plus a gap of 4. With a font height of 16 and a text 50 wide this gives 50 + 16 + 16
// = 82 by 24.
QSize TabButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int check = m_look.check ? metrics.height() * 3 / 4 + 4 : 0;
    return {metrics.horizontalAdvance(text()) + check + 16, metrics.height() + 8};
}

void TabButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF area = QRectF(rect());
    // A radius of half the height turns the ends into half circles.
    roundedFill(painter, area, area.height() / 2, m_look.fill);
    painter.setPen(m_look.ink);
    painter.setFont(font());
    QRectF textRect = area.adjusted(8, 0, -8, 0);
    if (m_look.check) {
        const double side = QFontMetrics(font()).height() * 0.75;
        SharedIcon::paint(painter,
                          QRectF(textRect.right() - side, area.center().y() - side / 2, side, side),
                          u"checkmark"_s, m_look.ink);
        // Done after the check is placed, since both use the right edge. In a tab 82 wide with a
        // font height of 16, the check covers 62 to 74 and the text keeps 8 to 58, its full 50.
        textRect.setRight(textRect.right() - side - 4);
    }
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
}

FilledButton::FilledButton(const QString &text, QColor fill, QColor ink, QWidget *parent)
    : QAbstractButton(parent), m_fill(std::move(fill)), m_ink(std::move(ink))
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFont(readingFont(11, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The width is only a wish, since the horizontal policy is Expanding; the height is fixed at the
// font height plus 8 above and below.
QSize FilledButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 24, metrics.height() + 16};
}

void FilledButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    roundedFill(painter, QRectF(rect()), 12, isDown() ? m_fill.darker(110) : m_fill);
    painter.setPen(m_ink);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// --- option rows ---

OptionRow::OptionRow(Content content, bool dark, QWidget *parent)
    : QAbstractButton(parent), m_content(std::move(content)), m_dark(dark)
{
    setCursor(Qt::PointingHandCursor);
    setCheckable(true);
    // Only the button state starts from `selected`. A click may toggle it, but the drawing goes by
    // m_content, so the row's look stays as it was built.
    setChecked(m_content.selected);
    // The child label draws the text; this copy gives the button itself a text, which paintEvent
    // leaves undrawn.
    setText(m_content.label);
    setMinimumHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // A highlighted row has the accent fill, so every text in it switches to the on-accent ink, as
    // paintEvent chooses the fill from the same flag.
    const bool lit = m_content.highlighted;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    auto *number = textLabel(QString::number(m_content.number), 11, QFont::DemiBold,
                             lit ? onAccentInk(dark) : accentInk(dark));
    number->setObjectName(u"option-number"_s);
    number->setAlignment(Qt::AlignCenter);
    // 22 by 22 with the corner radius of 11 set below makes a circle; the two numbers belong
    // together.
    number->setFixedSize(22, 22);
    // Appends to the sheet from textLabel, because setting a new one would drop the ink colour.
    number->setStyleSheet(number->styleSheet() + u" background: %1; border-radius: 11px;"_s.arg(
                              (lit ? withAlpha(onAccentInk(dark), 0.2)
                                   : withAlpha(accentInk(dark), 0.16))
                                  .name(QColor::HexArgb)));
    row->addWidget(number, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto *line = new QHBoxLayout;
    line->setSpacing(4);
    auto *label = textLabel(m_content.label, 12,
                            m_content.recommended ? QFont::DemiBold : QFont::Normal,
                            lit ? onAccentInk(dark) : primaryInk(dark));
    label->setObjectName(u"option-label"_s);
    label->setWordWrap(true);
    // The label takes the spare width and wraps, while the chip beside it keeps its own.
    line->addWidget(label, 1);
    if (m_content.recommended) {
        auto *chip = textLabel(LanguageManager::localized("macos.agent_ask.recommended"), 9, QFont::Bold,
                               lit ? onAccentInk(dark) : primaryInk(dark));
        chip->setObjectName(u"option-recommended"_s);
        chip->setContentsMargins(4, 1, 4, 1);
        chip->setStyleSheet(chip->styleSheet() + u" background: %1; border-radius: 7px;"_s.arg(
                                (lit ? withAlpha(onAccentInk(dark), 0.22) : softAccent(dark))
                                    .name(QColor::HexArgb)));
        line->addWidget(chip, 0, Qt::AlignVCenter);
    }
    texts->addLayout(line);
    if (!m_content.description.isEmpty()) {
        auto *description =
            textLabel(m_content.description, 11, QFont::Normal,
                      lit ? withAlpha(onAccentInk(dark), 0.86) : secondaryInk(dark));
        description->setObjectName(u"option-description"_s);
        description->setWordWrap(true);
        texts->addWidget(description);
    }
    // Joining the outer layout gives the text labels this row as their parent. The findChildren
    // loop at the end relies on that and must stay after it.
    row->addLayout(texts, 1);
    // Only one mark is shown, and sending beats failed, which beats selected: a chosen option
    // being sent shows just the spinner. trailingMark repeats this order, so change both together.
    if (m_content.sending) {
        auto *spinner = new VisibleProgressIndicator(u"agent-ask-option-sending"_s, false);
        spinner->setObjectName(u"option-sending"_s);
        spinner->setFixedSize(14, 14);
        row->addWidget(spinner, 0, Qt::AlignVCenter);
    } else if (m_content.failed) {
        row->addWidget(new SymbolView(u"exclamationmark.circle.fill"_s, 12, onAccentInk(dark)), 0,
                       Qt::AlignVCenter);
    } else if (m_content.selected) {
        row->addWidget(new SymbolView(u"checkmark"_s, 11, onAccentInk(dark)), 0,
                       Qt::AlignVCenter);
    }
    // The whole row takes the click, whatever child lies under the pointer.
    for (QWidget *child : findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Tells the mark from the content, not from the child widgets, in the same order of precedence as
// the constructor.
QString OptionRow::trailingMark() const
{
    if (m_content.sending)
        return u"sending"_s;
    if (m_content.failed)
        return u"failed"_s;
    if (m_content.selected)
        return u"checkmark"_s;
    return {};
}

void OptionRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor fill = m_content.highlighted ? accentInk(m_dark) : sunken(m_dark);
    // The transparent stroke makes roundedFill skip the outline, so only rows that are not
    // highlighted have a border.
    roundedFill(painter, QRectF(rect()), 12, isDown() ? fill.darker(108) : fill,
                m_content.highlighted ? QColor(Qt::transparent) : softBorder(m_dark));
}

// The title is both the button's text and a child label, and only the label is drawn. All content
// uses the on-accent ink, since paintEvent fills the row with the error colour.
RetryRow::RetryRow(const QString &title, const QString &hint, bool dark, QWidget *parent)
    : QAbstractButton(parent), m_dark(dark)
{
    setCursor(Qt::PointingHandCursor);
    setText(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    row->addWidget(new SymbolView(u"arrow.clockwise"_s, 11, onAccentInk(dark)), 0,
                   Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(textLabel(title, 11, QFont::DemiBold, onAccentInk(dark)));
    texts->addWidget(textLabel(hint, 9, QFont::Bold, withAlpha(onAccentInk(dark), 0.86)));
    row->addLayout(texts, 1);
    // Presses must reach the row and not a label or the symbol. The loop comes last because it
    // finds only children that the layouts have already given to this row.
    for (QWidget *child : findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RetryRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    roundedFill(painter, QRectF(rect()), 12, isDown() ? errorInk(m_dark).darker(110)
                                                       : errorInk(m_dark));
}

} // namespace VaskelDesktop::AgentAskPieces
