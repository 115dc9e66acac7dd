#include "CrewDirectoryError.h"

#include <QLatin1StringView>

#include <utility>

namespace BrivaneCore {

namespace {

constexpr QLatin1StringView kNotFoundCode("directory_not_found");
constexpr QLatin1StringView kInvalidPathCode("invalid_directory_path");
constexpr QLatin1StringView kNotADirectoryCode("not_a_directory");

constexpr QLatin1StringView kNotFoundMarker("Directory does not exist:");
constexpr QLatin1StringView kInvalidPathWordings[] = {
    QLatin1StringView("agentroot must be an existing absolute directory"),
    QLatin1StringView("invalid directory path"),
    QLatin1StringView("must be an absolute path"),
};
constexpr QLatin1StringView kNotADirectoryWording("not a directory");

QString trimmedOrEmpty(const std::optional<QString> &text)
{
    return text ? text->trimmed() : QString();
}

// The path after the first "Directory does not exist:" in any case, or empty.
QString pathAfterNotFoundMarker(const QString &message)
{
    const qsizetype at = message.indexOf(kNotFoundMarker, 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    return message.mid(at + kNotFoundMarker.size()).trimmed();
}

std::optional<CrewDirectoryError> classifyMessage(const QString &message)
{
    if (QString path = pathAfterNotFoundMarker(message); !path.isEmpty())
        return CrewDirectoryError::directoryNotFound(std::move(path));
    const QString lower = message.toLower();
    for (const QLatin1StringView wording : kInvalidPathWordings) {
        if (lower.contains(wording))
            return CrewDirectoryError::invalidDirectoryPath();
    }
    if (lower.contains(kNotADirectoryWording))
        return CrewDirectoryError::notADirectory();
    return std::nullopt;
}

} // namespace

CrewDirectoryError::CrewDirectoryError(Kind kind, QString path)
    : m_kind(kind), m_path(std::move(path))
{}

CrewDirectoryError CrewDirectoryError::directoryNotFound(QString path)
{
    return CrewDirectoryError(Kind::DirectoryNotFound, std::move(path));
}

CrewDirectoryError CrewDirectoryError::invalidDirectoryPath()
{
    return CrewDirectoryError(Kind::InvalidDirectoryPath, QString());
}

CrewDirectoryError CrewDirectoryError::notADirectory()
{
    return CrewDirectoryError(Kind::NotADirectory, QString());
}

std::optional<CrewDirectoryError> CrewDirectoryError::classify(std::optional<QString> errorCode,
                                                               std::optional<QString> resolvedPath,
                                                               std::optional<QString> error)
{
    // An absent code matches none of ours, just like an empty one.
    const QString code = trimmedOrEmpty(errorCode);
    const QString message = trimmedOrEmpty(error);

    if (code == kNotFoundCode) {
        // The daemon's resolved path is more reliable than one quoted in the message.
        if (QString path = trimmedOrEmpty(resolvedPath); !path.isEmpty())
            return directoryNotFound(std::move(path));
        return directoryNotFound(pathAfterNotFoundMarker(message));
    }
    if (code == kInvalidPathCode)
        return invalidDirectoryPath();
    if (code == kNotADirectoryCode)
        return notADirectory();
    // Without a code of ours only the wording tells; a resolved path alone proves nothing.
    return classifyMessage(message);
}

} // namespace BrivaneCore
