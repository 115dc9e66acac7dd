#pragma once

#include "InstallError.h"
#include "ReplacementInstall.h"

#include <QString>

namespace DaemonProvisionCore::DaemonProvision {

/// Writes a complete daemon generation into the staged folder `bin`, which holds a copy of the
/// live `bin`: the old executable, aliases and companions go; `embedded` is copied in as
/// `binaryName` (0755), the companions are synced from `resources` and every other command name
/// becomes a relative link to `binaryName`. The generation is accepted only when its
/// companions match the bundle and `verify` answers true for the staged executable; otherwise
/// the error is `verificationFailed` with that path.
[[nodiscard]] InstallResult<void>
stageDaemonGeneration(const QString &embedded, const QString &resources, const QString &bin,
                      const QString &binaryName, const BinaryCheck &verify);

} // namespace DaemonProvisionCore::DaemonProvision
