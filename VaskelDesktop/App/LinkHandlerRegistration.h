#pragma once

#include <DesktopIsolationCore/DesktopIsolation.h>
#include <DesktopIsolationCore/Environment.h>

#include <QString>

#include <optional>

/// Makes this console the handler of "brivane:" links for the user: the desktop entry
/// "dev.nelvar.desktop.desktop" under the XDG data home, written or refreshed at every start
/// for the running executable and made the scheme's default with `xdg-mime`.
namespace VaskelDesktop::LinkHandlerRegistration {

inline constexpr auto kAppId = "dev.nelvar.desktop";
inline constexpr auto kScheme = "brivane";

/// Where the entry is written and what `xdg-mime` runs with.
struct Target
{
    QString dataHome;
    DesktopIsolationCore::Environment environment;

    friend bool operator==(const Target &, const Target &) = default;
};

/// The target for a process with `environment`. An isolated instance (`context`) keeps to its
/// private account home: its XDG data and config folders are the environment's only when they
/// lie inside that home, else the defaults there, so it never takes over the user's own
/// handler. Otherwise the environment's absolute XDG folders, else the defaults under HOME.
Target target(const DesktopIsolationCore::Environment &environment,
              const std::optional<DesktopIsolationCore::DesktopIsolation::Context> &context);

/// Registers `executable` for this process on a worker thread; the outcome is logged. Needs the
/// application object.
void startInBackground(const QString &executable);

} // namespace VaskelDesktop::LinkHandlerRegistration
