#pragma once

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace HostPlatform {

/// How a file was shown.
enum class RevealOutcome {
    FileManager,  ///< the file manager answered ShowItems
    FolderOpened, ///< the file's folder was handed to the default application
    Failed,       ///< neither worked
};

/// Shows one file selected in the desktop's file manager: asks
/// org.freedesktop.FileManager1.ShowItems without blocking; without a bus, without an answer
/// within the time-out or on an error answer, opens the file's folder instead. Main thread only;
/// a reveal under way keeps what it needs, so the object may go before it ends.
class FileManagerReveal
{
public:
    using FolderOpener = std::function<bool(const QUrl &folder)>;

    static constexpr std::chrono::milliseconds kAnswerTimeout{2000};
    static constexpr auto kService = "org.freedesktop.FileManager1";
    static constexpr auto kPath = "/org/freedesktop/FileManager1";
    static constexpr auto kInterface = "org.freedesktop.FileManager1";

    /// On the session bus, reached at the first reveal; folders open with
    /// `QDesktopServices::openUrl`.
    FileManagerReveal();
    /// On `bus`; folders open with `openFolder` (`QDesktopServices::openUrl` when empty).
    explicit FileManagerReveal(QDBusConnection bus, FolderOpener openFolder = {},
                               std::chrono::milliseconds timeout = kAnswerTimeout);

    /// Shows the file at the absolute `path`.
    QCoro::Task<RevealOutcome> reveal(QString path) const;

private:
    std::optional<QDBusConnection> m_bus; ///< the session bus when absent
    FolderOpener m_openFolder;
    std::chrono::milliseconds m_timeout;
};

} // namespace HostPlatform
