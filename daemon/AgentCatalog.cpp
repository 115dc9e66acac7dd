#include "AgentCatalog.h"

#include "JsonStateFile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace Daemon {

namespace {

constexpr auto kShell = "shell";

QJsonArray toArray(const QStringList &texts)
{
    QJsonArray array;
    for (const QString &text : texts)
        array.append(text);
    return array;
}

} // namespace

AgentCatalog::AgentCatalog(QString dataHome, QProcessEnvironment environment)
    : m_dataHome(std::move(dataHome)), m_environment(std::move(environment))
{}

const QList<AgentKind> &AgentCatalog::kinds()
{
    static const QList<AgentKind> all{
        {u"claude"_s, u"Claude Code"_s, u"claude"_s, {}},
        {u"codex"_s, u"Codex"_s, u"codex"_s, {}},
        {u"gemini"_s, u"Gemini CLI"_s, u"gemini"_s, {u"--prompt-interactive"_s}},
        {u"opencode"_s, u"OpenCode"_s, u"opencode"_s, {u"--prompt"_s}},
        {QString::fromLatin1(kShell), u"Shell"_s, {}, {}},
    };
    return all;
}

const AgentKind *AgentCatalog::find(const QString &id)
{
    for (const AgentKind &kind : kinds()) {
        if (kind.id == id)
            return &kind;
    }
    return nullptr;
}

QJsonObject AgentCatalog::agentCapabilities()
{
    QJsonObject flags;
    for (const AgentKind &kind : kinds()) {
        if (kind.id != QLatin1StringView(kShell))
            flags.insert(u"agent."_s + kind.id, true);
    }
    return flags;
}

std::optional<QString> AgentCatalog::locate(const AgentKind &kind) const
{
    if (kind.executable.isEmpty()) {
        const QFileInfo shell(m_environment.value(u"SHELL"_s));
        if (shell.isAbsolute() && shell.isExecutable())
            return shell.filePath();
        return u"/bin/sh"_s;
    }
    const QStringList path = m_environment.value(u"PATH"_s).split(u':', Qt::SkipEmptyParts);
    const QString found = QStandardPaths::findExecutable(kind.executable, path);
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

QJsonObject AgentCatalog::availability(const QString &id) const
{
    const AgentKind *kind = find(id);
    if (!kind)
        return {{"id"_L1, id}, {"status"_L1, "unknown"_L1}, {"reason"_L1, "unknown agent kind"_L1}};
    const std::optional<QString> executable = locate(*kind);
    const QString status = executable ? u"ready"_s : u"not_installed"_s;
    QJsonObject record{
        {"id"_L1, id},
        {"status"_L1, status},
        {"reason"_L1, executable ? u"found at "_s + *executable
                                 : u"no \""_s + kind->executable + u"\" on PATH"_s},
        {"lastCheck"_L1,
         QJsonObject{{"status"_L1, status},
                     {"checkedAtMs"_L1, double(QDateTime::currentMSecsSinceEpoch())}}},
    };
    if (executable)
        record.insert("executable"_L1, *executable);
    return record;
}

QJsonObject AgentCatalog::settings() const
{
    QJsonArray agents;
    QJsonArray availabilities;
    QStringList installed;
    for (const AgentKind &kind : kinds()) {
        agents.append(QJsonObject{{"id"_L1, kind.id}, {"displayName"_L1, kind.displayName}});
        const QJsonObject ready = availability(kind.id);
        if (ready.value("executable"_L1).isString())
            installed.append(kind.id);
        availabilities.append(ready);
    }
    QStringList enabled = installed;
    bool confirmed = false;
    if (const auto stored = JsonStateFile::read(filePath())) {
        enabled.clear();
        for (const QJsonValue &id : stored->value("enabledAgents"_L1).toArray()) {
            if (id.isString() && find(id.toString()))
                enabled.append(id.toString());
        }
        confirmed = stored->value("agentsConfirmed"_L1).toBool();
    }
    return {
        {"agents"_L1, agents},
        {"enabledAgents"_L1, toArray(enabled)},
        {"agentsConfirmed"_L1, confirmed},
        {"agentsAvailability"_L1, availabilities},
    };
}

std::optional<QString> AgentCatalog::setEnabled(const QStringList &enabled, bool confirmed)
{
    QStringList kept;
    for (const QString &id : enabled) {
        if (!find(id))
            return u"unknown agent kind: "_s + id;
        if (!kept.contains(id))
            kept.append(id);
    }
    return JsonStateFile::write(
        filePath(), {{"enabledAgents"_L1, toArray(kept)}, {"agentsConfirmed"_L1, confirmed}});
}

QString AgentCatalog::filePath() const
{
    return m_dataHome + u"/daemon/agents.json"_s;
}

} // namespace Daemon
