#include <BrivaneCore/CrewDirectoryError.h>

#include <QTest>

#include <optional>

using namespace BrivaneCore;

using Text = std::optional<QString>;
using Classified = std::optional<CrewDirectoryError>;

namespace BrivaneCore {

// Readable values in failure messages.
char *toString(const Classified &classified)
{
    if (!classified)
        return qstrdup("nothing");
    switch (classified->kind()) {
    case CrewDirectoryError::Kind::DirectoryNotFound:
        return QTest::toString(QStringLiteral("directoryNotFound(\"%1\")").arg(classified->path()));
    case CrewDirectoryError::Kind::InvalidDirectoryPath:
        return qstrdup("invalidDirectoryPath");
    case CrewDirectoryError::Kind::NotADirectory:
        return qstrdup("notADirectory");
    }
    return nullptr;
}

} // namespace BrivaneCore

namespace {

const Text kAbsent;

Text text(const char *value)
{
    return QString::fromUtf8(value);
}

Classified notFound(const char *path)
{
    return CrewDirectoryError::directoryNotFound(QString::fromUtf8(path));
}

} // namespace

class CrewDirectoryErrorTest : public QObject
{
    Q_OBJECT

private slots:
    void classify_data();
    void classify();
    void equality();
};

void CrewDirectoryErrorTest::classify_data()
{
    QTest::addColumn<Text>("errorCode");
    QTest::addColumn<Text>("resolvedPath");
    QTest::addColumn<Text>("error");
    QTest::addColumn<Classified>("expected");

    const Classified invalid = CrewDirectoryError::invalidDirectoryPath();
    const Classified notADirectory = CrewDirectoryError::notADirectory();

    QTest::newRow("not found code with resolved path")
        << text("directory_not_found") << text(" /srv/app\n") << kAbsent << notFound("/srv/app");
    QTest::newRow("resolved path wins over the message path")
        << text("directory_not_found") << text("/srv/resolved")
        << text("Directory does not exist: /srv/quoted") << notFound("/srv/resolved");
    QTest::newRow("blank resolved path falls back to the message")
        << text("directory_not_found") << text("  ") << text("Directory does not exist: /srv/a")
        << notFound("/srv/a");
    QTest::newRow("lower-case marker with spaces gives the bare path")
        << text("directory_not_found") << kAbsent
        << text("failed: directory does not exist:   /srv/b  \n") << notFound("/srv/b");
    QTest::newRow("not found code without any path")
        << text("directory_not_found") << kAbsent << text("Directory does not exist:")
        << notFound("");
    QTest::newRow("not found code alone")
        << text("directory_not_found") << kAbsent << kAbsent << notFound("");
    QTest::newRow("code with surrounding spaces and line break")
        << text("  not_a_directory\n") << kAbsent << kAbsent << notADirectory;
    QTest::newRow("invalid path code ignores the message")
        << text("invalid_directory_path") << kAbsent << text("Directory does not exist: /x")
        << invalid;
    QTest::newRow("upper-case code falls to the message rules")
        << text("DIRECTORY_NOT_FOUND") << text("/srv/resolved") << text("is not a directory")
        << notADirectory;
    QTest::newRow("unknown code with the marker alone gives nothing")
        << text("eacces") << kAbsent << text("Directory does not exist:") << Classified();
    QTest::newRow("message path without a code")
        << kAbsent << text("/srv/unused") << text("Directory does not exist: /srv/c")
        << notFound("/srv/c");
    QTest::newRow("agent root wording")
        << kAbsent << kAbsent << text("agentRoot must be an existing absolute directory")
        << invalid;
    QTest::newRow("invalid path wording in any case")
        << kAbsent << kAbsent << text("Invalid Directory Path: ../x") << invalid;
    QTest::newRow("absolute path wording")
        << kAbsent << kAbsent << text("cwd must be an absolute path") << invalid;
    QTest::newRow("invalid path wording wins over not a directory")
        << kAbsent << kAbsent << text("invalid directory path: not a directory") << invalid;
    QTest::newRow("not a directory wording")
        << kAbsent << kAbsent << text("/etc/hosts is Not A Directory") << notADirectory;
    QTest::newRow("unrelated message")
        << kAbsent << kAbsent << text("permission denied") << Classified();
    QTest::newRow("everything absent") << kAbsent << kAbsent << kAbsent << Classified();
}

void CrewDirectoryErrorTest::classify()
{
    QFETCH(Text, errorCode);
    QFETCH(Text, resolvedPath);
    QFETCH(Text, error);
    QFETCH(Classified, expected);

    QCOMPARE(CrewDirectoryError::classify(errorCode, resolvedPath, error), expected);
}

void CrewDirectoryErrorTest::equality()
{
    QCOMPARE(notFound("/a"), notFound("/a"));
    QVERIFY(notFound("/a") != notFound("/b"));
    QVERIFY(notFound("") != CrewDirectoryError::invalidDirectoryPath());
    QVERIFY(CrewDirectoryError::invalidDirectoryPath() != CrewDirectoryError::notADirectory());
}

QTEST_GUILESS_MAIN(CrewDirectoryErrorTest)

#include "CrewDirectoryErrorTest.moc"
