#include "LocalPaneUploadStager.h"

#include <DesktopIsolationCore/DesktopIsolation.h>
#include <DesktopIsolationCore/VaskelIdentity.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

using Failure = LocalPaneUploadStager::Failure;
using Kind = LocalPaneUploadStager::Failure::Kind;

constexpr QFileDevice::Permissions kPrivateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QDir::Filters kAllEntries =
    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

std::unexpected<Failure> failure(Kind kind, QString message = {})
{
    return std::unexpected(Failure{kind, std::move(message)});
}

/// `path` with its links resolved; a failure when it does not exist.
std::expected<QString, Failure> resolved(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return failure(Kind::FileSystem, u"Cannot read %1"_s.arg(path));
    return canonical;
}

/// `path` with the links of its longest existing part resolved.
QString resolvedAsFarAsItExists(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    while (!QFileInfo::exists(existing) && existing != u"/"_s) {
        const qsizetype slash = existing.lastIndexOf(u'/');
        rest = existing.mid(slash) + rest;
        existing = slash > 0 ? existing.left(slash) : u"/"_s;
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    return QDir::cleanPath((canonical.isEmpty() ? existing : canonical) + rest);
}

std::expected<QStringList, Failure> entriesOf(const QString &folder)
{
    QDir dir(folder);
    if (!dir.isReadable())
        return failure(Kind::FileSystem, u"Cannot list %1"_s.arg(folder));
    return dir.entryList(kAllEntries, QDir::Name);
}

/// The bytes below `path`; `visited` holds the folders on the way down.
std::expected<qint64, Failure> byteCount(const QString &path, QSet<QString> visited)
{
    const auto real = resolved(path);
    if (!real)
        return std::unexpected(real.error());
    const QFileInfo info(*real);
    if (!info.isDir())
        return std::max<qint64>(info.size(), 0);
    if (visited.contains(*real))
        return failure(Kind::DirectoryCycle);
    visited.insert(*real);
    const auto entries = entriesOf(*real);
    if (!entries)
        return std::unexpected(entries.error());
    qint64 total = 0;
    for (const QString &entry : *entries) {
        const auto bytes = byteCount(*real + u'/' + entry, visited);
        if (!bytes)
            return bytes;
        total += *bytes;
    }
    return total;
}

/// Creates `path` and its missing parents, each private to the owner.
bool makePrivatePath(const QString &path)
{
    if (QFileInfo(path).isDir())
        return true;
    const QString parent = QFileInfo(path).absolutePath();
    if (parent != path && !makePrivatePath(parent))
        return false;
    return QDir().mkdir(path, kPrivateFolder) || QFileInfo(path).isDir();
}

struct Copy
{
    qint64 copied = 0;
    qint64 total = 0;
    const std::function<void(double)> &progress;

    void report() const
    {
        if (!progress)
            return;
        progress(total <= 0 ? 1.0 : std::min(1.0, double(copied) / double(total)));
    }

    std::expected<void, Failure> item(const QString &source, const QString &destination,
                                      QSet<QString> visited)
    {
        const auto real = resolved(source);
        if (!real)
            return std::unexpected(real.error());
        if (QFileInfo(*real).isDir()) {
            if (visited.contains(*real))
                return failure(Kind::DirectoryCycle);
            visited.insert(*real);
            if (!QDir().mkdir(destination, kPrivateFolder))
                return failure(Kind::FileSystem, u"Cannot create %1"_s.arg(destination));
            const auto entries = entriesOf(*real);
            if (!entries)
                return std::unexpected(entries.error());
            for (const QString &entry : *entries) {
                if (auto done = item(*real + u'/' + entry, destination + u'/' + entry, visited);
                    !done)
                    return done;
            }
            return {};
        }
        QFile out(destination);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile))
            return failure(Kind::InvalidSource);
        QFile in(*real);
        if (!in.open(QIODevice::ReadOnly))
            return failure(Kind::FileSystem, in.errorString());
        QByteArray chunk(LocalPaneUploadStager::kChunkBytes, Qt::Uninitialized);
        for (;;) {
            const qint64 read = in.read(chunk.data(), chunk.size());
            if (read < 0)
                return failure(Kind::FileSystem, in.errorString());
            if (read == 0)
                return {};
            if (out.write(chunk.constData(), read) != read)
                return failure(Kind::FileSystem, out.errorString());
            copied += read;
            report();
        }
    }
};

} // namespace

LocalPaneUploadStager::LocalPaneUploadStager(QString root) : m_root(std::move(root)) {}

const LocalPaneUploadStager &LocalPaneUploadStager::shared()
{
    static const LocalPaneUploadStager stager([] {
        if (const auto context = DesktopIsolationCore::DesktopIsolation::current())
            return context->vaskelHome + u"/uploads"_s;
        return DesktopIsolationCore::VaskelIdentity::resolvedDataHome() + u"/uploads"_s;
    }());
    return stager;
}

