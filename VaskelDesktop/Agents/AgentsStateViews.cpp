#include "Agents/AgentsStateViews.h"

#include "Agents/AgentsRowPieces.h"
#include "GlassChrome/GlassButton.h"
#include "GlassChrome/StatusBanner.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"

#include <BrivaneUI/DesignTokens.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr int kSymbolSize = 36;

bool isDarkWidget(const QWidget *widget)
{
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

/// A shared symbol drawn in the secondary ink.
class StateSymbol : public QWidget
{
public:
    explicit StateSymbol(QString symbol) : m_symbol(std::move(symbol))
    {
        setFixedSize(kSymbolSize, kSymbolSize);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        SharedIcon::paint(painter, rect(), m_symbol,
                          BrivaneUI::DesignTokens::Palette::fgSecondary.resolved(isDarkWidget(this)));
    }

private:
    QString m_symbol;
};

QString symbolOf(AgentsOfflineReason reason)
{
    return reason == AgentsOfflineReason::reconnecting ? u"arrow.clockwise"_s
                                                       : u"wifi.exclamationmark"_s;
}

} // namespace

AgentsEmptyState::AgentsEmptyState(const QString &symbol, const QString &title,
                                   const std::optional<QString> &message,
                                   const std::optional<AgentsStateAction> &primary,
                                   const std::optional<AgentsStateAction> &secondary,
                                   QWidget *parent)
    : QWidget(parent), m_title(new QLabel(title))
{
    auto *column = new QVBoxLayout(this);
    column->setSpacing(10);
    column->addStretch();
    column->addWidget(new StateSymbol(symbol), 0, Qt::AlignHCenter);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 15 / 13);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    if (message) {
        auto *text = new QLabel(*message);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        text->setForegroundRole(QPalette::PlaceholderText);
        text->setObjectName(u"state-message"_s);
        column->addWidget(text);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    if (primary) {
        m_primary = new GlassButton(primary->title, agentsButtonStyle(GlassButton::Kind::prominent, false, {}, true));
        connect(m_primary, &QAbstractButton::clicked, this, primary->action);
        buttons->addWidget(m_primary);
    }
    if (secondary) {
        m_secondary = new GlassButton(secondary->title, agentsButtonStyle(GlassButton::Kind::outline));
        connect(m_secondary, &QAbstractButton::clicked, this, secondary->action);
        buttons->addWidget(m_secondary);
    }
    buttons->addStretch();
    column->addLayout(buttons);
    column->addStretch();
}

QWidget *makeOfflineState(AgentsOfflineReason reason, bool hasContent, std::function<void()> retry,
                          QWidget *parent)
{
    const QString prefix = offlineKeyPrefix(reason);
    const QString retryTitle = LanguageManager::localized("board.page.retry");
    if (!hasContent) {
        auto *state = new AgentsEmptyState(symbolOf(reason),
                                           LanguageManager::localized(prefix + u".title"_s),
                                           LanguageManager::localized(prefix + u".body"_s),
                                           AgentsStateAction{retryTitle, std::move(retry)},
                                           std::nullopt, parent);
        state->setObjectName(u"desktop-offline-empty"_s);
        return state;
    }
    StatusBanner::Content content;
    content.tone = StatusBanner::Tone::warning;
    content.icon = symbolOf(reason);
    content.message = LanguageManager::localized(prefix + u".saved"_s);
    content.actionTitle = retryTitle;
    content.action = std::move(retry);
    auto *banner = new StatusBanner(std::move(content), parent);
    banner->setObjectName(u"desktop-offline-banner"_s);
    return banner;
}

QWidget *makeCachedBanner(const QString &messageKey, std::function<void()> retry, QWidget *parent)
{
    StatusBanner::Content content;
    content.tone = StatusBanner::Tone::info;
    content.icon = u"info.circle"_s;
    content.message = LanguageManager::localized(messageKey);
    content.actionTitle = LanguageManager::localized("board.page.retry");
    content.action = std::move(retry);
    auto *banner = new StatusBanner(std::move(content), parent);
    banner->setObjectName(u"surface-cached-banner"_s);
    return banner;
}

} // namespace VaskelDesktop

#include "moc_AgentsStateViews.cpp"
