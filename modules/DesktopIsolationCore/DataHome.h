#pragma once

#include "Environment.h"

#include <QStringList>

#include <optional>

/// Where the platform keeps its per-user state. Pure apart from read-only file-system queries;
/// any thread may call it.
namespace DesktopIsolationCore::DataHome {

inline constexpr auto stateDirName = ".nelvar";
inline constexpr auto homeEnvVar = "NELVAR_HOME";
/// Earlier directory names, in order of preference.
QStringList legacyStateDirNames();
/// Earlier home variables, in order of precedence after `homeEnvVar`.
QStringList legacyHomeEnvVars();

/// The first non-empty home variable, unchanged; absent when none is set.
std::optional<QString> explicitHome(const Environment &environment);
/// The account directory joined with ".nelvar".
QString canonicalHome(const QString &account);
/// The account directory joined with ".brivane", then ".vaskel".
QStringList legacyHomes(const QString &account);
/// The first legacy home that is a real directory (not a symbolic link), or absent.
std::optional<QString> existingLegacyHome(const QString &account);
/// The data home for this environment; `home` is the account directory unless the environment
/// holds `HOME`. Never fails; the result may not exist yet.
QString resolve(const Environment &environment, const QString &home);

} // namespace DesktopIsolationCore::DataHome
