/*
 * Checks the actions behind the setup checklist: picking an agent tool or a project folder, and
 * opening the download page. The text of agent-cli.json is first tested on bytes in memory, then
 * through whole runs that start with a chosen path or a file dialog and end in a written file, an
 * alert or a preflight recorded by the fake host. A choice that cannot be applied must leave the
 * existing file as it was, raise one alert and start no preflight. Every case that touches the
 * disk works in a fresh temporary data home.
 */
#include "Status/SetupChecklistActions.h"
#include "Status/AgentRootStorage.h"

#include "FakeSetupActionHost.h"
#include "StatusTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using SetupTestSupport::finishWithin;
using SetupTestSupport::readFile;
using SetupTestSupport::writeFile;

namespace {

using OptionalBytes = std::optional<QByteArray>;

// Compared character for character, including the curly apostrophes.
const QString kNotExecutableText = u"The chosen file isn’t an executable program. Choose the "
                                   u"agent’s command-line tool itself."_s;
const QString kCorruptText =
    u"The file “agent-cli.json” couldn’t be opened because it isn’t in the correct format."_s;

// Bytes that are not JSON, or whose top level is not an object, give an empty object, so a broken
// file fails the comparison. Comparing objects ignores the order of members and the layout of the
// text.
QJsonObject parsed(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// The display name is the last part of the path: "/opt/tools/my-agent" gives "my-agent".
QJsonObject customEntry(const QString &binary)
{
    return {{u"id"_s, u"custom"_s},
            {u"displayName"_s, binary.section(u'/', -1)},
            {u"enabled"_s, true},
            {u"binary"_s, binary}};
}

/// A host on a fresh data home and the actions on it; `tool` and `otherTool` are executable.
struct Fixture
{
    // The order of these members matters. The host must exist before the two objects built on it,
    // and since members are destroyed in reverse, the directory is removed only after everything
    // that uses it has gone.
    QTemporaryDir dir;
    FakeSetupActionHost host;
    AgentRootStorage agentRoot{host};
    SetupChecklistActions actions{host, agentRoot};
    QString tool;
    QString otherTool;

    Fixture()
    {
        // Set after `actions` has been constructed, and some cases change it again later, so the
        // data home has to be read when an action runs and not kept from construction.
        host.home = dir.filePath(u"data"_s);
        QDir().mkpath(host.home);
        tool = StatusTestSupport::writeScript(dir.filePath(u"my-agent"_s), "exit 0\n");
        otherTool = StatusTestSupport::writeScript(dir.filePath(u"other-agent"_s), "exit 0\n");
    }
    // Worked out on every call, so it follows a case that moves the data home.
    QString agentCli() const { return host.home + u"/agent-cli.json"_s; }
};

} // namespace

Q_DECLARE_METATYPE(OptionalBytes)
Q_DECLARE_METATYPE(SetupFileError::Kind)

class SetupChecklistActionsTest : public QObject
{
    Q_OBJECT

private slots:
    void newContent_data();
    void newContent();
    void newContentRefusals_data();
    void newContentRefusals();
    void locatedToolCreatesTheFile();
    void quickSuccessiveChoicesApplyInOrder();
    void toolThatIsNotExecutableIsRefused_data();
    void toolThatIsNotExecutableIsRefused();
    void unusableFileIsLeftAlone_data();
    void unusableFileIsLeftAlone();
    void panelResult_data();
    void panelResult();
    void panelsApplyTheChoice_data();
    void panelsApplyTheChoice();
    void cancelledPanelChangesNothing();
    void downloadUrl_data();
    void downloadUrl();
    void downloadOpensOnlyValidAddresses();
};

void SetupChecklistActionsTest::newContent_data()
{
    QTest::addColumn<OptionalBytes>("existing");
    QTest::addColumn<QJsonObject>("expected");

    const QString binary = u"/opt/tools/my-agent"_s;
    // No value stands for a file that does not exist and starts a new list. A file that exists but
    // is empty is a different case and is refused.
    QTest::newRow("no file yet") << OptionalBytes()
                                 << QJsonObject{{u"agents"_s, QJsonArray{customEntry(binary)}}};
    QTest::newRow("empty agents array")
        << OptionalBytes(R"({"agents": []})"_ba)
        << QJsonObject{{u"agents"_s, QJsonArray{customEntry(binary)}}};
    // The old custom agent is taken out of the middle and the new one goes to the end: claude,
    // custom, codex becomes claude, codex, custom. The other agents keep their members, as does
    // the top level.
    QTest::newRow("other members and agents are kept in order")
        << OptionalBytes(R"({"version": 3, "agents": [{"id": "claude", "enabled": false},
              {"id": "custom", "binary": "/old"}, {"id": "codex", "note": {"x": 1}}],
              "extra": [1, "two"]})"_ba)
        << QJsonObject{
               {u"version"_s, 3},
               {u"extra"_s, QJsonArray{1, u"two"_s}},
               {u"agents"_s, QJsonArray{QJsonObject{{u"id"_s, u"claude"_s}, {u"enabled"_s, false}},
                                        QJsonObject{{u"id"_s, u"codex"_s},
                                                    {u"note"_s, QJsonObject{{u"x"_s, 1}}}},
                                        customEntry(binary)}}};
    // Every earlier custom entry is removed, not just the first, so the file ends with exactly
    // one.
    QTest::newRow("two custom agents end as one")
        << OptionalBytes(R"({"agents": [{"id": "custom", "binary": "/a"}, {"id": "gemini"},
              {"id": "custom", "binary": "/b"}]})"_ba)
        << QJsonObject{
               {u"agents"_s, QJsonArray{QJsonObject{{u"id"_s, u"gemini"_s}}, customEntry(binary)}}};
    // A number as id, or no id at all, does not make an entry custom, so both survive.
    QTest::newRow("an id that is not the text custom is kept")
        << OptionalBytes(R"({"agents": [{"id": 7}, {"binary": "/x"}]})"_ba)
        << QJsonObject{
               {u"agents"_s, QJsonArray{QJsonObject{{u"id"_s, 7}},
                                        QJsonObject{{u"binary"_s, u"/x"_s}}, customEntry(binary)}}};
}

