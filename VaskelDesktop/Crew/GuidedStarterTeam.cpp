#include "GuidedStarterTeam.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;
using BrivaneCore::Decoded;
using BrivaneCore::JsonReader;

namespace VaskelDesktop {

QJsonObject GuidedStarterTeamOperation::requestBody() const
{
    QJsonObject body{{u"action"_s, u"create-operation"_s},
                     {u"operationId"_s, id.toString(QUuid::WithoutBraces)},
                     {u"tmuxSource"_s, source},
                     {u"project"_s, preset.project},
                     {u"size"_s, preset.size},
                     {u"agent"_s, preset.agent},
                     {u"model"_s, preset.model},
                     {u"agentRoot"_s, preset.agentRoot}};
    if (preset.task && !preset.task->trimmed().isEmpty())
        body.insert(u"task"_s, preset.task->trimmed());
    return body;
}

Decoded<GuidedStarterTeamReceipt::Crew> GuidedStarterTeamReceipt::Crew::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "GuidedStarterTeamReceipt.Crew"_L1);
    Crew crew;
    crew.crewId = r.requiredString("crewId"_L1);
    crew.panes = r.optionalStringList("panes"_L1).value_or(QList<QString>());
    return r.finish(std::move(crew));
}

Decoded<GuidedStarterTeamReceipt> GuidedStarterTeamReceipt::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "GuidedStarterTeamReceipt"_L1);
    GuidedStarterTeamReceipt receipt;
    const QString id = r.requiredString("operationId"_L1);
    receipt.state = r.requiredString("state"_L1);
    receipt.stage = r.optionalString("stage"_L1);
    receipt.error = r.optionalString("error"_L1);
    receipt.retryable = r.optionalBool("retryable"_L1);
    receipt.crew = r.optional<Crew>("crew"_L1);
    receipt.operationId = QUuid::fromString(id);
    if (!r.failed() && receipt.operationId.isNull())
        r.fail(u"operationId is not a UUID"_s);
    return r.finish(std::move(receipt));
}

Decoded<GuidedStarterTeamReply> GuidedStarterTeamReply::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "GuidedStarterTeamReply"_L1);
    GuidedStarterTeamReply reply;
    reply.status = r.required<GuidedStarterTeamReceipt>("status"_L1);
    return r.finish(std::move(reply));
}

Decoded<ScenarioTeamTemplate> ScenarioTeamTemplate::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "ScenarioTeamTemplate"_L1);
    ScenarioTeamTemplate entry;
    entry.id = r.requiredString("id"_L1);
    entry.icon = r.requiredString("icon"_L1);
    entry.recommendedSize = r.requiredInt64("recommendedSize"_L1);
    entry.allowedProviders = r.requiredStringList("allowedProviders"_L1);
    const QJsonObject object = value.toObject();
    const QJsonValue roles = object.value(u"defaultRoles"_s);
    const std::pair<LanguageMap *, QJsonValue> texts[] = {
        {&entry.title, object.value(u"title"_s)},
        {&entry.subtitle, object.value(u"subtitle"_s)},
        {&entry.starterPrompt, object.value(u"starterPrompt"_s)},
        {&entry.defaultRoles.manager, roles.toObject().value(u"manager"_s)},
        {&entry.defaultRoles.worker, roles.toObject().value(u"worker"_s)},
    };
    if (!roles.isObject() && !r.failed())
        r.fail(u"defaultRoles is not an object"_s);
    for (const auto &[field, text] : texts) {
        if (!text.isObject()) {
            if (!r.failed())
                r.fail(u"a template text is not a map of languages"_s);
            continue;
        }
        const QJsonObject map = text.toObject();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (!it.value().isString()) {
                if (!r.failed())
                    r.fail(u"a template text is not a text"_s);
                continue;
            }
            field->insert(it.key(), it.value().toString());
        }
    }
    return r.finish(std::move(entry));
}

QString ScenarioTeamTemplate::localized(const LanguageMap &texts, bool chinese)
{
    if (chinese && texts.contains(u"zh-Hans"_s))
        return texts.value(u"zh-Hans"_s);
    return texts.value(u"en"_s);
}

QString ScenarioTeamTemplate::starterTask(bool chinese) const
{
    const QString prompt = localized(starterPrompt, chinese);
    const QString manager = localized(defaultRoles.manager, chinese);
    const QString worker = localized(defaultRoles.worker, chinese);
    if (chinese)
        return prompt + u" 负责人："_s + manager + u"。成员："_s + worker + u"。"_s;
    return prompt + u" Manager: "_s + manager + u". Workers: "_s + worker + u"."_s;
}

std::optional<QString> ScenarioTeamTemplate::preferredProvider(const QList<QString> &available,
                                                               const QString &current) const
{
    QList<QString> allowed;
    for (const QString &kind : available) {
        if (allowedProviders.contains(kind))
            allowed.append(kind);
    }
    if (allowed.contains(current))
        return current;
    if (allowed.isEmpty())
        return std::nullopt;
    return allowed.first();
}

Decoded<ScenarioTeamTemplate::Catalog> ScenarioTeamTemplate::Catalog::fromJson(const QJsonValue &value)
{
    JsonReader r(value, "ScenarioTeamTemplate.Catalog"_L1);
    Catalog catalog;
    catalog.templates = r.requiredList<ScenarioTeamTemplate>("templates"_L1);
    return r.finish(std::move(catalog));
}

} // namespace VaskelDesktop
