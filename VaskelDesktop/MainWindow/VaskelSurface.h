#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

#include <optional>

namespace VaskelDesktop {

/// One page of the main window that the user reaches directly: the rail lists it and the "Go"
/// menu offers it. Two surfaces are equal when their ids are equal.
struct VaskelSurface
{
    enum class Section { Surfaces, Setup };

    QString id;          ///< the router's key, e.g. "inbox"
    QString title;       ///< English name
    QString titleKey;    ///< "macos.sidebar." + id
    QString systemImage; ///< symbol name used when there is no shared icon
    QString icon;        ///< shared icon name; empty for activity and skills
    Section section = Section::Surfaces;
    std::optional<QChar> key;        ///< shortcut key; absent when the surface has none
    Qt::KeyboardModifiers modifiers; ///< shortcut modifiers; empty without a key

    /// The shortcut as Qt spells it (key plus modifiers); empty without a key.
    QKeySequence shortcut() const;
    /// The shortcut as the platform writes it ("Ctrl+Shift+1"); absent without a key.
    std::optional<QString> shortcutLabel() const;

    friend bool operator==(const VaskelSurface &a, const VaskelSurface &b) { return a.id == b.id; }
};

/// The fixed rail list of surfaces and the lists derived from it.
namespace VaskelSurfaces {

/// Every surface in catalogue order, built once.
const QList<VaskelSurface> &all();
/// The entry whose id is `id`; absent for ids that are not catalogue entries ("sign-in",
/// "my-macs").
std::optional<VaskelSurface> surface(const QString &id);
/// The rail's work group: terminal viewer, team, board, inbox, AI engine hub.
QList<VaskelSurface> workSurfaces();
/// The rail's this-machine group: setup and devices, then local servers when asked.
QList<VaskelSurface> thisMacSurfaces(bool includeLocalServers);
/// The `Surfaces` section in catalogue order; "local-servers" only when `includeLocalServers`.
QList<VaskelSurface> navigationSurfaces(bool includeLocalServers);
/// The `Setup` section in catalogue order.
QList<VaskelSurface> setupSurfaces();

} // namespace VaskelSurfaces

} // namespace VaskelDesktop
