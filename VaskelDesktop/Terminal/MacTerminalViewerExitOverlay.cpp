#include "Terminal/MacTerminalViewerExitOverlay.h"

#include "SharedUI/LanguageManager.h"
#include "Terminal/MacRealTermState.h"

#include <BrivaneUI/DesignTokens.h>

#include <QBoxLayout>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>

using namespace Qt::StringLiterals;
namespace Protocol = BrivaneCore::TerminalProtocol;
namespace Tokens = BrivaneUI::DesignTokens;

namespace VaskelDesktop {

namespace {

QString text(const QString &key)
{
    return LanguageManager::localized(u"terminal_viewer_exit."_s + key);
}

/// A desktop icon theme name for a device symbol.
QString themeIconFor(const QString &symbol)
{
    if (symbol == u"ipad"_s || symbol == u"iphone"_s || symbol == u"candybarphone"_s)
        return u"phone"_s;
    if (symbol == u"laptopcomputer"_s)
        return u"computer-laptop"_s;
    if (symbol == u"desktopcomputer"_s || symbol == u"pc"_s)
        return u"computer"_s;
    if (symbol == u"globe"_s)
        return u"web-browser"_s;
    if (symbol == u"rectangle.badge.xmark"_s)
        return u"edit-delete"_s;
    return u"video-display"_s;
}

/// A small drawing for when the icon theme has no such icon: a screen, crossed out for a
/// deletion, in `ink`.
QPixmap drawnSymbol(const QString &symbol, const QColor &ink)
{
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ink, 1.6));
    const bool phone = symbol == u"ipad"_s || symbol == u"iphone"_s || symbol == u"candybarphone"_s;
    if (phone) {
        painter.drawRoundedRect(QRectF(6.5, 2.5, 9, 17), 2, 2);
    } else {
        painter.drawRoundedRect(QRectF(2.5, 4.5, 17, 11), 1.5, 1.5);
        painter.drawLine(QPointF(8, 19), QPointF(14, 19));
    }
    if (symbol == u"rectangle.badge.xmark"_s) {
        painter.drawLine(QPointF(8, 7.5), QPointF(14, 12.5));
        painter.drawLine(QPointF(14, 7.5), QPointF(8, 12.5));
    }
    return pixmap;
}

} // namespace

QString viewerDeviceSymbol(const QString &platformText, const QString &labelText)
{
    const QString platform = platformText.toLower();
    const QString label = labelText.toLower();
    if (platform == u"ipados"_s || label.contains(u"ipad"_s))
        return u"ipad"_s;
    if (platform == u"ios"_s || label.contains(u"iphone"_s))
        return u"iphone"_s;
    if (platform == u"android"_s || label.contains(u"android"_s) || label.contains(u"pixel"_s))
        return u"candybarphone"_s;
    if (platform == u"macos"_s || label.contains(u"macbook"_s))
        return label.contains(u"macbook"_s) ? u"laptopcomputer"_s : u"desktopcomputer"_s;
    if (label.contains(u"mac"_s))
        return u"desktopcomputer"_s;
    if (platform == u"windows"_s || label.contains(u"windows"_s))
        return u"pc"_s;
    if (platform == u"web"_s || label.contains(u"web"_s) || label.contains(u"browser"_s))
        return u"globe"_s;
    return u"display"_s;
}

ViewerExitCard viewerExitCard(const Protocol::ExitPayload &exit)
{
    const QString reason = exit.reason.value_or(QString());
    const TerminalEndReason endReason = TerminalEndReason::fromProtocolReason(reason);
    const QString label = exit.viewer ? exit.viewer->label.value_or(QString()) : QString();
    const QString platform = exit.viewer ? exit.viewer->platform.value_or(QString()) : QString();

    ViewerExitCard card;
    card.deleted = endReason.kind == TerminalEndReason::Kind::PaneDeleted ||
                   endReason.kind == TerminalEndReason::Kind::TeamDeleted;
    card.reopenable = endReason.isReopenable();
    if (card.deleted) {
        card.title =
            text(endReason.kind == TerminalEndReason::Kind::TeamDeleted ? u"deleted_team_title"_s
                                                                        : u"deleted_title"_s);
        card.body = text(u"deleted_body"_s);
        card.symbol = u"rectangle.badge.xmark"_s;
        return card;
    }
    const QString key = (reason == u"viewer_session_busy"_s ? u"busy"_s : u"title"_s) +
                        (label.isEmpty() ? QString() : u"_named"_s);
    card.title = text(key);
    if (!label.isEmpty())
        card.title.replace(u"{name}"_s, label);
    card.body = text(u"body"_s);
    card.symbol = viewerDeviceSymbol(platform, label);
    return card;
}