void SetupChecklistActionsTest::newContent()
{
    QFETCH(OptionalBytes, existing);
    QFETCH(QJsonObject, expected);

    const SetupFileResult<QByteArray> content =
        SetupChecklistActions::agentCliJSON(u"/opt/tools/my-agent"_s, existing);

    QVERIFY(content.has_value());
    QCOMPARE(parsed(*content), expected);
    // Members of the top-level object are indented by four spaces in Qt's indented output; the
    // compact form has no line breaks.
    QVERIFY2(content->contains("\n    \""), "written pretty-printed");
}

void SetupChecklistActionsTest::newContentRefusals_data()
{
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<SetupFileError::Kind>("kind");

    // Valid JSON, but without the agents list. It is refused rather than filled in, unlike a
    // missing file.
    QTest::newRow("empty object") << "{}"_ba << SetupFileError::Kind::CorruptFile;
    QTest::newRow("agents is not an array")
        << R"({"agents": {"id": "custom"}})"_ba << SetupFileError::Kind::CorruptFile;
    // One bad element refuses the whole file; skipping it would lose something the user wrote.
    QTest::newRow("an agent that is not an object")
        << R"({"agents": [{"id": "claude"}, "custom"]})"_ba << SetupFileError::Kind::CorruptFile;
    QTest::newRow("top level is an array")
        << R"([{"agents": []}])"_ba << SetupFileError::Kind::CorruptFile;
    // Text that does not parse is told apart from JSON of the wrong shape, because the two give
    // different messages.
    QTest::newRow("not JSON") << R"({"agents": [)"_ba << SetupFileError::Kind::NotJson;
    QTest::newRow("empty file") << ""_ba << SetupFileError::Kind::NotJson;
}

void SetupChecklistActionsTest::newContentRefusals()
{
    QFETCH(QByteArray, existing);
    QFETCH(SetupFileError::Kind, kind);

    const SetupFileResult<QByteArray> content =
        SetupChecklistActions::agentCliJSON(u"/opt/tools/my-agent"_s, existing);

    QVERIFY(!content.has_value());
    QCOMPARE(content.error().kind, kind);
    // The message for a wrong shape is fixed, so it is compared in full. For a parse error only
    // the beginning is, as the detail after the colon varies with the input.
    if (kind == SetupFileError::Kind::CorruptFile)
        QCOMPARE(content.error().description, kCorruptText);
    else
        QVERIFY2(content.error().description.startsWith(
                     u"The file “agent-cli.json” isn’t valid JSON: "_s),
                 qPrintable(content.error().description));
}

