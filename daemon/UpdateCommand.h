#pragma once

#include <UpdateCheckerCore/ReleaseEntry.h>

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

namespace Daemon {

class CommandLine;

/// "vaskel update": reads the release catalogue from the relay host (or the address in
/// VASKEL_UPDATE_URL_OVERRIDE), and when a newer build is offered on the console's channel,
/// downloads its Linux install tree, checks it against the catalogue's sha256 digest, unpacks it
/// into "<data home>/app/<build>", points "<data home>/app/current" at it, writes
/// "update-needs-restart" and hands off to the console. Progress lines go to standard output,
/// failures to standard error with exit status 1.
void registerUpdateCommand(CommandLine &commandLine);

namespace UpdateCommand {

/// The folder under the data home that holds installed trees.
inline constexpr auto kAppFolder = "app";
inline constexpr auto kCurrentLink = "current";
inline constexpr auto kWithdrawnListName = "releases-withdrawn.json";

/// The Linux install tree among an entry's artifacts: the first whose file name ends ".tar.gz".
std::optional<UpdateCheckerCore::ReleaseArtifact>
linuxArtifact(const UpdateCheckerCore::ReleaseEntry &entry);

/// The "sha256" of the artifact named `filename` in the catalogue entry of `build` and
/// `channel`, lower-cased; an error when it is missing or not 64 hexadecimal digits.
std::expected<QByteArray, QString> catalogueDigest(const QByteArray &catalogue, qint64 build,
                                                   const QString &channel,
                                                   const QString &filename);

/// Whether an unpacked tree is a console tree of `build`: its identifier is this application's
/// and its version file names that build; the error says what is wrong.
std::expected<void, QString> checkTree(const QString &tree, qint64 build);

/// The build of the tree "current" points at; absent without one.
std::optional<qint64> installedBuild(const QString &dataHome);

} // namespace UpdateCommand

} // namespace Daemon