MacTerminalViewerExitOverlay::MacTerminalViewerExitOverlay(const Protocol::ExitPayload &exit,
                                                           std::function<void()> reopen,
                                                           std::function<void()> close,
                                                           std::optional<QString> contextLabel,
                                                           bool wallpaperActive, QWidget *parent)
    : QWidget(parent), m_card(viewerExitCard(exit))
{
    setObjectName(u"terminal-viewer-exit-overlay"_s);
    setAttribute(Qt::WA_StyledBackground);
    const QColor page(0x15, 0x17, 0x1c, wallpaperActive ? int(255 * 0.08) : 255);
    setStyleSheet(
        u"#terminal-viewer-exit-overlay { background: %1; }"_s.arg(page.name(QColor::HexArgb)));

    const QColor ink = m_card.deleted ? Tokens::StatusInk::warn.dark : Tokens::Palette::accent.dark;
    auto *card = m_cardFrame = new QFrame(this);
    card->setObjectName(u"terminalViewerExitCard"_s);
    card->setMaximumWidth(336);
    card->setStyleSheet(
        u"#terminalViewerExitCard { background: #24272e; border: 1px solid rgba(255,255,255,0.16);"
        u" border-radius: 20px; }"_s);
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, int(255 * 0.12)));
    card->setGraphicsEffect(shadow);

    auto *content = new QVBoxLayout(card);
    content->setContentsMargins(12, 12, 12, 12);
    content->setSpacing(8);

    auto *icon = new QLabel(card);
    icon->setFixedSize(40, 40);
    icon->setAlignment(Qt::AlignCenter);
    QColor fill = ink;
    fill.setAlphaF(0.16);
    QColor ring = ink;
    ring.setAlphaF(0.32);
    icon->setStyleSheet(
        u"QLabel { background: %1; border: 1px solid %2; border-radius: 20px; }"_s.arg(
            fill.name(QColor::HexArgb), ring.name(QColor::HexArgb)));
    const QIcon themed = QIcon::fromTheme(themeIconFor(m_card.symbol));
    icon->setPixmap(themed.isNull() ? drawnSymbol(m_card.symbol, ink) : themed.pixmap(22, 22));
    icon->setAccessibleName(m_card.symbol);
    content->addWidget(icon, 0, Qt::AlignHCenter);

    auto *title = new QLabel(m_card.title, card);
    title->setObjectName(u"terminalViewerExitTitle"_s);
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(u"QLabel { color: %1; font-size: 14px; font-weight: 600; }"_s.arg(
        Tokens::Palette::fgPrimary.dark.name()));
    content->addWidget(title);
    auto *body = new QLabel(m_card.body, card);
    body->setObjectName(u"terminalViewerExitBody"_s);
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignCenter);
    body->setStyleSheet(
        u"QLabel { color: %1; font-size: 12px; }"_s.arg(Tokens::Palette::fgSecondary.dark.name()));
    content->addWidget(body);

    const QString pill = contextLabel.value_or(QString()).trimmed();
    if (!pill.isEmpty()) {
        m_pill = new QLabel(u"\u25B8 "_s + pill, card);
        m_pill->setObjectName(u"terminalViewerExitContext"_s);
        m_pill->setStyleSheet(
            u"QLabel { color: %1; font-size: 11px; font-weight: 600; padding: 4px 8px; "
            u"background: rgba(255,255,255,0.08); border-radius: 10px; }"_s.arg(
                Tokens::Palette::fgSecondary.dark.name()));
        content->addWidget(m_pill, 0, Qt::AlignHCenter);
    }

    m_buttons = new QBoxLayout(QBoxLayout::LeftToRight);
    m_buttons->setSpacing(8);
    const QString buttonStyle =
        u"QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 13px; "
        u"padding: 4px 14px; font-size: 12px; } QPushButton:disabled { color: #6b7280; }"_s;
    if (close) {
        m_close = new QPushButton(text(u"close"_s), card);
        m_close->setObjectName(u"terminal-viewer-dismiss"_s);
        m_close->setStyleSheet(buttonStyle.arg(Tokens::Palette::fgPrimary.dark.name(),
                                               u"rgba(255,255,255,0.06)"_s,
                                               u"rgba(255,255,255,0.16)"_s));
        connect(m_close, &QPushButton::clicked, this, [close] { close(); });
        m_buttons->addWidget(m_close);
    }
    if (m_card.reopenable) {
        m_reopen = new QPushButton(text(u"reopen"_s), card);
        m_reopen->setObjectName(u"terminal-viewer-reopen"_s);
        m_reopen->setStyleSheet(buttonStyle.arg(u"#ffffff"_s, ink.darker(150).name(), ink.name()));
        connect(m_reopen, &QPushButton::clicked, this, [reopen] {
            if (reopen)
                reopen();
        });
        m_buttons->addWidget(m_reopen);
    }
    content->addLayout(m_buttons);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    outer->addWidget(card, 0, Qt::AlignCenter);
}

void MacTerminalViewerExitOverlay::setReopenDisabled(bool disabled)
{
    if (m_reopen)
        m_reopen->setEnabled(!disabled);
}

bool MacTerminalViewerExitOverlay::buttonsStacked() const
{
    return m_buttons->direction() == QBoxLayout::TopToBottom;
}

void MacTerminalViewerExitOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeButtons();
}

void MacTerminalViewerExitOverlay::arrangeButtons()
{
    int row = 0;
    for (QPushButton *button : {m_close, m_reopen}) {
        if (button)
            row += button->sizeHint().width() + 8;
    }
    // The card's content width: the overlay less its margins and the card's padding.
    const int available = std::min(width() - 24, 336) - 24;
    // The card takes its full width where there is room, so short texts do not squeeze it.
    m_cardFrame->setFixedWidth(std::max(0, std::min(width() - 24, 336)));
    m_buttons->setDirection(row - 8 <= available ? QBoxLayout::LeftToRight
                                                 : QBoxLayout::TopToBottom);
    if (layout())
        layout()->activate();
}

} // namespace VaskelDesktop

#include "moc_MacTerminalViewerExitOverlay.cpp"