void SetupChecklistActionsTest::locatedToolCreatesTheFile()
{
    Fixture f;
    // Three nested folders that do not exist yet, so the action has to create the data home before
    // writing.
    f.host.home = f.dir.filePath(u"fresh/data/home"_s);

    QVERIFY(finishWithin(f.actions.applyLocatedAgentBinary(f.tool)));

    QCOMPARE(f.host.alerts, QStringList());
    const QJsonObject written = parsed(readFile(f.agentCli()));
    QCOMPARE(written, (QJsonObject{{u"agents"_s, QJsonArray{customEntry(f.tool)}}}));
    // Spelled out as a literal because `customEntry` works out the name itself and the comparison
    // above would follow any mistake made there.
    QCOMPARE(written.value(u"agents"_s)[0].toObject().value(u"displayName"_s),
             QJsonValue(u"my-agent"_s));
    QCOMPARE(f.host.preflights, QList<bool>{true});
}

void SetupChecklistActionsTest::quickSuccessiveChoicesApplyInOrder()
{
    Fixture f;
    QVERIFY(writeFile(f.agentCli(), R"({"schema": 1, "agents": [{"id": "codex"}]})"_ba));

    // Both tasks are started before either is waited for, so their reading and rewriting of the
    // file could overlap. They must run one after the other in the order of the calls.
    QCoro::Task<> first = f.actions.applyLocatedAgentBinary(f.tool);
    QCoro::Task<> second = f.actions.applyLocatedAgentBinary(f.otherTool);
    QVERIFY(finishWithin(std::move(first)));
    QVERIFY(finishWithin(std::move(second)));

    // The second choice replaces the entry of the first, so one custom agent is left and it names
    // the other tool, while "schema" and codex are untouched.
    QCOMPARE(parsed(readFile(f.agentCli())),
             (QJsonObject{{u"schema"_s, 1},
                          {u"agents"_s, QJsonArray{QJsonObject{{u"id"_s, u"codex"_s}},
                                                   customEntry(f.otherTool)}}}));
    // Each applied choice starts a preflight of its own.
    QCOMPARE(f.host.preflights, (QList<bool>{true, true}));
    QCOMPARE(f.host.alerts, QStringList());
}

void SetupChecklistActionsTest::toolThatIsNotExecutableIsRefused_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("file without execute permission") << u"plain file"_s;
    // Folders usually carry the execute bit, so testing the permission alone would let this one
    // through.
    QTest::newRow("folder") << u"folder"_s;
    QTest::newRow("nothing at the path") << u"missing"_s;
}

void SetupChecklistActionsTest::toolThatIsNotExecutableIsRefused()
{
    QFETCH(QString, kind);
    Fixture f;
    // Holds a custom agent already, so an entry replaced by mistake would show up in the
    // comparison of the bytes.
    const QByteArray before = R"({"agents": [{"id": "custom", "binary": "/keep"}]})"_ba;
    QVERIFY(writeFile(f.agentCli(), before));
    QString path = f.dir.filePath(u"chosen"_s);
    if (kind == u"plain file"_s)
        QVERIFY(writeFile(path, "#!/bin/sh\n"_ba));
    else if (kind == u"folder"_s)
        QVERIFY(QDir().mkpath(path));

    QVERIFY(finishWithin(f.actions.applyLocatedAgentBinary(path)));

    QCOMPARE(f.host.alerts, QStringList{kNotExecutableText});
    QCOMPARE(readFile(f.agentCli()), before);
    QCOMPARE(f.host.preflights, QList<bool>());
}

void SetupChecklistActionsTest::unusableFileIsLeftAlone_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("alertStart");

    QTest::newRow("not JSON") << u"not json"_s << u"The file “agent-cli.json” isn’t valid JSON: "_s;
    QTest::newRow("empty object") << u"empty object"_s << kCorruptText;
    QTest::newRow("agent-cli.json is a folder")
        << u"folder"_s << u"The file “agent-cli.json” couldn’t be read: "_s;
    QTest::newRow("data home cannot be created") << u"home is a file"_s << u"The folder “"_s;
}

