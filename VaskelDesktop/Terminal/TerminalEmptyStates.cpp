#include "Terminal/TerminalEmptyStates.h"

#include "SharedUI/LanguageManager.h"

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

ClosedTerminalEmptyState::ClosedTerminalEmptyState(bool opening, std::optional<QString> error,
                                                   std::function<void()> open, QWidget *parent)
    : SurfaceEmptyState(contentFor(error, open), parent), m_open(std::move(open))
{
    setObjectName(u"terminal-closed-empty-state"_s);
    setInputs(opening, std::move(error));
}

SurfaceEmptyState::Content
ClosedTerminalEmptyState::contentFor(const std::optional<QString> &error,
                                     std::function<void()> open)
{
    Content content;
    content.icon = u"terminal"_s;
    content.title = LanguageManager::localized("terminal.closed.title");
    content.message = error && !error->isEmpty()
                          ? *error
                          : LanguageManager::localized("terminal.closed.message");
    content.actionTitle = LanguageManager::localized("macos.crew_control_view.new_terminal");
    content.action = std::move(open);
    return content;
}

void ClosedTerminalEmptyState::setInputs(bool opening, std::optional<QString> error)
{
    m_opening = opening;
    Content next = contentFor(error, m_open);
    if (next.title != content().title || next.message != content().message)
        setContent(std::move(next));
    // Nothing is clicked twice while the new terminal opens.
    setEnabled(!opening);
}

DetachedMirrorEmptyState::DetachedMirrorEmptyState(std::function<void()> mirror, QWidget *parent)
    : SurfaceEmptyState(contentFor(std::move(mirror)), parent)
{
    setObjectName(u"terminal-mirror-empty-state"_s);
}

SurfaceEmptyState::Content DetachedMirrorEmptyState::contentFor(std::function<void()> mirror)
{
    Content content;
    content.icon = u"terminal"_s;
    content.title = LanguageManager::localized("terminal.mirror.detached.title");
    content.message = LanguageManager::localized("terminal.mirror.detached.message");
    content.actionTitle = LanguageManager::localized("terminal.mirror.resume");
    content.action = std::move(mirror);
    return content;
}

} // namespace VaskelDesktop
