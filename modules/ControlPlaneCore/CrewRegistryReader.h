#pragma once

#include "CrewRegistryRecords.h"

#include <QList>
#include <QString>

#include <expected>

/// Reads the daemon's crew registry database, read-only. No state between calls; each load
/// opens its own connection and closes it on every path, so any thread may call it, several at
/// once. Loads block on file and SQLite work: run them off the main thread.
namespace ControlPlaneCore::CrewRegistryDatabase {

/// `home` (the data home, `DesktopIsolationCore::DataHome::resolve`) joined with
/// "crew/registry.db"; a trailing separator on `home` is not doubled.
[[nodiscard]] QString databasePath(const QString &home);

/// Every crew of the registry under `home`, in ascending ordinal. Fails when the file is
/// missing, does not open, lacks a table or column the queries need, or was never initialised;
/// damaged JSON inside a row falls back per field and never fails the load. A lock that outlasts
/// the 150 ms busy time-out fails the initialised check, or ends a later table's read early
/// with the rows read so far.
[[nodiscard]] std::expected<QList<CrewRegistryRecord>, CrewRegistryDatabaseError>
load(const QString &home);

} // namespace ControlPlaneCore::CrewRegistryDatabase
