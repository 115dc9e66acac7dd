#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <expected>
#include <functional>

namespace VaskelDesktop {

/// Copies files and folders dropped or picked for a pane of this computer into a private batch
/// folder under the data home, and gives back the staged paths as shell words, so the pane never
/// sees the sources' own paths or names. Synchronous and blocking: callers run it off the main
/// thread. Holds nothing but its root.
class LocalPaneUploadStager
{
public:
    /// What `inspect` measured.
    struct Inspection
    {
        qint64 totalBytes = 0;
        /// The bytes of the sources that are folders.
        qint64 folderBytes = 0;

        bool operator==(const Inspection &) const = default;
    };

    struct Failure
    {
        enum class Kind {
            /// No sources, not a local file, a folder that holds the staging root, or a copy
            /// that cannot be created.
            InvalidSource,
            /// A folder reached again below itself through a link.
            DirectoryCycle,
            /// The file system's own failure; `message` says which.
            FileSystem,
        };
        Kind kind = Kind::InvalidSource;
        QString message;
    };

    /// A batch folder older than this is pruned.
    static constexpr qint64 kBatchLifetimeSeconds = 7 * 24 * 3600;
    /// Bytes copied between two progress reports.
    static constexpr qint64 kChunkBytes = 1024 * 1024;

    explicit LocalPaneUploadStager(QString root);

    /// "uploads" under the isolated instance's home, otherwise under the data home; not created
    /// until something is staged.
    static const LocalPaneUploadStager &shared();

    const QString &root() const { return m_root; }

    std::expected<Inspection, Failure> inspect(const QList<QUrl> &sources) const;
    /// Copies the sources into a fresh batch folder of the pane's folder, reporting the copied
    /// share (0 to 1) per chunk and 1 at the end; one staged URL per source, in order. A failed
    /// copy leaves no batch folder behind.
    std::expected<QList<QUrl>, Failure> stage(const QList<QUrl> &sources, const QString &paneId,
                                              const std::function<void(double)> &progress) const;
    /// Removes batch folders created more than seven days before `now`; never fails.
    void pruneStaleBatches(const QDateTime &now) const;

    /// The paths as single-quoted POSIX shell words joined by one space.
    static QString shellQuotedPaths(const QList<QUrl> &urls);
    /// The pane's folder name: every character outside A-Z, a-z, 0-9, "_" and "-" becomes "_".
    static QString paneFolderName(const QString &paneId);
    /// The staged name of the `position`th source (1-based): the position, "-", and the source's
    /// name with everything outside A-Z, a-z, 0-9, ".", "_" and "-" made "_", so the typed path
    /// holds no line break, quote or shell operator of the source's name.
    static QString itemName(int position, const QString &sourceName);

private:
    QString m_root;
};

} // namespace VaskelDesktop
