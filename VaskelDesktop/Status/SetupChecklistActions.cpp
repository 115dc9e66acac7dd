/*
 * Carries out the setup fixes: picking the project folder, recording an agent tool chosen by hand,
 * and opening the download address. Both panels go through `openPanel` and end in
 * `handleOpenPanelResult`, which hands the chosen path on. For a tool, `applyLocatedAgentBinary`
 * moves to the agent-root queue, where `writeAgentCliOverride` reads the old file, has
 * `agentCliJSON` build the new content and saves it. Control then returns to the main thread for
 * an alert or a preflight.
 */
#include "SetupChecklistActions.h"

#include "AgentRootQueue.h"
#include "AgentRootStorage.h"
#include "SetupActionHost.h"
#include "SharedUI/LanguageManager.h"

#include <BrivaneCore/BrandKit.h>
#include <DesktopIsolationCore/Environment.h>

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

const QString kAgentCli = QString::fromLatin1(SetupChecklistActions::kAgentCliFileName);

/// What the queue found for a located tool.
struct LocatedOutcome
{
    bool executable = false;
    // Set only when the path was executable but could not be recorded; `executable` without a
    // failure means the file was written.
    std::optional<SetupFileError> failure;
};

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    // Folders usually carry the execute permission too, so the file test is what keeps them out. A
    // link is judged by its target.
    return info.isFile() && info.isExecutable();
}

} // namespace

SetupChecklistActions::DownloadSites SetupChecklistActions::DownloadSites::standard()
{
    // Folder addresses without a closing slash; `appDownloadUrl` adds the slash and the file name.
    return {QString(BrivaneCore::BrandKit::marketingGlobalURL) + u"/download"_s,
            QString(BrivaneCore::BrandKit::marketingChinaURL) + u"/download"_s};
}

SetupChecklistActions::SetupChecklistActions(SetupActionHost &host, AgentRootStorage &agentRoot,
                                             QObject *parent)
    : QObject(parent), m_host(host), m_agentRoot(agentRoot)
{}

QFileDialog *SetupChecklistActions::chooseProjectFolder()
{
    return openPanel(true, u"checklist.action.chooseProjectFolder"_s,
                     [this](const QString &path) { m_agentRoot.saveAgentRoot(path); });
}

QFileDialog *SetupChecklistActions::locateAgentBinary()
{
    return openPanel(false, u"checklist.action.locateAgent"_s,
                     [this](const QString &path) { applyLocatedAgentBinary(path); });
}

QFileDialog *SetupChecklistActions::openPanel(bool folders, const QString &promptKey,
                                              FollowUp followUp)
{
    auto *panel = new QFileDialog;
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setFileMode(folders ? QFileDialog::Directory : QFileDialog::ExistingFile);
    panel->setOption(QFileDialog::ShowDirsOnly, folders);
    panel->setLabelText(QFileDialog::Accept, LanguageManager::localized(promptKey));
    const QPointer<QObject> guard(this);
    // The panel is its own context, so this handler still runs after the actions object is gone.
    // The follow-ups capture that object, which is why `guard` goes along and is tested before
    // they are called.
    connect(panel, &QFileDialog::finished, panel,
            [panel, guard, followUp = std::move(followUp)](int result) {
                handleOpenPanelResult(result, panel->selectedFiles(), guard, followUp);
            });
    panel->open();
    // The console may live in the tray with no window of its own in front.
    panel->raise();
    panel->activateWindow();
    return panel;
}

void SetupChecklistActions::handleOpenPanelResult(int result, const QStringList &selected,
                                                  const QPointer<QObject> &guard,
                                                  const FollowUp &followUp)
{
    if (result != QDialog::Accepted || selected.isEmpty() || selected.first().isEmpty())
        return;
    if (!guard)
        return;
    followUp(selected.first());
}

QCoro::Task<> SetupChecklistActions::applyLocatedAgentBinary(QString path)
{
    // The actions object can be destroyed while the queue works. The job therefore captures plain
    // strings and no `this`, and `self` is tested before `m_host` is used again.
    QPointer self(this);
    const QString file = DesktopIsolationCore::joinPath(m_host.dataHome(), kAgentCli);
    QFuture<LocatedOutcome> job = AgentRootQueue::run([path, file] {
        LocatedOutcome outcome;
        outcome.executable = isExecutableFile(path);
        if (!outcome.executable)
            return outcome;
        if (const SetupFileResult<void> written = writeAgentCliOverride(path, file); !written)
            outcome.failure = written.error();
        return outcome;
    });
    const LocatedOutcome outcome = co_await job;
    if (!self)
        co_return;
    if (!outcome.executable)
        m_host.showErrorAlert(
            LanguageManager::localized("checklist.row.agent.detail.locateNotExecutable"));
    else if (outcome.failure)
        m_host.showErrorAlert(outcome.failure->description);
    else
        m_host.runPreflight(true, QDateTime::currentDateTimeUtc());
}