void SetupChecklistActionsTest::unusableFileIsLeftAlone()
{
    QFETCH(QString, setup);
    QFETCH(QString, alertStart);
    Fixture f;
    QByteArray before;
    // The path whose bytes must survive. This is agent-cli.json except in the last setup, where it
    // becomes the file standing in place of the data home.
    QString untouched = f.agentCli();
    if (setup == u"not json"_s) {
        before = "{\"agents\": [\n"_ba;
    } else if (setup == u"empty object"_s) {
        before = "{}"_ba;
    } else if (setup == u"folder"_s) {
        QVERIFY(QDir().mkpath(f.agentCli()));
    } else {
        // A plain file sits where the data home should be, so the folder cannot be created and the
        // action stops before it gets to agent-cli.json.
        f.host.home = f.dir.filePath(u"home-file"_s);
        untouched = f.host.home;
        before = "not a folder"_ba;
    }
    // Empty only in the folder setup, where there is no file to write.
    if (!before.isEmpty())
        QVERIFY(writeFile(untouched, before));

    QVERIFY(finishWithin(f.actions.applyLocatedAgentBinary(f.tool)));

    QCOMPARE(f.host.alerts.size(), 1);
    QVERIFY2(f.host.alerts.first().startsWith(alertStart), qPrintable(f.host.alerts.first()));
    // A folder has no bytes to compare, so it is enough that it is still a folder.
    if (setup == u"folder"_s)
        QVERIFY(QFileInfo(f.agentCli()).isDir());
    else
        QCOMPARE(readFile(untouched), before);
    QCOMPARE(f.host.preflights, QList<bool>());
}

void SetupChecklistActionsTest::panelResult_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<bool>("ownerAlive");
    QTest::addColumn<QStringList>("followUps");

    const QStringList chosen{u"/work/proj"_s};
    QTest::newRow("accepted with a path") << int(QDialog::Accepted) << chosen << true << chosen;
    // A path is still selected here, which shows that the dialog's result decides and not the
    // selection.
    QTest::newRow("cancelled") << int(QDialog::Rejected) << chosen << true << QStringList();
    QTest::newRow("accepted without a path")
        << int(QDialog::Accepted) << QStringList() << true << QStringList();
    // A list with one empty string is not an empty list, so the path itself needs a check of its
    // own.
    QTest::newRow("accepted with an empty path")
        << int(QDialog::Accepted) << QStringList{QString()} << true << QStringList();
    QTest::newRow("owner gone") << int(QDialog::Accepted) << chosen << false << QStringList();
}

void SetupChecklistActionsTest::panelResult()
{
    QFETCH(int, result);
    QFETCH(QStringList, selected);
    QFETCH(bool, ownerAlive);
    QFETCH(QStringList, followUps);
    // Made on the heap so that it can be deleted before the call; the guard then turns null by
    // itself, which is how the handler learns that its owner has gone.
    auto *owner = new QObject;
    const QPointer<QObject> guard(owner);
    if (!ownerAlive)
        delete owner;
    QStringList seen;

    SetupChecklistActions::handleOpenPanelResult(result, selected, guard,
                                                 [&](const QString &path) { seen << path; });

    QCOMPARE(seen, followUps);
    // Goes through the guard because `owner` dangles in the row that has already deleted it. There
    // the guard is null and the delete does nothing.
    delete guard.data();
}

void SetupChecklistActionsTest::panelsApplyTheChoice_data()
{
    QTest::addColumn<bool>("folders");

    QTest::newRow("project folder panel") << true;
    QTest::newRow("agent tool panel") << false;
}

void SetupChecklistActionsTest::panelsApplyTheChoice()
{
    QFETCH(bool, folders);
    Fixture f;
    const QString project = f.dir.filePath(u"project"_s);
    QVERIFY(QDir().mkpath(project));

    // The dialog comes back while it is still open, so the test can work with it. The guarded
    // pointer turns null when the dialog is deleted, which the last check waits for.
    const QPointer<QFileDialog> panel =
        folders ? f.actions.chooseProjectFolder() : f.actions.locateAgentBinary();

    QVERIFY(panel);
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->fileMode(), folders ? QFileDialog::Directory : QFileDialog::ExistingFile);
    QCOMPARE(panel->labelText(QFileDialog::Accept),
             folders ? u"Choose Project Folder"_s : u"Use This Agent"_s);
    panel->selectFile(folders ? project : f.tool);
    // QFileDialog makes `done` protected, while QDialog has it public. The call is virtual, so the
    // file dialog's own handling still runs.
    static_cast<QDialog *>(panel.data())->done(QDialog::Accepted);

    if (folders) {
        QTRY_COMPARE_WITH_TIMEOUT(f.host.agentRoot, std::optional<QString>(project), 2000);
        // The file holds the path followed by a single newline.
        QCOMPARE(readFile(f.host.home + u"/agent-root"_s), (project + u'\n').toUtf8());
    } else {
        // The file is read without a further wait, so this relies on the preflight starting only
        // after the file has been written.
        QTRY_COMPARE_WITH_TIMEOUT(f.host.preflights, QList<bool>{true}, 2000);
        QCOMPARE(parsed(readFile(f.agentCli())),
                 (QJsonObject{{u"agents"_s, QJsonArray{customEntry(f.tool)}}}));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!panel, 2000);
}

