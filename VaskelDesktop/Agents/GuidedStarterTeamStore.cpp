/*
 * Drives one starter-team attempt from button press to finished team, writing each step to disk
 * before acting on it. `load` has to finish before `start` does anything; `start` then either
 * takes up the operation already held in `m_operation` or builds a new one, has `persist` write
 * it, and passes it to `send`, which turns the daemon's receipt into a team id or an issue.
 * `m_busy` keeps these runs from overlapping and is released at the end of `load` or by `finish`.
 * Since the store can be destroyed during a wait, every `co_await` is followed by a look at the
 * shared `m_alive` flag before a member is touched.
 */
#include "Agents/GuidedStarterTeamStore.h"

#include "Crew/CrewNamingRules.h"
#include "SharedUI/LanguageManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <cerrno>
#include <cstdlib>
#include <cstring>

using namespace Qt::StringLiterals;
using TerminalViewerCore::PaneAgentKind;

namespace VaskelDesktop {

namespace {

/// What reading the journal found: no file, an operation, or a file that could not be read
/// (moved aside) with its error.
struct JournalRead
{
    std::optional<GuidedStarterTeamOperation> operation;
    std::optional<QString> error;
};

// Runs on a pool thread, so it works from its argument alone and touches no store member. A
// missing file is the normal first start and gives neither an operation nor an error.
JournalRead readJournal(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, file.errorString()};
    const QByteArray json = file.readAll();
    file.close();
    if (auto operation = GuidedStarterTeamStore::fromJournalJson(json))
        return {operation, std::nullopt};
    // A journal that cannot be read would lock the starter for good: it goes aside.
    const QString aside = path + u".corrupt"_s;
    // `QFile::rename` refuses to overwrite, so an aside file left from an earlier time has to go
    // first.
    QFile::remove(aside);
    QFile::rename(path, aside);
    return {std::nullopt, u"The starter team's journal could not be read; it was moved to "_s +
                              aside + u"."_s};
}

// Without an operation the journal file is deleted; with one it is replaced. The result is the
// error text, so an empty optional means success.
std::optional<QString> writeJournal(const QString &path,
                                    const std::optional<GuidedStarterTeamOperation> &operation)
{
    if (!operation) {
        QFile file(path);
        if (!file.remove())
            return file.errorString();
        return std::nullopt;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return u"cannot create the folder of "_s + path;
    // `QSaveFile` writes to a temporary file and replaces the journal only on `commit`, so an
    // interrupted write leaves the earlier journal whole. A failed `write` also makes `commit`
    // fail, which is why its result is not looked at separately.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(GuidedStarterTeamStore::journalJson(*operation));
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

QString modelFor(PaneAgentKind kind)
{
    return AgentModelOption::defaultModel(kind);
}

} // namespace

// The localized project name is only a starting value; `load` overwrites it when the journal holds
// an operation.
GuidedStarterTeamStore::GuidedStarterTeamStore(QString journal,
                                               std::function<Result<QString>()> makeDirectory,
                                               QObject *parent)
    : QObject(parent), m_journal(std::move(journal)), m_makeDirectory(std::move(makeDirectory)),
      m_project(LanguageManager::localized("starter_team.project"))
{
}

// Suspended coroutines hold their own reference to the flag, so they can still read it, and stop,
// after the members are gone.
GuidedStarterTeamStore::~GuidedStarterTeamStore()
{
    *m_alive = false;
}

GuidedStarterTeamStore::Result<QString> GuidedStarterTeamStore::makeStarterDirectory()
{
    // `mkdtemp` writes the chosen name over the X characters in this buffer, so afterwards
    // `pattern` is the path of the new folder.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + u"/brivane-starter-XXXXXX"_s);
    if (!mkdtemp(pattern.data()))
        return std::unexpected(QString::fromLocal8Bit(std::strerror(errno)));
    return QFile::decodeName(pattern);
}

bool GuidedStarterTeamStore::isStarterEligible(PaneAgentKind kind)
{
    return TerminalViewerCore::displayLabel(kind).has_value() && kind != PaneAgentKind::Gemini &&
           kind != PaneAgentKind::DshTui;
}

// Collects the usable kinds in the order of `entries`, each once, then picks one. With two ready
// kinds and no scores the first listed wins; with scores the first in display order does.
std::optional<PaneAgentKind>
GuidedStarterTeamStore::starterAgentKind(const Availabilities &entries,
                                         const std::optional<AgentModelOption::Scores> &scores)
{
    QList<PaneAgentKind> ready;
    for (const auto &entry : entries) {
        // Both the entry and its last check must say "ready": an entry that is ready but was never
        // checked is passed over.
        if (entry.status != u"ready"_s || !entry.lastCheck || entry.lastCheck->status != u"ready"_s)
            continue;
        const auto kind = TerminalViewerCore::paneAgentKindFromRaw(entry.id);
        if (!kind || !isStarterEligible(*kind) || ready.contains(*kind))
            continue;
        ready.append(*kind);
    }
    if (ready.isEmpty())
        return std::nullopt;
    // An empty score table counts as no scores, so the order of the entries decides.
    if (!scores || scores->empty())
        return ready.first();
    return AgentModelOption::sortedByDisplayOrder(ready, scores).first();
}

// The preset's agent is stored as "provider" and its root as "directory". The size is not written,
// because `fromJournalJson` puts it back as 1; a preset of another size would not survive the
// round trip.
QByteArray GuidedStarterTeamStore::journalJson(const GuidedStarterTeamOperation &operation)
{
    QJsonObject preset{{u"project"_s, operation.preset.project},
                       {u"provider"_s, operation.preset.agent},
                       {u"model"_s, operation.preset.model},
                       {u"directory"_s, operation.preset.agentRoot}};
    if (operation.preset.task)
        preset.insert(u"task"_s, *operation.preset.task);
    const QJsonObject object{{u"id"_s, operation.id.toString(QUuid::WithoutBraces).toUpper()},
                             {u"source"_s, operation.source},
                             {u"preset"_s, preset}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<GuidedStarterTeamOperation> GuidedStarterTeamStore::fromJournalJson(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    const QJsonObject object = document.object();
    const QJsonObject preset = object.value(u"preset"_s).toObject();
    const QUuid id = QUuid::fromString(object.value(u"id"_s).toString());
    // A missing key yields an undefined value, which is not a string, so this loop refuses absent
    // keys as well as wrong types. Empty strings pass.
    for (const QString &key : {u"project"_s, u"provider"_s, u"model"_s, u"directory"_s}) {
        if (!preset.value(key).isString())
            return std::nullopt;
    }
    // An absent task is valid and means no sample was asked for, while a task of another type
    // makes the whole journal unreadable.
    if (!document.isObject() || id.isNull() || !object.value(u"source"_s).isString() ||
        (preset.contains(u"task"_s) && !preset.value(u"task"_s).isString()))
        return std::nullopt;
    GuidedStarterTeamOperation operation;
    operation.id = id;
    operation.source = object.value(u"source"_s).toString();
    operation.preset.project = preset.value(u"project"_s).toString();
    operation.preset.agent = preset.value(u"provider"_s).toString();
    operation.preset.model = preset.value(u"model"_s).toString();
    operation.preset.agentRoot = preset.value(u"directory"_s).toString();
    operation.preset.size = 1;
    if (preset.contains(u"task"_s))
        operation.preset.task = preset.value(u"task"_s).toString();
    return operation;
}

// Affects only an operation still to be built: while one is held, `start` sends its stored preset
// and ignores this name.
void GuidedStarterTeamStore::setProject(const QString &project)
{
    if (m_project == project)
        return;
    m_project = project;
    emit changed();
}

void GuidedStarterTeamStore::setIncludeSample(bool include)
{
    if (m_includeSample == include)
        return;
    m_includeSample = include;
    emit changed();
}

QCoro::Task<> GuidedStarterTeamStore::load()
{
    if (m_loaded || m_busy)
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    m_busy = true;
    emit changed();
    const QFuture<JournalRead> reading = QtConcurrent::run(readJournal, m_journal);
    const JournalRead read = co_await reading;
    if (!*alive)
        co_return;
    m_operation = read.operation;
    // An unfinished operation puts its own project and sample choice back, so the properties match
    // what the next press will send.
    if (m_operation) {
        m_project = m_operation->preset.project;
        m_includeSample = m_operation->preset.task.has_value();
    }
    m_issue = read.error;
    // Set even when reading failed, since `start` refuses to run until this is true.
    m_loaded = true;
    m_busy = false;
    emit changed();
}

// `m_operation` changes only after the disk did, so memory never runs ahead of the journal. False
// can mean a failed write or a destroyed store, so callers check their own `alive` copy before
// looking at the result.
QCoro::Task<bool> GuidedStarterTeamStore::persist(std::optional<GuidedStarterTeamOperation> operation)
{
    const std::shared_ptr<bool> alive = m_alive;
    const QFuture<std::optional<QString>> writing =
        QtConcurrent::run(writeJournal, m_journal, operation);
    const std::optional<QString> failure = co_await writing;
    if (!*alive)
        co_return false;
    if (failure) {
        m_issue = *failure;
        co_return false;
    }
    m_operation = operation;
    co_return true;
}

// Ends a `start` run. Passing no issue leaves `m_issue` as it is, which keeps the error `persist`
// has just stored there.
void GuidedStarterTeamStore::finish(std::optional<QString> issue)
{
    if (issue)
        m_issue = std::move(issue);
    m_busy = false;
    emit changed();
}

// `steps` is taken by value so that its callbacks live in the coroutine frame across every wait.
QCoro::Task<std::optional<QString>> GuidedStarterTeamStore::start(Steps steps)
{
    if (!m_loaded || m_busy)
        co_return std::nullopt;
    const std::shared_ptr<bool> alive = m_alive;
    m_busy = true;
    m_issue.reset();
    emit changed();

    auto asking = steps.source();
    const Result<QString> source = co_await asking;
    if (!*alive)
        co_return std::nullopt;
    if (!source) {
        finish(source.error());
        co_return std::nullopt;
    }
    if (m_operation) {
        // The held operation belongs to the source it was made for. With another source nothing is
        // sent, and the operation stays in the journal.
        if (m_operation->source != *source) {
            finish(u"starter_team.source_changed"_s);
            co_return std::nullopt;
        }
        GuidedStarterTeamOperation operation = *m_operation;
        // Only a failure that `send` marked as repeatable gets a new id; project, model and folder
        // stay the same. The new id is written before it is sent, so a restart asks about that
        // one. Otherwise the old id goes out again.
        if (m_canStartAgain) {
            operation.id = QUuid::createUuid();
            const bool written = co_await persist(operation);
            if (!*alive)
                co_return std::nullopt;
            if (!written) {
                finish(std::nullopt);
                co_return std::nullopt;
            }
        }
        m_canStartAgain = false;
        co_return co_await send(operation, steps);
    }

    // Both choices are copied before the next wait, so edits made meanwhile do not reach this
    // operation.
    const QString project = m_project.trimmed();
    const bool sample = m_includeSample;
    if (project.isEmpty() || CrewNamingRules::validateWindowName(project)) {
        finish(u"starter_team.project_invalid"_s);
        co_return std::nullopt;
    }
    auto checking = steps.readiness();
    const Result<Availabilities> entries = co_await checking;
    if (!*alive)
        co_return std::nullopt;
    if (!entries) {
        finish(entries.error());
        co_return std::nullopt;
    }
    const std::optional<PaneAgentKind> kind = starterAgentKind(*entries, steps.scores);
    if (!kind) {
        finish(u"starter_team.no_ready_agent"_s);
        co_return std::nullopt;
    }
    // The folder is made only after the source, name and agent checks have passed, so a press
    // refused by them leaves no folder behind.
    const QFuture<Result<QString>> making = QtConcurrent::run(m_makeDirectory);
    const Result<QString> folder = co_await making;
    if (!*alive)
        co_return std::nullopt;
    if (!folder) {
        finish(folder.error());
        co_return std::nullopt;
    }
    GuidedStarterTeamOperation operation;
    operation.id = QUuid::createUuid();
    operation.source = *source;
    operation.preset.project = project;
    operation.preset.size = 1;
    operation.preset.agent = TerminalViewerCore::rawValue(*kind);
    operation.preset.model = modelFor(*kind);
    operation.preset.agentRoot = *folder;
    if (sample)
        operation.preset.task = QString::fromLatin1(kSampleTask);
    // The journal must hold the operation before the daemon hears of it; if the application ended
    // in between, the next run would still know which id to ask about.
    const bool written = co_await persist(operation);
    if (!*alive)
        co_return std::nullopt;
    if (!written) {
        finish(std::nullopt);
        co_return std::nullopt;
    }
    m_canStartAgain = false;
    co_return co_await send(operation, steps);
}

// Sorts the receipt into pending, ready or failed. The journal is cleared only for a confirmed
// ready team; in all other cases the operation stays, so the next press takes it up again.
QCoro::Task<std::optional<QString>> GuidedStarterTeamStore::send(GuidedStarterTeamOperation operation,
                                                                Steps steps)
{
    const std::shared_ptr<bool> alive = m_alive;
    auto sending = steps.execute(operation);
    const Result<GuidedStarterTeamReceipt> receipt = co_await sending;
    if (!*alive)
        co_return std::nullopt;
    if (!receipt) {
        finish(receipt.error());
        co_return std::nullopt;
    }
    if (receipt->operationId != operation.id) {
        finish(u"starter_team.unconfirmed"_s);
        co_return std::nullopt;
    }
    const QString &state = receipt->state;
    if (state == u"accepted"_s || state == u"configuring"_s || state == u"starting_agents"_s) {
        finish(u"starter_team.pending"_s);
        co_return std::nullopt;
    }
    if (state == u"ready"_s) {
        // Ready is believed only with a team id and exactly two different panes, one for the
        // manager and one for the worker; two equal entries are reported as unconfirmed. The
        // reference stays valid over the wait below because `receipt` lives in the coroutine
        // frame.
        const auto &crew = receipt->crew;
        if (!crew || crew->crewId.isEmpty() || crew->panes.size() != 2 ||
            crew->panes.first() == crew->panes.last()) {
            finish(u"starter_team.unconfirmed"_s);
            co_return std::nullopt;
        }
        // If the journal cannot be removed, no team id is returned and the operation is kept, so
        // another press sends the same id again.
        const bool removed = co_await persist(std::nullopt);
        if (!*alive)
            co_return std::nullopt;
        finish(std::nullopt);
        if (!removed)
            co_return std::nullopt;
        co_return crew->crewId;
    }
    // A new id is allowed only when the operation failed at stage "accepted" and is marked
    // retryable. The flag is not in the journal, so after a restart the first press repeats the
    // old id.
    m_canStartAgain = receipt->stage == u"accepted"_s && receipt->retryable == true;
    finish(receipt->error.value_or(u"starter_team.unconfirmed"_s));
    co_return std::nullopt;
}

} // namespace VaskelDesktop

#include "moc_GuidedStarterTeamStore.cpp"
