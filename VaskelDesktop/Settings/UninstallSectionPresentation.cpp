/*
 * Turns one state of the uninstall flow into the plain value that the uninstall card draws. `of`
 * starts from the struct's defaults, picks one block by the state's kind and fills the fields
 * which that block reads, so the rest keep their defaults. Plan items and manual grants are
 * converted one by one, in their original order, through `entry` and `grant`. Nothing is kept
 * between calls, so each new state needs a new call.
 */
#include "Settings/UninstallSectionPresentation.h"

#include "SharedUI/LanguageManager.h"

#include <BrivaneCore/BrandKit.h>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

using Kind = UninstallManager::State::Kind;

QList<UninstallSectionPresentation::Entry> entriesOf(const QList<UninstallManager::Item> &items)
{
    QList<UninstallSectionPresentation::Entry> result;
    for (const UninstallManager::Item &item : items)
        result << UninstallSectionPresentation::entry(item);
    return result;
}

QList<UninstallSectionPresentation::Grant>
grantsOf(const QList<UninstallManager::ManualTCC> &manualTCC)
{
    QList<UninstallSectionPresentation::Grant> result;
    for (const UninstallManager::ManualTCC &grant : manualTCC)
        result << UninstallSectionPresentation::grant(grant);
    return result;
}

} // namespace

UninstallSectionPresentation UninstallSectionPresentation::of(const UninstallManager::State &state)
{
    UninstallSectionPresentation shown;
    // The switch is usable while the plan can still change; from Executing on, and while a preview
    // is being made, it is locked.
    shown.toggleEnabled = state.kind == Kind::Idle || state.kind == Kind::Preview;
    switch (state.kind) {
    case Kind::Idle:
        shown.block = Block::PreviewButton;
        break;
    case Kind::Previewing:
        shown.block = Block::Progress;
        shown.progressText = LanguageManager::localized("Preparing dry-run preview…");
        break;
    case Kind::Executing:
        shown.block = Block::Progress;
        shown.progressText = LanguageManager::localized("Uninstalling with journal protection…");
        break;
    case Kind::Preview: {
        // A Preview state that carries no plan is shown as a default-constructed plan, since
        // reading the empty optional directly would be undefined.
        const UninstallManager::Plan plan = state.plan.value_or(UninstallManager::Plan{});
        shown.block = Block::Plan;
        shown.willRemove = entriesOf(plan.willRemove);
        shown.retained = entriesOf(plan.retained);
        shown.grants = grantsOf(plan.manualTCC);
        shown.localDataNotice = LanguageManager::localized(
            plan.removeLocalData
                ? u"Local data is selected for removal. Your remote account is not deleted."_s
                : u"Local pairing, tokens, messages, and logs will be retained."_s);
        break;
    }
    case Kind::Completed: {
        const UninstallManager::Execution execution =
            state.execution.value_or(UninstallManager::Execution{});
        shown.block = Block::Completed;
        shown.completion = execution.completion;
        // Completed takes its grants from the plan inside the execution, not from `state.plan`.
        shown.grants = grantsOf(execution.plan.manualTCC);
        break;
    }
    case Kind::Failed:
        shown.block = Block::Failed;
        shown.failureMessage = state.message;
        break;
    }
    return shown;
}

UninstallSectionPresentation::Entry
UninstallSectionPresentation::entry(const UninstallManager::Item &item)
{
    return {item.key, item.title, item.target + u' ' + item.locator, item.reason};
}

UninstallSectionPresentation::Grant
UninstallSectionPresentation::grant(const UninstallManager::ManualTCC &grant)
{
    // Strict parsing rejects malformed text that QUrl's tolerant mode would quietly repair.
    const QUrl url(grant.settingsURL, QUrl::StrictMode);
    // A relative address such as "settings/privacy" parses as valid but has no scheme, so it ends
    // as no link.
    const bool usable = url.isValid() && !url.scheme().isEmpty();
    return {grant.id, grant.title, usable ? std::optional<QUrl>(url) : std::nullopt};
}

QString UninstallSectionPresentation::confirmationTitle()
{
    // The trailing space is part of the lookup key.
    return LanguageManager::localized("Uninstall ") + BrivaneCore::BrandKit::displayName + u'?';
}

} // namespace VaskelDesktop