void SetupChecklistActionsTest::cancelledPanelChangesNothing()
{
    Fixture f;
    const QPointer<QFileDialog> folderPanel = f.actions.chooseProjectFolder();
    const QPointer<QFileDialog> toolPanel = f.actions.locateAgentBinary();
    // Something is selected in both dialogs before they are rejected, so a choice applied despite
    // the cancel would leave a file behind.
    folderPanel->selectFile(f.dir.path());
    toolPanel->selectFile(f.tool);

    folderPanel->reject();
    toolPanel->reject();

    // Cancelled dialogs have to be deleted as well, not merely hidden.
    QTRY_VERIFY_WITH_TIMEOUT(!folderPanel && !toolPanel, 2000);
    QVERIFY(!QFile::exists(f.host.home + u"/agent-root"_s));
    QVERIFY(!QFile::exists(f.agentCli()));
    QCOMPARE(f.host.agentRoot, std::nullopt);
    QCOMPARE(f.host.alerts, QStringList());
}

void SetupChecklistActionsTest::downloadUrl_data()
{
    QTest::addColumn<bool>("china");
    QTest::addColumn<SetupChecklistActions::DownloadSites>("sites");
    QTest::addColumn<std::optional<QUrl>>("expected");

    const auto standard = SetupChecklistActions::DownloadSites::standard();
    // The flag picks between two sites, given in the order global, then China. A row may leave the
    // other one empty because it is not used.
    QTest::newRow("global site") << false << standard
                                 << std::optional(
                                        QUrl(u"https://nelvar.dev/download/VaskelStatus.AppImage"_s));
    QTest::newRow("China-region site")
        << true << standard
        << std::optional(QUrl(u"https://nelvar.cn/download/VaskelStatus.AppImage"_s));
    // Exactly one slash joins the site and the file name, whether the site ends in one or, as in
    // the next row, has no path at all.
    QTest::newRow("site with a trailing slash")
        << false << SetupChecklistActions::DownloadSites{u"https://mirror.example/get/"_s, {}}
        << std::optional(QUrl(u"https://mirror.example/get/VaskelStatus.AppImage"_s));
    QTest::newRow("site without a path")
        << true << SetupChecklistActions::DownloadSites{{}, u"http://mirror.example"_s}
        << std::optional(QUrl(u"http://mirror.example/VaskelStatus.AppImage"_s));
    QTest::newRow("not an address")
        << false << SetupChecklistActions::DownloadSites{u"not an address"_s, {}}
        << std::optional<QUrl>();
    // A valid global site does not stand in for the missing China one; the result is no address.
    QTest::newRow("empty China site")
        << true << SetupChecklistActions::DownloadSites{u"https://nelvar.dev"_s, {}}
        << std::optional<QUrl>();
    // Parses as a URL, but only web addresses are accepted.
    QTest::newRow("not a web address")
        << false << SetupChecklistActions::DownloadSites{u"file:///etc"_s, {}}
        << std::optional<QUrl>();
}

void SetupChecklistActionsTest::downloadUrl()
{
    QFETCH(bool, china);
    QFETCH(SetupChecklistActions::DownloadSites, sites);
    QFETCH(std::optional<QUrl>, expected);

    QCOMPARE(SetupChecklistActions::appDownloadUrl(china, sites), expected);
}

void SetupChecklistActionsTest::downloadOpensOnlyValidAddresses()
{
    QList<QUrl> opened;
    // Stands in for the desktop and reports success, so the list shows which addresses got as far
    // as being opened.
    const auto open = [&](const QUrl &url) {
        opened << url;
        return true;
    };

    QVERIFY(SetupChecklistActions::openAppDownloadPage(
        false, SetupChecklistActions::DownloadSites::standard(), open));
    // With no valid address the call returns false and never reaches the opener, which is why the
    // list still holds a single entry.
    QVERIFY(!SetupChecklistActions::openAppDownloadPage(
        false, SetupChecklistActions::DownloadSites{u"::"_s, {}}, open));

    QCOMPARE(opened, QList<QUrl>{QUrl(u"https://nelvar.dev/download/VaskelStatus.AppImage"_s)});
}

// The panels are real file dialogs and need a QApplication.
QTEST_MAIN(SetupChecklistActionsTest)

#include "SetupChecklistActionsTest.moc"
