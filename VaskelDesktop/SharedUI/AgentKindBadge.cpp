/*
 * Maps between agent kinds, free-text labels, product names and colours, and builds the badge
 * widget from those lookups. The constructor asks label and tintToken about the kind: with both it
 * lays out an icon and a name inside a tinted capsule, otherwise it falls back to a neutral chip
 * or to a widget of zero size. Everything is decided during construction; afterwards the accessors
 * only report the stored kind, text and tint. In the other direction, kind walks toolKinds to
 * recognise a label.
 */
#include "SharedUI/AgentKindBadge.h"

#include "GlassChrome/GlassObservation.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/MacStatusChip.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopReadingFont.h>
#include <BrivaneUI/DesktopTypography.h>
#include <BrivaneUI/ProviderIconAsset.h>
#include <BrivaneUI/ProviderIconView.h>

#include <QHBoxLayout>
#include <QLabel>

using namespace Qt::StringLiterals;
using TerminalViewerCore::PaneAgentKind;

namespace VaskelDesktop {

namespace {

namespace Palette = BrivaneUI::DesignTokens::Palette;

constexpr double kCompactIcon = 10;
constexpr double kIcon = 11;
constexpr double kCompactTextSize = 8.5;
constexpr double kHeight = 16;
constexpr double kFillOpacity = 0.14;
constexpr double kBorderOpacity = 0.35;

} // namespace

// Built on the first call and shared from then on, hence the reference. The order matters to kind,
// where the first match wins, and leaving out Shell and Unknown is what keeps kind from returning
// them.
const QList<PaneAgentKind> &AgentKindBadge::toolKinds()
{
    static const QList<PaneAgentKind> kinds{
        PaneAgentKind::Claude,   PaneAgentKind::Codex,    PaneAgentKind::Cursor,
        PaneAgentKind::Agy,      PaneAgentKind::CodeBuddy, PaneAgentKind::OpenCode,
        PaneAgentKind::Gemini,   PaneAgentKind::Qwen,     PaneAgentKind::QoderCli,
        PaneAgentKind::Pi,       PaneAgentKind::DshTui,
    };
    return kinds;
}

std::optional<PaneAgentKind> AgentKindBadge::kind(const QString &label)
{
    const QString word = label.trimmed().toLower();
    // Tested apart from the loop because "Claude Code" comes from productName, not from the
    // display label the loop compares with.
    if (word == u"claude code"_s || word == u"claude code manager"_s)
        return PaneAgentKind::Claude;
    for (PaneAgentKind candidate : toolKinds()) {
        const QString raw = TerminalViewerCore::rawValue(candidate);
        const QString display = TerminalViewerCore::displayLabel(candidate).value_or(QString());
        // The word is already lower-cased and the raw value is compared as it is, so a raw value
        // has to be lower case to match. With a raw value "codex", for instance, " Codex Manager "
        // becomes "codex manager" and matches the last form.
        if (word == raw || word == display.toLower() || word == raw + u" manager"_s)
            return candidate;
    }
    return std::nullopt;
}

std::optional<BrivaneUI::DesignTokens::TokenColor> AgentKindBadge::tintToken(PaneAgentKind kind)
{
    // There is no default case, so a compiler that checks enum switches can point out a newly
    // added kind. A kind without a token gets no capsule, even if it has a display label.
    switch (kind) {
    case PaneAgentKind::Claude: return Palette::agentClaude;
    case PaneAgentKind::Codex: return Palette::agentCodex;
    case PaneAgentKind::Cursor: return Palette::agentCursor;
    case PaneAgentKind::Gemini: return Palette::agentGemini;
    case PaneAgentKind::Agy: return Palette::agentAgy;
    case PaneAgentKind::CodeBuddy: return Palette::agentCodebuddy;
    case PaneAgentKind::OpenCode: return Palette::agentOpencode;
    case PaneAgentKind::Qwen: return Palette::fgSecondary;
    case PaneAgentKind::QoderCli: return Palette::fgSecondary;
    // The palette has no colour of its own for pi.
    case PaneAgentKind::Pi: return Palette::agentCodex;
    case PaneAgentKind::DshTui: return Palette::agentDshtui;
    case PaneAgentKind::Shell:
    case PaneAgentKind::Unknown: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> AgentKindBadge::productName(PaneAgentKind kind)
{
    if (kind == PaneAgentKind::Claude)
        return u"Claude Code"_s;
    return TerminalViewerCore::displayLabel(kind);
}

std::optional<QString> AgentKindBadge::label(PaneAgentKind kind, bool roleSuffix)
{
    std::optional<QString> name = productName(kind);
    // A missing name stays missing: the suffix is never shown alone.
    if (name && roleSuffix)
        *name += u" · "_s + LanguageManager::localized("Manager");
    return name;
}

AgentKindBadge::AgentKindBadge(PaneAgentKind kind, bool roleSuffix, bool compactSidebar,
                               const std::optional<QString> &rawProductName, bool compressible,
                               QWidget *parent)
    : QWidget(parent), m_kind(kind)
{
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    const std::optional<QString> full = label(kind, roleSuffix);
    const std::optional<BrivaneUI::DesignTokens::TokenColor> token = tintToken(kind);
    setObjectName(u"agent-kind-"_s + TerminalViewerCore::rawValue(kind));
    if (full && token) {
        // Resolved once, for the appearance at construction; m_tint is not written again. The
        // parent is asked when there is one, since it is the widget already placed in a window's
        // tree.
        m_tint = token->resolved(GlassObservation::isDark(parent ? parent : this));
        // The compact form drops the role suffix from the drawn name, while the tooltip and
        // accessible name below still carry the full label. Dereferencing productName is fine here
        // because label only has a value when productName has one.
        m_shown = compactSidebar ? *productName(kind) : *full;
        auto *content = new QWidget;
        auto *inner = new QHBoxLayout(content);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(3);
        auto *icon = new BrivaneUI::ProviderIconView(TerminalViewerCore::rawValue(kind),
                                                     compactSidebar ? kCompactIcon : kIcon, true);
        icon->setObjectName(u"agent-kind-icon"_s);
        icon->setDark(GlassObservation::isDark(parent ? parent : this));
        inner->addWidget(icon, 0, Qt::AlignVCenter);
        auto *name = new QLabel(m_shown);
        name->setObjectName(u"agent-kind-name"_s);
        QFont font = name->font();
        if (compactSidebar) {
            // A fixed point size on the label's own font: unlike the other branch, the compact
            // form does not follow the interface size setting.
            font.setPointSizeF(kCompactTextSize);
            font.setWeight(QFont::Medium);
        } else {
            font = BrivaneUI::DesktopReadingFont{10, QFont::Normal}.font(
                BrivaneUI::DesktopTypography::shared().interfaceSize());
        }
        name->setFont(font);
        inner->addWidget(name, 0, Qt::AlignVCenter);
        auto *capsule = new BrivaneUI::AgentBadgeCapsule(
            m_tint, BrivaneUI::DesignTokens::DesktopSurface::badgeInset,
            BrivaneUI::AgentBadgeCapsule::Height::fixed(kHeight), kFillOpacity, kBorderOpacity,
            compressible || compactSidebar, content);
        capsule->setToolTip(*full);
        capsule->setAccessibleName(*full);
        setToolTip(*full);
        setAccessibleName(*full);
        line->addWidget(capsule);
    } else if (rawProductName) {
        m_shown = *rawProductName;
        line->addWidget(new MacStatusChip(*rawProductName, MacStatusChip::Tone::neutral,
                                          compressible, QString()));
    } else {
        // With nothing to draw, the badge takes no room in the surrounding layout and m_shown
        // stays empty, which isEmpty reports.
        setFixedSize(0, 0);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

} // namespace VaskelDesktop

#include "moc_AgentKindBadge.cpp"
