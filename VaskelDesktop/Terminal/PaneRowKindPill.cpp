/*
 * Keeps one child widget that matches a row's agent kind, and replaces it when the kind or the
 * manager role changes. The constructor and setRow() store those two values and both end in
 * rebuild(), which picks the form through showsFor() and puts the new child in the layout. text()
 * reads back from whichever child is there. The layout has to exist before the first rebuild().
 */
#include "Terminal/PaneRowKindPill.h"

#include "Terminal/SidebarChipLabel.h"

#include "GlassChrome/GlassObservation.h"
#include "SharedUI/AgentKindBadge.h"
#include "SharedUI/LanguageManager.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopReadingFont.h>
#include <BrivaneUI/DesktopTypography.h>

#include <QHBoxLayout>

using namespace Qt::StringLiterals;
using TerminalViewerCore::PaneAgentKind;

namespace VaskelDesktop {

PaneRowKindPill::PaneRowKindPill(const TerminalViewerCore::PaneRow &row, QWidget *parent)
    : QWidget(parent), m_kind(row.agentKind), m_manager(row.isManager)
{
    setObjectName(u"pane-kind-pill"_s);
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    rebuild();
}

PaneRowKindPill::Shows PaneRowKindPill::showsFor(const TerminalViewerCore::PaneRow &row)
{
    // A kind with a display label wins, so the shell test is reached only by kinds that have none.
    if (TerminalViewerCore::displayLabel(row.agentKind))
        return Shows::badge;
    if (row.agentKind == PaneAgentKind::Shell)
        return Shows::shellText;
    return Shows::nothing;
}

void PaneRowKindPill::setRow(const TerminalViewerCore::PaneRow &row)
{
    // The kind and the role are all that rebuild() uses of a row, so an equal pair keeps the
    // present child.
    if (row.agentKind == m_kind && row.isManager == m_manager)
        return;
    m_kind = row.agentKind;
    m_manager = row.isManager;
    rebuild();
}

QString PaneRowKindPill::text() const
{
    if (auto *badge = qobject_cast<AgentKindBadge *>(m_content))
        return badge->shownText();
    if (auto *label = qobject_cast<QLabel *>(m_content))
        return label->text();
    return {};
}

void PaneRowKindPill::rebuild()
{
    // Deleting the child also takes it out of the layout. The pointer is cleared because
    // Shows::nothing creates no successor, and text() would then read a dead widget.
    delete m_content;
    m_content = nullptr;
    TerminalViewerCore::PaneRow probe;
    // showsFor() takes a whole row but looks only at its kind, so a default row with m_kind is
    // enough.
    probe.agentKind = m_kind;
    m_shows = showsFor(probe);
    if (m_shows == Shows::badge) {
        m_content = new AgentKindBadge(m_kind, m_manager, true, std::nullopt, false, this);
    } else if (m_shows == Shows::shellText) {
        auto *text = new SidebarChipLabel(LanguageManager::localized("macos.sidebar.terminal-viewer"));
        text->setObjectName(u"pane-kind-shell"_s);
        text->setFont(BrivaneUI::DesktopReadingFont::reading9Bold().font(
            BrivaneUI::DesktopTypography::shared().interfaceSize()));
        text->setInk(BrivaneUI::DesignTokens::secondaryContentInk(GlassObservation::isDark(this)));
        text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        m_content = text;
    }
    if (m_content) {
        m_content->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout()->addWidget(m_content);
    }
}

} // namespace VaskelDesktop

#include "moc_PaneRowKindPill.cpp"