std::expected<LocalPaneUploadStager::Inspection, Failure>
LocalPaneUploadStager::inspect(const QList<QUrl> &sources) const
{
    if (sources.isEmpty())
        return failure(Kind::InvalidSource);
    const QString root = resolvedAsFarAsItExists(m_root);
    Inspection inspection;
    for (const QUrl &source : sources) {
        if (!source.isLocalFile())
            return failure(Kind::InvalidSource);
        const auto real = resolved(source.toLocalFile());
        if (!real)
            return std::unexpected(real.error());
        const bool folder = QFileInfo(*real).isDir();
        // A folder holding the staging root would be copied into itself.
        if (folder && (root == *real || root.startsWith(*real + u'/') || *real == u"/"_s))
            return failure(Kind::InvalidSource);
        const auto bytes = byteCount(source.toLocalFile(), {});
        if (!bytes)
            return std::unexpected(bytes.error());
        inspection.totalBytes += *bytes;
        if (folder)
            inspection.folderBytes += *bytes;
    }
    return inspection;
}

std::expected<QList<QUrl>, Failure>
LocalPaneUploadStager::stage(const QList<QUrl> &sources, const QString &paneId,
                             const std::function<void(double)> &progress) const
{
    const auto inspection = inspect(sources);
    if (!inspection)
        return std::unexpected(inspection.error());
    const QString paneFolder = m_root + u'/' + paneFolderName(paneId);
    if (!makePrivatePath(paneFolder))
        return failure(Kind::FileSystem, u"Cannot create %1"_s.arg(paneFolder));
    QFile::setPermissions(paneFolder, kPrivateFolder);
    const QString batch = paneFolder + u'/' +
                          u"%1-%2"_s.arg(QDateTime::currentSecsSinceEpoch())
                              .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (!QDir().mkdir(batch, kPrivateFolder))
        return failure(Kind::FileSystem, u"Cannot create %1"_s.arg(batch));

    Copy copy{0, inspection->totalBytes, progress};
    QList<QUrl> staged;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const QString source = sources[i].toLocalFile();
        const QString item =
            batch + u'/' + itemName(int(i + 1), QFileInfo(QDir::cleanPath(source)).fileName());
        if (auto done = copy.item(source, item, {}); !done) {
            QDir(batch).removeRecursively();
            return std::unexpected(done.error());
        }
        staged.append(QUrl::fromLocalFile(item));
    }
    if (progress)
        progress(1.0);
    return staged;
}

void LocalPaneUploadStager::pruneStaleBatches(const QDateTime &now) const
{
    const QDir root(m_root);
    if (!root.exists())
        return;
    for (const QFileInfo &pane :
         root.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (pane.isSymLink())
            continue;
        const QDir paneDir(pane.absoluteFilePath());
        if (!paneDir.isReadable())
            continue;
        for (const QFileInfo &entry : paneDir.entryInfoList(kAllEntries)) {
            const QString name = entry.fileName();
            const qsizetype dash = name.indexOf(u'-');
            QStringList pieces{dash < 0 ? name : name.left(dash)};
            if (dash >= 0)
                pieces.append(name.mid(dash + 1));
            pieces.removeAll(QString());
            if (pieces.size() != 2)
                continue;
            bool number = false;
            pieces[0].toLongLong(&number);
            if (!number || QUuid::fromString(pieces[1]).isNull())
                continue;
            if (!entry.isDir() || entry.isSymLink())
                continue;
            // Where the file system keeps no creation time, the last change stands in for it.
            QDateTime created = entry.birthTime();
            if (!created.isValid())
                created = entry.lastModified();
            if (!created.isValid())
                continue;
            if (created.secsTo(now) > kBatchLifetimeSeconds)
                QDir(entry.absoluteFilePath()).removeRecursively();
        }
    }
}

QString LocalPaneUploadStager::shellQuotedPaths(const QList<QUrl> &urls)
{
    QStringList words;
    for (const QUrl &url : urls) {
        QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
        path.replace(u"'"_s, u"'\\''"_s);
        words.append(u'\'' + path + u'\'');
    }
    return words.join(u' ');
}

QString LocalPaneUploadStager::paneFolderName(const QString &paneId)
{
    QString name = paneId;
    for (QChar &c : name) {
        const char16_t u = c.unicode();
        const bool kept = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                          (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!kept)
            c = u'_';
    }
    return name;
}

QString LocalPaneUploadStager::itemName(int position, const QString &sourceName)
{
    QString name = paneFolderName(sourceName.left(128));
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (sourceName[i] == u'.')
            name[i] = u'.';
    }
    if (name.isEmpty())
        name = u"item"_s;
    return QString::number(position) + u'-' + name;
}

} // namespace VaskelDesktop
