/*
 * Maps the kind of running activity to a localized warning with the product name filled in; an
 * empty result means that there is nothing to warn about.
 */
#include "QuitActivity.h"

#include "SharedUI/LanguageManager.h"

#include <BrivaneCore/BrandKit.h>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

QString quitWarningText(const QuitActivity &activity)
{
    const QString name = BrivaneCore::BrandKit::displayName;
    switch (activity.kind) {
    case QuitActivity::Kind::OpenPanes: {
        // Just the count 1 takes the singular text; 0 and 2 both take "other". Passing both values
        // to one `arg` call keeps a "%" sequence in the name from being replaced.
        const QString key = activity.openPaneCount == 1 ? u"daemon_prompts.quit.open_panes.one"_s
                                                        : u"daemon_prompts.quit.open_panes.other"_s;
        return LanguageManager::localized(key).arg(name, QString::number(activity.openPaneCount));
    }
    case QuitActivity::Kind::ActiveAgentOrRemote:
        return LanguageManager::localized("daemon_prompts.quit.active_agent_or_remote")
            .arg(name);
    case QuitActivity::Kind::ActivityUnknown:
        return LanguageManager::localized("daemon_prompts.quit.activity_unknown").arg(name);
    case QuitActivity::Kind::NothingActive:
        break;
    }
    return {};
}

} // namespace VaskelDesktop
