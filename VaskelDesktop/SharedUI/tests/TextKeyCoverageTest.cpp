/*
 * Makes sure that the text ids used in the C++ code exist in the English translation file. It
 * gathers source paths, lets lupdate extract the ids into a temporary .ts file, and subtracts the
 * ids found in the English one. The expected remainder is empty for the real code and exactly one
 * id for a fixture, which shows that the check can detect a gap.
 */
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace {

// Reads a .ts file as plain XML and collects the message ids. A file that cannot be opened gives
// an empty set, so an absent English file makes each extracted id count as missing. A parse error
// ends the loop with the ids read so far.
QSet<QString> idsOf(const QString &tsPath)
{
    QSet<QString> ids;
    QFile file(tsPath);
    if (!file.open(QIODevice::ReadOnly))
        return ids;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        // Messages of tr() have no id; they are not looked up by key.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"message"_s
            && xml.attributes().hasAttribute(u"id"_s))
            ids.insert(xml.attributes().value(u"id"_s).toString());
    }
    return ids;
}

/// The C++ sources of the shipped code under `folders` (tests left out: they use fixture keys).
QStringList sourcesUnder(const QStringList &folders)
{
    QStringList sources;
    for (const QString &folder : folders) {
        QDirIterator it(folder, {u"*.cpp"_s, u"*.h"_s}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The test is on the whole path, so a tests folder at any depth is left out.
            if (!path.contains(u"/tests/"_s))
                sources << path;
        }
    }
    return sources;
}

/// The ids that `lupdate` finds in `sources` (through `qtTrId`, `QT_TRID_NOOP` and
/// `LanguageManager::localized` with a literal) and that `english` lacks, sorted.
QStringList missingKeys(const QStringList &sources, const QString &english)
{
    // Removes the source list and the extracted .ts file when the function returns.
    QTemporaryDir scratch;
    const QString list = scratch.filePath(u"sources.txt"_s);
    const QString found = scratch.filePath(u"found.ts"_s);
    QFile listFile(list);
    if (!listFile.open(QIODevice::WriteOnly))
        return {u"<cannot write the source list>"_s};
    listFile.write(sources.join(u'\n').toUtf8());
    // Closing flushes the list to disk before lupdate, a separate process, opens it.
    listFile.close();
    QProcess lupdate;
    lupdate.start(QString::fromUtf8(VASKEL_LUPDATE),
                  {u"-silent"_s, u"-tr-function-alias"_s, u"qtTrId+=localized"_s,
                   u"@"_s + list, u"-ts"_s, found});
    // Failures come back as an entry in the result instead of an id. The caller's comparison then
    // fails and prints the message, here with lupdate's own error output.
    if (!lupdate.waitForFinished(60'000) || lupdate.exitCode() != 0)
        return {u"<lupdate failed: "_s + QString::fromUtf8(lupdate.readAllStandardError()) + u'>'};
    const QSet<QString> known = idsOf(english);
    QStringList missing;
    for (const QString &id : idsOf(found)) {
        if (!known.contains(id))
            missing << id;
    }
    // QSet has no defined order, so sorting is what makes the result comparable with a fixed list.
    missing.sort();
    return missing;
}

} // namespace

class TextKeyCoverageTest : public QObject
{
    Q_OBJECT

private slots:
    void everyKeyIsInEnglish_data()
    {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QStringList>("missing");
        const QString root = QString::fromUtf8(VASKEL_SOURCE_DIR);
        const QString data = QString::fromUtf8(VASKEL_TEST_DATA_DIR);
        QTest::newRow("the console's code")
            << sourcesUnder({root + u"/VaskelDesktop"_s, root + u"/modules"_s})
            << root + u"/VaskelDesktop/translations/vaskel_en.ts"_s << QStringList{};
        QTest::newRow("a fixture with one unknown key")
            << QStringList{data + u"/UsesKeys.cpp"_s} << data + u"/vaskel_en.ts"_s
            << QStringList{u"k.not_in_english"_s};
    }

    void everyKeyIsInEnglish()
    {
        QFETCH(QStringList, sources);
        QFETCH(QString, english);
        QFETCH(QStringList, missing);
        // An empty list, from a wrong source folder for instance, would have no ids to miss and
        // would pass without checking anything.
        QVERIFY(!sources.isEmpty());
        const QStringList found = missingKeys(sources, english);
        QVERIFY2(found == missing, qPrintable(u"missing from English: "_s + found.join(u", "_s)));
    }
};

QTEST_GUILESS_MAIN(TextKeyCoverageTest)
#include "TextKeyCoverageTest.moc"
