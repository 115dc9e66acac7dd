#include "PaneImageReads.h"

#include "Tmux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Daemon::PaneImageReads {

namespace {

/// The image type its first bytes name; empty for anything else.
QString imageTypeOf(const QByteArray &head)
{
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return u"image/png"_s;
    if (head.startsWith("\xff\xd8\xff"))
        return u"image/jpeg"_s;
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return u"image/gif"_s;
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return u"image/webp"_s;
    return {};
}

bool inside(const QString &file, const QString &tree)
{
    return !tree.isEmpty() && tree != u"/"_s && file.startsWith(tree + u'/');
}

} // namespace

QString workingTree(const QString &folder)
{
    const QString start = QFileInfo(folder).canonicalFilePath();
    if (start.isEmpty() || !QFileInfo(start).isDir())
        return {};
    for (QDir at(start);;) {
        if (QFileInfo::exists(at.filePath(u".git"_s)))
            return at.path();
        if (!at.cdUp())
            return start;
    }
}

std::expected<QJsonObject, QString> read(const QString &path, const QStringList &trees)
{
    if (!QDir::isAbsolutePath(path))
        return std::unexpected(u"the image path must be absolute"_s);
    // Every link resolved, so neither a link nor ".." leads out of a tree.
    const QFileInfo info(QFileInfo(path).canonicalFilePath());
    if (info.filePath().isEmpty() || !info.isFile())
        return std::unexpected(u"no such image"_s);
    if (std::ranges::none_of(trees,
                             [&](const QString &tree) { return inside(info.filePath(), tree); }))
        return std::unexpected(u"the image is outside the panes' working trees"_s);
    if (info.size() > kMaxBytes)
        return std::unexpected(u"the image is too large"_s);
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(u"the image cannot be read"_s);
    const QByteArray bytes = file.read(kMaxBytes + 1);
    const QString type = imageTypeOf(bytes.left(12));
    if (type.isEmpty() || bytes.size() > kMaxBytes)
        return std::unexpected(u"not a PNG, JPEG, GIF or WebP image"_s);
    return QJsonObject{{u"contentType"_s, type},
                       {u"base64"_s, QString::fromLatin1(bytes.toBase64())}};
}

void registerCommand(CommandRegistry &registry, std::shared_ptr<Tmux> tmux)
{
    registry.addOneShot(
        u"read-image"_s, [tmux](const QJsonObject &args) -> QCoro::Task<CommandOutcome> {
            const auto keep = tmux;
            const QString path = args.value("path"_L1).toString();
            const QCoro::Task<TmuxResult> listing =
                keep->run({u"list-panes"_s, u"-a"_s, u"-F"_s, u"#{pane_current_path}"_s});
            const TmuxResult panes = co_await listing;
            QStringList trees;
            for (const QString &folder :
                 QString::fromUtf8(panes.output).split(u'\n', Qt::SkipEmptyParts)) {
                const QString tree = workingTree(folder);
                if (!tree.isEmpty() && !trees.contains(tree))
                    trees.append(tree);
            }
            const auto image = read(path, trees);
            if (!image)
                co_return CommandOutcome::fail(image.error());
            co_return CommandOutcome::ok(*image);
        });
}

} // namespace Daemon::PaneImageReads
