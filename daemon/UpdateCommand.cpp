#include "UpdateCommand.h"

#include "CommandLine.h"
#include "RelaySettings.h"

#include <BrivaneCore/BrandKit.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <LaunchLocationCore/ApplicationBundleReplacement.h>
#include <LaunchLocationCore/InstallTree.h>
#include <UpdateCheckerCore/PendingRestartMarker.h>
#include <UpdateCheckerCore/UpdateChannel.h>
#include <UpdateCheckerCore/UpdateParser.h>

#include <BuildIdentityValues.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>

#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>

#include <chrono>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
namespace Parser = UpdateCheckerCore::UpdateParser;

namespace Daemon {

namespace UpdateCommand {

namespace {

constexpr auto kCatalogueTimeout = 30s;
constexpr auto kDownloadTimeout = 600s;
constexpr auto kUnpackTimeout = 300s;
constexpr qsizetype kDigestLength = 64;

struct Fetched
{
    int status = 0;
    QByteArray body;
};

/// One GET; the error is the transport's description. Prints download percentages when
/// `progressLabel` is given.
QCoro::Task<std::expected<Fetched, QString>> fetch(QUrl url, std::chrono::milliseconds timeout,
                                                   QTextStream *out = nullptr,
                                                   QString progressLabel = {})
{
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setTransferTimeout(int(timeout.count()));
    QPointer<QNetworkReply> reply = network.get(request);
    int lastPercent = -1;
    if (out) {
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [&](qint64 received, qint64 total) {
                             if (total <= 0)
                                 return;
                             const int percent = int(received * 100 / total);
                             if (percent / 10 == lastPercent / 10 && percent != 100)
                                 return;
                             lastPercent = percent;
                             *out << "downloading " << progressLabel << " (" << percent << "%)\n";
                             out->flush();
                         });
    }
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    std::unique_ptr<QNetworkReply> owned(reply.get());
    const QVariant status = owned->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        co_return std::unexpected(owned->errorString());
    co_return Fetched{status.toInt(), owned->readAll()};
}

bool isHexDigest(const QByteArray &text)
{
    if (text.size() != kDigestLength)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes);
    return file.commit();
}

QString relayHostFrom(const CommandLine &commandLine)
{
    const auto settings = RelaySettings::read(commandLine.paths());
    return settings ? settings->relayUrl.host() : QString();
}

qint64 ownBuild(const QString &dataHome)
{
    bool ok = false;
    const qint64 compiled = QString::fromUtf8(VASKEL_VALUE_BUILD_NUMBER).toLongLong(&ok);
    return std::max(ok ? compiled : 0, installedBuild(dataHome).value_or(0));
}

/// What the relay publishes, read once.
struct Catalogue
{
    QUrl url;
    QByteArray body;
    UpdateCheckerCore::UpdateChannel channel = UpdateCheckerCore::UpdateChannel::Stable;
    QSet<qint64> withdrawn;
};

/// The build to install: its entry, its Linux download and that download's digest.
struct Offer
{
    UpdateCheckerCore::ReleaseEntry entry;
    UpdateCheckerCore::ReleaseArtifact artifact;
    QByteArray digest;
};

using Failure = QString;

void say(QTextStream &out, const QString &line)
{
    out << line << '\n';
    out.flush();
}

QCoro::Task<std::expected<Catalogue, Failure>> readCatalogue(const CommandLine &commandLine,
                                                             QTextStream &out)
{
    const auto &environment = commandLine.environment();
    const QString overrideName = u"VASKEL_UPDATE_URL_OVERRIDE"_s;
    const QString address = environment.contains(overrideName)
                                ? environment.value(overrideName)
                                : Parser::releasesURLString(relayHostFrom(commandLine));
    Catalogue catalogue;
    catalogue.url = QUrl(address, QUrl::StrictMode);
    if (address.isEmpty() || !catalogue.url.isValid() || catalogue.url.isRelative())
        co_return std::unexpected(u"Invalid update URL."_s);

    say(out, u"checking releases catalog"_s);
    // Tasks are held before they are awaited: GCC 12 destroys the temporaries of an awaited
    // call's full expression twice.
    auto fetchingCatalogue = fetch(catalogue.url, kCatalogueTimeout);
    const auto fetched = co_await std::move(fetchingCatalogue);
    if (!fetched)
        co_return std::unexpected(u"Could not fetch the update catalog: %1"_s.arg(fetched.error()));
    if (fetched->status < 200 || fetched->status > 299)
        co_return std::unexpected(
            u"Could not fetch the update catalog (HTTP %1)."_s.arg(fetched->status));
    catalogue.body = fetched->body;
    catalogue.channel = UpdateCheckerCore::UpdateChannelPreference::load(
        *DesktopIsolationCore::DesktopIsolation::standardDefaults());

    auto fetchingList =
        fetch(catalogue.url.resolved(QUrl(QLatin1String(kWithdrawnListName))), kCatalogueTimeout);
    const auto list = co_await std::move(fetchingList);
    if (!list)
        co_return std::unexpected(
            u"Could not fetch the withdrawn-builds list: %1"_s.arg(list.error()));
    if (list->status >= 200 && list->status <= 299) {
        auto builds = Parser::withdrawnBuilds(list->body, catalogue.channel);
        if (!builds)
            co_return std::unexpected(builds.error());
        catalogue.withdrawn = std::move(*builds);
    } else if (list->status != 404) {
        co_return std::unexpected(
            u"Could not fetch the withdrawn-builds list (HTTP %1)."_s.arg(list->status));
    }
    co_return catalogue;
}

/// The offer newer than `running`; absent when there is none, an error when the catalogue
/// offers nothing that can be installed soundly.
std::expected<std::optional<Offer>, Failure> chooseOffer(const Catalogue &catalogue,
                                                         qint64 running)
{
    const auto entries = Parser::decodeEntries(catalogue.body);
    if (entries.isEmpty())
        return std::unexpected(u"Could not read the release catalog."_s);
    const auto offered = Parser::offeredEntry(entries, catalogue.channel, catalogue.withdrawn);
    if (!offered)
        return std::unexpected(u"No stable release found in the catalog."_s);
    if (offered->build <= running)
        return std::nullopt;
    const auto artifact = linuxArtifact(*offered);
    if (!artifact)
        return std::unexpected(u"Release %1 (build %2) has no Linux download."_s
                                   .arg(offered->version)
                                   .arg(offered->build));
    // The digest comes from the catalogue, read before the download; without one nothing runs.
    const auto digest =
        catalogueDigest(catalogue.body, offered->build, offered->channel, artifact->filename);
    if (!digest)
        return std::unexpected(u"Refusing to install: %1"_s.arg(digest.error()));
    return Offer{*offered, *artifact, *digest};
}

/// The verified download. (A struct: libstdc++ 12 cannot await an expected of a QByteArray.)
struct Archive
{
    QByteArray bytes;
};

QCoro::Task<std::expected<Archive, Failure>> downloadVerified(QUrl url, Offer offer,
                                                              QTextStream &out)
{
    const QString file = offer.artifact.filename;
    say(out, u"downloading %1 (0%)"_s.arg(file));
    auto downloading = fetch(url, kDownloadTimeout, &out, file);
    const auto download = co_await std::move(downloading);
    if (!download)
        co_return std::unexpected(u"Could not download %1: %2"_s.arg(file, download.error()));
    if (download->status < 200 || download->status > 299)
        co_return std::unexpected(
            u"Could not download %1 (HTTP %2)."_s.arg(file).arg(download->status));
    say(out, u"verifying sha256"_s);
    const QByteArray actual =
        QCryptographicHash::hash(download->body, QCryptographicHash::Sha256).toHex();
    if (actual != offer.digest)
        co_return std::unexpected(
            u"Refusing to install: the sha256 of %1 is %2, the catalog gives %3."_s.arg(
                file, QString::fromLatin1(actual), QString::fromLatin1(offer.digest)));
    say(out, u"sha256 ok"_s);
    co_return Archive{download->body};
}

/// Unpacks the verified archive into "app/<build>", checks the tree, makes it current and
/// writes the restart marker.
QCoro::Task<std::expected<void, Failure>> installTree(QString dataHome, Offer offer,
                                                      QByteArray archiveBytes, QTextStream &out)
{
    const QDir apps(QDir(dataHome).filePath(QLatin1String(kAppFolder)));
    if (!apps.mkpath(u"."_s))
        co_return std::unexpected(u"Could not create %1."_s.arg(apps.path()));
    QTemporaryDir incoming(apps.filePath(u".incoming-XXXXXX"_s));
    if (!incoming.isValid())
        co_return std::unexpected(u"Could not create a folder in %1."_s.arg(apps.path()));
    const QString archive = QDir(incoming.path()).filePath(offer.artifact.filename);
    if (!writeFileAtomically(archive, archiveBytes))
        co_return std::unexpected(u"Could not write %1 (is the disk full?)."_s.arg(archive));
    const QString tree = QDir(incoming.path()).filePath(u"tree"_s);
    QDir().mkpath(tree);
    say(out, u"installing %1 (build %2)"_s.arg(offer.entry.version).arg(offer.entry.build));
    QProcess tar;
    tar.setProcessChannelMode(QProcess::MergedChannels);
    auto starting = qCoro(tar).start(u"tar"_s, {u"-xzf"_s, archive, u"-C"_s, tree,
                                                u"--no-same-owner"_s, u"--no-same-permissions"_s});
    co_await std::move(starting);
    auto unpacking = qCoro(tar).waitForFinished(kUnpackTimeout);
    co_await std::move(unpacking);
    if (tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
        co_return std::unexpected(u"Could not unpack %1: %2"_s.arg(
            offer.artifact.filename, QString::fromLocal8Bit(tar.readAll()).trimmed()));
    if (const auto checked = checkTree(tree, offer.entry.build); !checked)
        co_return std::unexpected(u"Refusing to install: %1"_s.arg(checked.error()));

    const QString buildName = QString::number(offer.entry.build);
    const QString destination = apps.filePath(buildName);
    if (QFileInfo::exists(destination) && !QDir(destination).removeRecursively())
        co_return std::unexpected(u"Could not replace %1."_s.arg(destination));
    if (!QDir().rename(tree, destination))
        co_return std::unexpected(u"Could not move the new build to %1."_s.arg(destination));
    // Point "current" at the new tree in one rename, so a reader sees the old or the new one.
    const QString link = apps.filePath(QLatin1String(kCurrentLink));
    const QString nextLink = link + u".next"_s;
    QFile::remove(nextLink);
    if (!QFile::link(buildName, nextLink) || ::rename(QFile::encodeName(nextLink).constData(),
                                                     QFile::encodeName(link).constData()) != 0)
        co_return std::unexpected(u"Could not make %1 the current build."_s.arg(destination));
    const QString marker =
        QDir(dataHome).filePath(QString(UpdateCheckerCore::PendingRestartMarker::kFileName));
    if (!writeFileAtomically(marker, buildName.toUtf8() + '\n'))
        co_return std::unexpected(u"Could not write %1."_s.arg(marker));
    co_return std::expected<void, Failure>();
}

QCoro::Task<int> run(CommandLine &commandLine, QStringList arguments)
{
    QTextStream &out = commandLine.out();
    QTextStream &err = commandLine.err();
    const auto fail = [&err](const QString &message) {
        err << message << '\n';
        err.flush();
        return 1;
    };
    if (!arguments.isEmpty()) {
        err << "update takes no arguments\n";
        co_return CommandLine::kUsageStatus;
    }
    const QString dataHome = commandLine.paths().dataHome;
    auto reading = readCatalogue(commandLine, out);
    const auto catalogue = co_await std::move(reading);
    if (!catalogue)
        co_return fail(catalogue.error());
    const qint64 running = ownBuild(dataHome);
    const auto offer = chooseOffer(*catalogue, running);
    if (!offer)
        co_return fail(offer.error());
    if (!*offer) {
        say(out, u"already up to date (build %1)"_s.arg(running));
        co_return 0;
    }
    const QUrl downloadUrl = catalogue->url.resolved(QUrl((*offer)->artifact.filename));
    auto downloading = downloadVerified(downloadUrl, **offer, out);
    const auto archive = co_await std::move(downloading);
    if (!archive)
        co_return fail(archive.error());
    auto installing = installTree(dataHome, **offer, archive->bytes, out);
    const auto installed = co_await std::move(installing);
    if (!installed)
        co_return fail(installed.error());
    say(out, u"BRIVANE_UPDATE_HANDOFF=1"_s);
    co_return 0;
}

} // namespace

std::optional<UpdateCheckerCore::ReleaseArtifact>
linuxArtifact(const UpdateCheckerCore::ReleaseEntry &entry)
{
    for (const auto &artifact : entry.artifacts)
        if (artifact.filename.endsWith(u".tar.gz"_s) && !artifact.filename.contains(u'/'))
            return artifact;
    return std::nullopt;
}

std::expected<QByteArray, QString> catalogueDigest(const QByteArray &catalogue, qint64 build,
                                                   const QString &channel,
                                                   const QString &filename)
{
    for (const QJsonValue &item : QJsonDocument::fromJson(catalogue).array()) {
        const QJsonObject entry = item.toObject();
        if (entry.value(u"build"_s).toInteger(-1) != build ||
            entry.value(u"channel"_s).toString() != channel)
            continue;
        for (const QJsonValue &file : entry.value(u"artifacts"_s).toArray()) {
            const QJsonObject artifact = file.toObject();
            if (artifact.value(u"filename"_s).toString() != filename)
                continue;
            const QByteArray digest = artifact.value(u"sha256"_s).toString().toLatin1().toLower();
            if (!isHexDigest(digest))
                return std::unexpected(
                    u"the catalog gives no valid sha256 digest for %1."_s.arg(filename));
            return digest;
        }
    }
    return std::unexpected(u"the catalog gives no valid sha256 digest for %1."_s.arg(filename));
}

std::expected<void, QString> checkTree(const QString &tree, qint64 build)
{
    namespace Replacement = LaunchLocationCore::ApplicationBundleReplacement;
    if (!Replacement::isOwnBundleIdentifier(Replacement::bundleIdentifier(tree)))
        return std::unexpected(u"the download is not a tree of this application."_s);
    if (LaunchLocationCore::InstallTree::buildNumber(tree) != build)
        return std::unexpected(u"the download is not build %1."_s.arg(build));
    const QFileInfo executable(LaunchLocationCore::InstallTree::executablePath(tree));
    if (!executable.isFile() || !executable.isExecutable() || executable.isSymLink())
        return std::unexpected(u"the download has no console program."_s);
    return {};
}

std::optional<qint64> installedBuild(const QString &dataHome)
{
    return LaunchLocationCore::InstallTree::buildNumber(
        QDir(dataHome).filePath(QLatin1String(kAppFolder) + u'/' + QLatin1String(kCurrentLink)));
}

} // namespace UpdateCommand

void registerUpdateCommand(CommandLine &commandLine)
{
    commandLine.add({u"update"_s}, u"update"_s, [&commandLine](const QStringList &arguments) {
        return UpdateCommand::run(commandLine, arguments);
    });
}

} // namespace Daemon