SetupFileResult<void> SetupChecklistActions::writeAgentCliOverride(const QString &binary,
                                                                   const QString &file)
{
    std::optional<QByteArray> existing;
    const QFileInfo info(file);
    // `exists` follows links, so a link with a missing target looks absent. The second test sends
    // it to the read below, which fails, and the link is not replaced by a new file.
    if (info.exists() || info.isSymLink()) {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            return std::unexpected(SetupFileError::readFailed(file, in.errorString()));
        existing = in.readAll();
        // `readAll` returns what it got before an error, so without this test a partly read file
        // could pass for the whole content.
        if (in.error() != QFileDevice::NoError)
            return std::unexpected(SetupFileError::readFailed(file, in.errorString()));
    }
    // Built before the folder or file is touched, so content that is refused leaves the disk as it
    // was.
    const SetupFileResult<QByteArray> content = agentCliJSON(binary, existing);
    if (!content)
        return std::unexpected(content.error());
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        return std::unexpected(SetupFileError::createFolderFailed(folder));
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return std::unexpected(SetupFileError::writeFailed(file, out.errorString()));
    // A short write skips `commit`, and a `QSaveFile` that was not committed drops its temporary
    // file and keeps the old one.
    if (out.write(*content) != content->size() || !out.commit())
        return std::unexpected(SetupFileError::writeFailed(file, out.errorString()));
    return {};
}

SetupFileResult<QByteArray>
SetupChecklistActions::agentCliJSON(const QString &binary,
                                    const std::optional<QByteArray> &existing)
{
    const QString agentsKey = u"agents"_s;
    QJsonObject root{{agentsKey, QJsonArray()}};
    // An existing file of zero bytes is not the same as a missing one: it does not parse and fails
    // as not JSON.
    if (existing) {
        QJsonParseError parse;
        const QJsonDocument document = QJsonDocument::fromJson(*existing, &parse);
        if (parse.error != QJsonParseError::NoError)
            return std::unexpected(SetupFileError::notJson(kAgentCli, parse.errorString()));
        // For a document that is an array, `object` is empty, so "agents" is undefined and the
        // content is refused below. An object without "agents" is refused the same way, while an
        // empty "agents" array passes.
        const QJsonValue agents = document.object().value(agentsKey);
        const bool agentsAreObjects =
            agents.isArray() && std::ranges::all_of(agents.toArray(), [](const QJsonValue &entry) {
                return entry.isObject();
            });
        if (!document.isObject() || !agentsAreObjects)
            return std::unexpected(SetupFileError::corruptFile(kAgentCli));
        root = document.object();
    }
    QJsonArray kept;
    for (const QJsonValue &entry : root.value(agentsKey).toArray()) {
        // Compared as JSON values, so an entry without an "id", or with a number there, differs
        // and is kept.
        if (entry.toObject().value(u"id"_s) != QJsonValue(QString::fromLatin1(kCustomAgentId)))
            kept.append(entry);
    }
    // The new entry goes last whatever place the old one had: ids a, custom, b become a, b,
    // custom.
    kept.append(QJsonObject{{u"id"_s, QString::fromLatin1(kCustomAgentId)},
                            {u"displayName"_s, QFileInfo(binary).fileName()},
                            {u"enabled"_s, true},
                            {u"binary"_s, binary}});
    root.insert(agentsKey, kept);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<QUrl> SetupChecklistActions::appDownloadUrl(bool chinaRegion,
                                                          const DownloadSites &sites)
{
    QUrl url(chinaRegion ? sites.china : sites.global, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"https"_s && scheme != u"http"_s))
        return std::nullopt;
    // A site path of "/download" becomes "/download/" and then "/download/VaskelStatus.AppImage";
    // one that already ends in a slash gets no second one.
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + QString::fromLatin1(kDiskImageFileName));
    return url;
}

bool SetupChecklistActions::openAppDownloadPage(bool chinaRegion, const DownloadSites &sites,
                                                const UrlOpener &open)
{
    const std::optional<QUrl> url = appDownloadUrl(chinaRegion, sites);
    if (!url)
        return false;
    // An empty `open` stands for the system's default handler.
    return open ? open(*url) : QDesktopServices::openUrl(*url);
}

} // namespace VaskelDesktop

#include "moc_SetupChecklistActions.cpp"
