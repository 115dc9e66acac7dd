/*
 * Runs the import-texts script on a throwaway source tree and compares the files it leaves behind.
 * The test copies the script into a temporary folder, writes small translation, JSON, CMake and
 * C++ files around it, starts it with python3 and reads the tree back. A second run on the
 * converted tree must leave the translation files byte for byte the same.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Opening a file for writing does not create its folders, so they are made first. Returns true
// when the full content was accepted.
bool write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A missing file and an empty one both give an empty array, so the test asks QFile::exists where
// the difference matters.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Runs the converter as copied into `root`, where it takes that tree as the one to convert.
bool runConverter(const QString &root)
{
    QProcess process;
    process.start(u"python3"_s, {root + u"/scripts/import-texts"_s});
    // A script that cannot start, runs past 30 seconds, crashes or exits with a code other than 0
    // gives false. The wait comes first, since the exit values mean nothing before the process has
    // ended.
    return process.waitForFinished(30'000) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

} // namespace

/// The converter the lead runs after merging branches that still ship JSON text tables.
class ImportTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void movesNewTablesIntoTheTranslationsOnce()
    {
        // Removes the whole tree when the test function returns, also after a failed check.
        QTemporaryDir tree;
        const QString root = tree.path();
        QVERIFY(QDir().mkpath(root + u"/scripts"_s));
        // The macro must expand to a string literal, because it is joined to the path at compile
        // time.
        QVERIFY(QFile::copy(QStringLiteral(VASKEL_SOURCE_DIR "/scripts/import-texts"),
                            root + u"/scripts/import-texts"_s));
        const QString ts = root + u"/VaskelDesktop/translations/"_s;
        // A German translation of a key the English file already has, which must survive.
        QVERIFY(write(ts + u"vaskel_en.ts"_s,
                      "<TS><context><name></name><message id=\"old.key\"><source>Old</source>"
                      "<translation>Old</translation></message></context></TS>"));
        QVERIFY(write(ts + u"vaskel_de.ts"_s,
                      "<TS><context><name></name><message id=\"old.key\"><source>Old</source>"
                      "<translation>Alt</translation></message></context></TS>"));
        // One new key, whose text holds characters that XML and JSON escape differently, and one
        // key that both translation files already have.
        QVERIFY(write(root + u"/VaskelDesktop/Area/texts/Area.json"_s,
                      "{\"area.title\": \"Fish & \\\"Chips\\\" <now>\", \"old.key\": \"Old\"}"));
        // An empty table that the CMake file below does not name. It must still be there after the
        // run.
        QVERIFY(write(root + u"/modules/Design/texts/failure-help.json"_s, "{}"));
        QVERIFY(write(root + u"/VaskelDesktop/Area/CMakeLists.txt"_s,
                      "target_sources(VaskelDesktop PRIVATE Area.cpp)\n"
                      "vaskel_add_texts(VaskelDesktop Area texts/Area.json)\n"
                      "vaskel_add_test(VaskelDesktop Area)\n"));
        QVERIFY(write(root + u"/VaskelDesktop/Area/Area.cpp"_s,
                      "auto t = LanguageManager::localized(u\"area.title\"_s);\n"));

        QVERIFY(runConverter(root));
        const QByteArray english = read(ts + u"vaskel_en.ts"_s);
        // The ampersand and angle brackets are escaped for XML, while the JSON escapes around
        // Chips become plain quotes.
        QVERIFY(english.contains("<message id=\"area.title\">\n"
                                 "        <source>Fish &amp; \"Chips\" &lt;now&gt;</source>"));
        // The new entry comes before the one that was already there.
        QVERIFY(english.indexOf("id=\"area.title\"") < english.indexOf("id=\"old.key\""));
        const QByteArray german = read(ts + u"vaskel_de.ts"_s);
        // The JSON table gives "Old" for this key, so "Alt" shows that an existing translation is
        // not overwritten.
        QVERIFY(german.contains("<translation>Alt</translation>"));
        QVERIFY(german.contains("<message id=\"area.title\">"));
        // A new key reaches the German file with no text and marked as unfinished.
        QVERIFY(german.contains("<translation type=\"unfinished\"></translation>"));
        QVERIFY(!QFile::exists(root + u"/VaskelDesktop/Area/texts/Area.json"_s));
        QVERIFY(QFile::exists(root + u"/modules/Design/texts/failure-help.json"_s));
        // The vaskel_add_texts line goes and the lines around it stay exactly as they were.
        QCOMPARE(read(root + u"/VaskelDesktop/Area/CMakeLists.txt"_s),
                 QByteArray("target_sources(VaskelDesktop PRIVATE Area.cpp)\n"
                            "vaskel_add_test(VaskelDesktop Area)\n"));
        QCOMPARE(read(root + u"/VaskelDesktop/Area/Area.cpp"_s),
                 QByteArray("auto t = LanguageManager::localized(\"area.title\");\n"));

        const QByteArray once = english;
        // Starts from the converted tree, where Area.json is already gone.
        QVERIFY(runConverter(root));
        QCOMPARE(read(ts + u"vaskel_en.ts"_s), once);
        QCOMPARE(read(ts + u"vaskel_de.ts"_s), german);
    }
};

QTEST_GUILESS_MAIN(ImportTextsTest)
#include "ImportTextsTest.moc"
