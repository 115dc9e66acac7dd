/*
 * Builds the info-toned banner shown with saved data and gives its button the caller's retry
 * callback.
 */
#include "Agents/AgentsStateViews.h"

#include "GlassChrome/StatusBanner.h"
#include "SharedUI/LanguageManager.h"

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

QWidget *makeCachedBanner(const QString &messageKey, std::function<void()> retry, QWidget *parent)
{
    StatusBanner::Content content;
    content.tone = StatusBanner::Tone::info;
    content.icon = u"info.circle"_s;
    content.message = LanguageManager::localized(messageKey);
    content.actionTitle = LanguageManager::localized("board.page.retry");
    // Moved on into the banner with the content, so the callback outlives this call.
    content.action = std::move(retry);
    auto *banner = new StatusBanner(std::move(content), parent);
    banner->setObjectName(u"surface-cached-banner"_s);
    return banner;
}

} // namespace VaskelDesktop
