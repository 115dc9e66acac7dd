#include "CrewCatalogs.h"

#include "AgentCatalog.h"

using namespace Qt::StringLiterals;

namespace Daemon::CrewCatalogs {

namespace {

struct Model
{
    const char *id;
    const char *family;
    const char *displayName;
    bool latest;
};

struct KindModels
{
    const char *kind;
    QList<Model> models;
    QList<std::pair<const char *, const char *>> aliases;
};

const QList<KindModels> &servedModels()
{
    static const QList<KindModels> served{
        {"claude",
         {{"opus", "claude", "Claude Opus", true},
          {"sonnet", "claude", "Claude Sonnet", true},
          {"haiku", "claude", "Claude Haiku", true}},
         {{"default", "sonnet"}}},
        {"codex",
         {{"gpt-5", "gpt-5", "GPT-5", false},
          {"gpt-5-codex", "gpt-5", "GPT-5 Codex", true},
          {"o3", "o", "o3", true}},
         {{"default", "gpt-5"}}},
        {"gemini",
         {{"gemini-2.5-pro", "gemini-2.5", "Gemini 2.5 Pro", true},
          {"gemini-2.5-flash", "gemini-2.5", "Gemini 2.5 Flash", true}},
         {{"default", "gemini-2.5-pro"}}},
    };
    return served;
}

QJsonObject languageMap(const QString &english)
{
    return QJsonObject{{"en"_L1, english}};
}

} // namespace

QJsonObject models()
{
    QJsonObject kinds;
    for (const KindModels &kind : servedModels()) {
        if (!AgentCatalog::find(QString::fromLatin1(kind.kind)))
            continue;
        QJsonArray list;
        for (const Model &model : kind.models) {
            list.append(QJsonObject{{"id"_L1, QString::fromLatin1(model.id)},
                                    {"family"_L1, QString::fromLatin1(model.family)},
                                    {"displayName"_L1, QString::fromLatin1(model.displayName)},
                                    {"latestInFamily"_L1, model.latest},
                                    {"sources"_L1, QJsonArray{"daemon"_L1}}});
        }
        QJsonObject aliases;
        for (const auto &[alias, target] : kind.aliases)
            aliases.insert(QString::fromLatin1(alias), QString::fromLatin1(target));
        kinds.insert(QString::fromLatin1(kind.kind),
                     QJsonObject{{"models"_L1, list}, {"aliases"_L1, aliases}});
    }
    return QJsonObject{{"catalog"_L1, QJsonObject{{"kinds"_L1, kinds}}}};
}

QJsonArray specializationOptions()
{
    const std::pair<const char *, const char *> options[] = {
        {"frontend", "Frontend"},  {"backend", "Backend"},    {"testing", "Testing"},
        {"review", "Code review"}, {"docs", "Documentation"}, {"devops", "DevOps"},
    };
    QJsonArray list;
    for (const auto &[id, label] : options)
        list.append(QJsonObject{{"id"_L1, QString::fromLatin1(id)},
                                {"label"_L1, QString::fromLatin1(label)}});
    return list;
}

QJsonObject templates()
{
    struct Template
    {
        const char *id;
        const char *title;
        const char *subtitle;
        const char *icon;
        int size;
        const char *manager;
        const char *worker;
        const char *prompt;
    };
    const Template fixed[] = {
        {"bug-bash", "Bug bash", "Find and fix bugs across the project", "ladybug", 3,
         "Split the open bugs among the workers and review every fix.",
         "Reproduce the bug you are given, fix it and add a test.",
         "Find the most important open bugs in this project and fix them."},
        {"feature", "New feature", "Build one feature end to end", "sparkles", 2,
         "Plan the feature, hand out its parts and integrate them.",
         "Build the part you are given, with tests.", "Build this feature:"},
        {"review", "Code review", "Review recent changes and report findings", "checklist", 1,
         "Collect the recent changes and have each reviewed.",
         "Review the change you are given and list what should change.",
         "Review the recent changes in this project."},
    };
    QJsonArray list;
    for (const Template &entry : fixed) {
        list.append(QJsonObject{
            {"id"_L1, QString::fromLatin1(entry.id)},
            {"title"_L1, languageMap(QString::fromLatin1(entry.title))},
            {"subtitle"_L1, languageMap(QString::fromLatin1(entry.subtitle))},
            {"icon"_L1, QString::fromLatin1(entry.icon)},
            {"recommendedSize"_L1, entry.size},
            {"defaultRoles"_L1,
             QJsonObject{{"manager"_L1, languageMap(QString::fromLatin1(entry.manager))},
                         {"worker"_L1, languageMap(QString::fromLatin1(entry.worker))}}},
            {"starterPrompt"_L1, languageMap(QString::fromLatin1(entry.prompt))},
            {"allowedProviders"_L1, QJsonArray{"claude"_L1, "codex"_L1}},
        });
    }
    return QJsonObject{{"templates"_L1, list}};
}

} // namespace Daemon::CrewCatalogs
