#pragma once

#include "SetupFileError.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QFileDialog;

namespace VaskelDesktop {

class AgentRootStorage;
class SetupActionHost;

/// The one-click fixes of the setup checklist, the setup status page and the menu-bar panel:
/// choosing the project folder that becomes the agent root, locating an agent command-line tool
/// by hand, and opening the application's download. Each returns at once and reports only
/// through the host's published state and error alert. Panels run on the main thread; their
/// file work runs on the agent-root queue, so quick successive choices apply in order.
class SetupChecklistActions : public QObject
{
    Q_OBJECT

public:
    static constexpr auto kAgentCliFileName = "agent-cli.json";
    static constexpr auto kCustomAgentId = "custom";
    /// The download is the application image a Linux user runs, not a macOS disk image.
    static constexpr auto kDiskImageFileName = "VaskelStatus.AppImage";

    /// The two download sites; each is a web address of a folder that holds the download.
    struct DownloadSites
    {
        QString global;
        QString china;

        /// The product's download pages.
        static DownloadSites standard();
    };

    /// Opens `url` in the default browser; true when it was handed over.
    using UrlOpener = std::function<bool(const QUrl &url)>;
    /// What a panel does with the path the user chose.
    using FollowUp = std::function<void(const QString &path)>;

    /// `host` and `agentRoot` must outlive this object.
    SetupChecklistActions(SetupActionHost &host, AgentRootStorage &agentRoot,
                          QObject *parent = nullptr);

    /// Shows the folder panel, without blocking; a chosen folder is saved as the agent root.
    /// Gives the panel, which deletes itself once closed.
    QFileDialog *chooseProjectFolder();
    /// Shows the tool panel, without blocking; a chosen file goes to `applyLocatedAgentBinary`.
    QFileDialog *locateAgentBinary();

    /// The completion of both panels: runs `followUp` with the first chosen path only when the
    /// panel was accepted with a path and `guard` still exists.
    static void handleOpenPanelResult(int result, const QStringList &selected,
                                      const QPointer<QObject> &guard, const FollowUp &followUp);

    /// On the queue: refuses a path that is no executable file (the not-executable alert),
    /// else records it in "<data home>/agent-cli.json"; then runs a forced preflight, or shows
    /// the write's error. The task ends when that is done.
    QCoro::Task<> applyLocatedAgentBinary(QString path);

    /// Reads `file` (a missing one counts as no content), replaces its "custom" agent with
    /// `binary`, creates the parent folder and writes the result atomically. Nothing is
    /// written when any step fails. Blocking.
    static SetupFileResult<void> writeAgentCliOverride(const QString &binary, const QString &file);

    /// The new content of "agent-cli.json": `existing` (or {"agents": []} without one) with
    /// every "agents" element whose "id" is "custom" removed and
    /// {"id": "custom", "displayName": <file name>, "enabled": true, "binary": `binary`}
    /// appended; every other member and element is kept. Pretty-printed. Content that is not
    /// JSON fails with `NotJson`; JSON that is not an object whose "agents" is an array of
    /// objects fails with `CorruptFile`.
    static SetupFileResult<QByteArray> agentCliJSON(const QString &binary,
                                                    const std::optional<QByteArray> &existing);

    /// The download of the application: the China-region site when `chinaRegion`, else the
    /// global one, with "/VaskelStatus.AppImage" appended. Absent when that site is not a valid
    /// http or https address.
    static std::optional<QUrl>
    appDownloadUrl(bool chinaRegion, const DownloadSites &sites = DownloadSites::standard());
    /// Opens `appDownloadUrl` with `open`; opens nothing for an invalid site. True when a URL
    /// was handed over.
    static bool openAppDownloadPage(bool chinaRegion,
                                    const DownloadSites &sites = DownloadSites::standard(),
                                    const UrlOpener &open = {});

private:
    QFileDialog *openPanel(bool folders, const QString &promptKey, FollowUp followUp);

    SetupActionHost &m_host;
    AgentRootStorage &m_agentRoot;
};

} // namespace VaskelDesktop
