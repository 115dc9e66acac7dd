/*
 * Holds the fixed catalogue of pages and derives the other lists from it. The catalogue is built
 * on first use; lookups scan it by id, and each group is a filtered copy, so a group's order is
 * the catalogue's order. Groups pick entries either by id or by section, which means a new entry
 * joins the section lists by itself but the id-based groups only when its id is added there.
 */
#include "MainWindow/VaskelSurface.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

// The catalogue and two of the filters compare against this id, so they have to share one
// spelling.
constexpr auto kLocalServers = "local-servers";

// Ctrl+1…4 belong to the terminal, so the page digits take Shift as well.
constexpr Qt::KeyboardModifiers kPageDigitModifiers = Qt::ControlModifier | Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kSettingsModifiers = Qt::ControlModifier;

// The defaults give a surface no shortcut and, since a value-initialised Section is its first
// enumerator, put it in Surfaces. Entries such as "devices" and "skills" rely on that to appear in
// the navigation list.
VaskelSurface entry(const QString &id, const QString &title, const QString &systemImage,
                    const QString &icon, VaskelSurface::Section section = {},
                    std::optional<QChar> key = {}, Qt::KeyboardModifiers modifiers = {})
{
    return VaskelSurface{id,  title,    u"macos.sidebar."_s + id, systemImage, icon, section,
                         key, modifiers};
}

// A plain function pointer accepts only lambdas without captures, so the flag is handed through as
// a second argument; predicates that do not depend on it leave it unnamed.
QList<VaskelSurface> filtered(bool (*keep)(const VaskelSurface &, bool), bool localServers)
{
    QList<VaskelSurface> result;
    const QList<VaskelSurface> &all = VaskelSurfaces::all();
    std::copy_if(all.begin(), all.end(), std::back_inserter(result),
                 [&](const VaskelSurface &surface) { return keep(surface, localServers); });
    return result;
}

} // namespace

QKeySequence VaskelSurface::shortcut() const
{
    if (!key)
        return {};
    // Qt's key codes for digits, the comma and upper-case Latin letters equal their character
    // codes: '1' is 0x31, which is Qt::Key_1. Lower-case letters have no codes of their own, hence
    // toUpper().
    return QKeySequence(QKeyCombination(modifiers, Qt::Key(key->toUpper().unicode())));
}

std::optional<QString> VaskelSurface::shortcutLabel() const
{
    if (!key)
        return std::nullopt;
    return shortcut().toString(QKeySequence::NativeText);
}

namespace VaskelSurfaces {

const QList<VaskelSurface> &all()
{
    using Section = VaskelSurface::Section;
    // Never changed after construction, so references to it stay valid while the program runs.
    // Moving a line here reorders the derived lists too.
    static const QList<VaskelSurface> list{
        entry(u"terminal-viewer"_s, u"Terminal"_s, u"terminal"_s, u"tabTerminal"_s,
              Section::Surfaces, u'1', kPageDigitModifiers),
        entry(u"crew-control"_s, u"Team"_s, u"person.2"_s, u"tabTeam"_s, Section::Surfaces, u'2',
              kPageDigitModifiers),
        entry(u"account-board"_s, u"Board"_s, u"square.grid.2x2"_s, u"tabBoard"_s,
              Section::Surfaces, u'3', kPageDigitModifiers),
        entry(u"inbox"_s, u"Inbox"_s, u"tray"_s, u"tabInbox"_s, Section::Surfaces, u'4',
              kPageDigitModifiers),
        entry(u"ai-engine-hub"_s, u"AI Engine Hub"_s, u"cpu"_s, u"tabAiEngine"_s),
        entry(u"setup-status"_s, u"Get started"_s, u"checklist"_s, u"tabGetStarted"_s,
              Section::Setup),
        entry(u"devices"_s, u"Devices"_s, u"checkmark.shield"_s, u"tabDevices"_s),
        entry(QString::fromLatin1(kLocalServers), u"Local Servers"_s, u"server.rack"_s,
              u"deviceMac"_s),
        entry(u"activity"_s, u"Activity"_s, u"chart.bar.xaxis"_s, {}),
        entry(u"skills"_s, u"Skills"_s, u"wrench.and.screwdriver"_s, {}),
        entry(u"settings"_s, u"Settings"_s, u"gearshape"_s, u"tabSettings"_s, Section::Surfaces,
              u',', kSettingsModifiers),
    };
    return list;
}

std::optional<VaskelSurface> surface(const QString &id)
{
    const QList<VaskelSurface> &entries = all();
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const VaskelSurface &surface) { return surface.id == id; });
    if (it == entries.end())
        return std::nullopt;
    return *it;
}

QList<VaskelSurface> workSurfaces()
{
    return filtered(
        [](const VaskelSurface &surface, bool) {
            // Only membership counts; reordering these ids does not reorder the result.
            static const QStringList work{u"terminal-viewer"_s, u"crew-control"_s,
                                          u"account-board"_s, u"inbox"_s, u"ai-engine-hub"_s};
            return work.contains(surface.id);
        },
        false);
}

QList<VaskelSurface> thisMacSurfaces(bool includeLocalServers)
{
    return filtered(
        [](const VaskelSurface &surface, bool localServers) {
            // With the flag off this yields "setup-status" and "devices"; with it on,
            // "local-servers" follows them because it comes later in the catalogue.
            return surface.id == u"setup-status"_s || surface.id == u"devices"_s ||
                   (localServers && surface.id == QLatin1StringView(kLocalServers));
        },
        includeLocalServers);
}

QList<VaskelSurface> navigationSurfaces(bool localServersEnabled)
{
    return filtered(
        [](const VaskelSurface &surface, bool localServers) {
            // Of the eleven entries, "setup-status" is dropped by its section, which leaves ten
            // with the flag on and nine with it off.
            return surface.section == VaskelSurface::Section::Surfaces &&
                   (localServers || surface.id != QLatin1StringView(kLocalServers));
        },
        localServersEnabled);
}

QList<VaskelSurface> setupSurfaces()
{
    return filtered([](const VaskelSurface &surface,
                       bool) { return surface.section == VaskelSurface::Section::Setup; },
                    false);
}

} // namespace VaskelSurfaces

} // namespace VaskelDesktop
