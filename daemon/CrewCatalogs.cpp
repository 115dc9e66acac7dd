/*
 * Builds fixed JSON catalogs from tables compiled into the code: models per agent kind, worker
 * specializations and team templates. Each public function turns its table into fresh Qt JSON
 * values on every call and keeps no state between calls. `models` is the one that depends on
 * something else, since it leaves out kinds that `AgentCatalog::find` does not know. Texts shown
 * in two languages go through `languageMap`; the other strings are plain ASCII and are read as
 * Latin-1.
 */
#include "CrewCatalogs.h"

#include "AgentCatalog.h"

using namespace Qt::StringLiterals;

namespace Daemon::CrewCatalogs {

namespace {

// One row of the table. The pointers refer to string literals, which live as long as the program,
// so rows can be copied freely.
struct Model
{
    const char *id;
    const char *family;
    const char *displayName;
    // Set per model and not unique within a family: both "gemini-2.5" rows have it, while in
    // family "gpt-5" it is set for "gpt-5-codex" but not for "gpt-5".
    bool latest;
};

// The second string of an alias pair is the `id` of a model in the same entry, as "default" leads
// to "sonnet" under "claude". Nothing checks this, so renaming a model means updating its aliases
// too.
struct KindModels
{
    const char *kind;
    QList<Model> models;
    QList<std::pair<const char *, const char *>> aliases;
};

// Built on the first call and shared afterwards, so the returned reference stays valid for callers
// to iterate over.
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

// Both texts are decoded as UTF-8, which the Chinese one needs; Latin-1 would turn each of its
// bytes into a separate character.
QJsonObject languageMap(const char *english, const char *chinese)
{
    return QJsonObject{{"en"_L1, QString::fromUtf8(english)},
                       {"zh-Hans"_L1, QString::fromUtf8(chinese)}};
}

} // namespace

// Models go into an array and keep their table order. Kinds and aliases become object keys, which
// `QJsonObject` sorts, so their order in the table has no effect on the result.
QJsonObject models()
{
    QJsonObject kinds;
    for (const KindModels &kind : servedModels()) {
        // An entry in the table is not enough for a kind to be served: without a match in
        // `AgentCatalog` the whole kind, aliases included, is missing from the reply.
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

// The labels are plain strings in English, unlike the template texts, which carry a language map.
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

// The table is local to the call; its strings are copied into the JSON, so nothing in the result
// points back to it.
QJsonObject templates()
{
    struct Text
    {
        const char *en;
        const char *zh;
    };
    // Rows below are filled by position, so a new field must be added at the same place in each of
    // them.
    struct Template
    {
        const char *id;
        Text title;
        Text subtitle;
        const char *icon;
        // Sent as "recommendedSize": 3 for "bug-bash", 2 for "feature" and 1 for "review".
        int size;
        Text manager;
        Text worker;
        Text prompt;
    };
    const Template fixed[] = {
        {"bug-bash",
         {"Bug bash", "集中修 Bug"},
         {"Find and fix bugs across the project", "在整个项目中查找并修复 Bug"},
         "ladybug",
         3,
         {"Split the open bugs among the workers and review every fix.",
          "把未解决的 Bug 分给成员，并审查每个修复"},
         {"Reproduce the bug you are given, fix it and add a test.",
          "复现分到的 Bug，修复它并补上测试"},
         {"Find the most important open bugs in this project and fix them.",
          "找出这个项目中最重要的未解决 Bug 并修复。"}},
        {"feature",
         {"New feature", "新功能"},
         {"Build one feature end to end", "端到端完成一个功能"},
         "sparkles",
         2,
         {"Plan the feature, hand out its parts and integrate them.",
          "规划功能，分配各部分并把它们整合起来"},
         {"Build the part you are given, with tests.", "完成分到的部分，并附上测试"},
         {"Build this feature:", "完成这个功能："}},
        {"review",
         {"Code review", "代码审查"},
         {"Review recent changes and report findings", "审查最近的改动并报告发现"},
         "checklist",
         1,
         {"Collect the recent changes and have each reviewed.", "收集最近的改动并安排逐一审查"},
         {"Review the change you are given and list what should change.",
          "审查分到的改动，列出需要修改的地方"},
         {"Review the recent changes in this project.", "审查这个项目最近的改动。"}},
    };
    QJsonArray list;
    for (const Template &entry : fixed) {
        // "allowedProviders" is written here and not in the table, so it is the same for each
        // template.
        list.append(QJsonObject{
            {"id"_L1, QString::fromLatin1(entry.id)},
            {"title"_L1, languageMap(entry.title.en, entry.title.zh)},
            {"subtitle"_L1, languageMap(entry.subtitle.en, entry.subtitle.zh)},
            {"icon"_L1, QString::fromLatin1(entry.icon)},
            {"recommendedSize"_L1, entry.size},
            {"defaultRoles"_L1,
             QJsonObject{{"manager"_L1, languageMap(entry.manager.en, entry.manager.zh)},
                         {"worker"_L1, languageMap(entry.worker.en, entry.worker.zh)}}},
            {"starterPrompt"_L1, languageMap(entry.prompt.en, entry.prompt.zh)},
            {"allowedProviders"_L1, QJsonArray{"claude"_L1, "codex"_L1}},
        });
    }
    return QJsonObject{{"templates"_L1, list}};
}

} // namespace Daemon::CrewCatalogs
