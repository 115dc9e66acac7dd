/*
 * Builds the setup file errors: each function pairs a kind with a localized sentence, filled in
 * with the file or folder name and, where one is passed, the reason.
 */
#include "SetupFileError.h"

#include "SharedUI/LanguageManager.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

QString text(const char *key)
{
    return LanguageManager::localized(QString::fromLatin1(key));
}

QString folderName(const QString &path)
{
    // For "/data/home/agent-cli.json" the absolute path is "/data/home" and the result is "home".
    return QFileInfo(QFileInfo(path).absolutePath()).fileName();
}

} // namespace

SetupFileError SetupFileError::readFailed(const QString &path, const QString &reason)
{
    // Both values go into one `arg` call, so a "%2" inside a file name is not taken for the place
    // of the reason.
    return {Kind::ReadFailed,
            text("setup_actions.error.read_failed").arg(QFileInfo(path).fileName(), reason)};
}

SetupFileError SetupFileError::notJson(const QString &path, const QString &reason)
{
    return {Kind::NotJson,
            text("setup_actions.error.not_json").arg(QFileInfo(path).fileName(), reason)};
}

SetupFileError SetupFileError::corruptFile(const QString &path)
{
    return {Kind::CorruptFile,
            text("setup_actions.error.corrupt_file").arg(QFileInfo(path).fileName())};
}

SetupFileError SetupFileError::createFolderFailed(const QString &folder)
{
    return {Kind::CreateFolderFailed, text("setup_actions.error.create_folder_failed").arg(folder)};
}

SetupFileError SetupFileError::writeFailed(const QString &path, const QString &reason)
{
    return {Kind::WriteFailed, text("setup_actions.error.write_failed")
                                   .arg(QFileInfo(path).fileName(), folderName(path), reason)};
}

} // namespace VaskelDesktop
