/*
 * Checks where the symbols font is looked for, that a found file can be loaded, and how its family
 * becomes a fallback in the canvas font. The search tests build small trees in temporary folders,
 * pass them to SymbolsFont as SearchRoots and compare the path that comes back. Two tests depend
 * on their surroundings, the tree around the test executable and the build's stage folder, and
 * skip themselves when those don't fit.
 */
#include <AnsiCore/AnsiParser.h>
#include <AnsiCore/SymbolsFont.h>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace AnsiCore;

namespace {

const QString kFont = QString::fromLatin1(SymbolsFont::kFontFileName);
const QString kBundle = QString::fromLatin1(SymbolsFont::kBundleDirectory);

/// A copy of the test font, or `contents` when given, at `relative` inside `root`.
void place(const QString &root, const QString &relative, const QByteArray &contents = {})
{
    const QString path = root + u'/' + relative;
    // A failing QVERIFY here returns from this helper only; the calling test is marked as failed
    // but runs on.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    // Null and empty differ: QByteArray() copies the font, while QByteArray("") goes on to write
    // an empty file. QFile::copy doesn't overwrite, so each path can receive the font once per
    // tree.
    if (contents.isNull()) {
        QVERIFY(QFile::copy(QStringLiteral(VASKEL_TEST_DATA_DIR "/TinyFont.ttf"), path));
        return;
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file is flushed and closed when it goes out of scope, before the caller reads it.
    file.write(contents);
}

} // namespace

class SymbolsFontTest : public QObject
{
    Q_OBJECT

private slots:
    // The resources folder, the optional second root and the install root each offer the bundle
    // first and the loose file second. From the executable's folder upwards, bundles alone are
    // tried, in eight steps. The parent of "/" is "/" again, hence the repeated last entries, and
    // duplicates such as the bundle in /opt/x are kept.
    void candidatesInOrder()
    {
        const SymbolsFont::SearchRoots roots{u"/opt/x"_s, u"/res"_s, u"/opt/x/bin"_s};
        const QStringList expected{
            u"/opt/x/share/nelvar/"_s + kBundle + u'/' + kFont,
            u"/opt/x/share/nelvar/"_s + kFont,
            u"/res/"_s + kBundle + u'/' + kFont,
            u"/res/"_s + kFont,
            u"/opt/x/"_s + kBundle + u'/' + kFont,
            u"/opt/x/"_s + kFont,
            u"/opt/x/bin/"_s + kBundle + u'/' + kFont,
            u"/opt/x/"_s + kBundle + u'/' + kFont,
            u"/opt/"_s + kBundle + u'/' + kFont,
            u"/"_s + kBundle + u'/' + kFont,
            u"/"_s + kBundle + u'/' + kFont,
            u"/"_s + kBundle + u'/' + kFont,
            u"/"_s + kBundle + u'/' + kFont,
            u"/"_s + kBundle + u'/' + kFont,
        };
        QCOMPARE(SymbolsFont::candidates(roots), expected);
        const SymbolsFont::SearchRoots bare{u"/opt/x"_s, std::nullopt, std::nullopt};
        // Leaving out the optional roots drops entries 2 and 3 and everything from 6 on; the order
        // of the rest doesn't change.
        QCOMPARE(SymbolsFont::candidates(bare), expected.mid(0, 2) + expected.mid(4, 2));
    }

    // Paths are relative to the temporary tree, and an empty `found` means the search must come
    // back with nothing.
    void searchOrder_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("executableFolder");
        QTest::addColumn<QString>("found");
        const QString inBundle = kBundle + u'/' + kFont;
        const QString bin = u"root/bin"_s;
        QTest::newRow("bundle in the resources folder comes first")
            << QStringList{u"root/"_s + kFont, u"root/bin/"_s + inBundle,
                           u"root/share/nelvar/"_s + kFont, u"root/share/nelvar/"_s + inBundle}
            << bin << u"root/share/nelvar/"_s + inBundle;
        QTest::newRow("loose file in the resources folder next")
            << QStringList{u"root/"_s + kFont, u"root/share/nelvar/"_s + kFont} << bin
            << u"root/share/nelvar/"_s + kFont;
        QTest::newRow("bundle at the install root before a loose file there")
            << QStringList{u"root/"_s + kFont, u"root/"_s + inBundle} << bin
            << u"root/"_s + inBundle;
        QTest::newRow("bundle beside the executable")
            << QStringList{u"root/bin/"_s + inBundle} << bin << u"root/bin/"_s + inBundle;
        QTest::newRow("four folders above the executable's")
            << QStringList{u"a/"_s + inBundle} << u"a/b/c/d/bin"_s << u"a/"_s + inBundle;
        // Going up from bin, a8 is the first folder and a2 the seventh. Together with bin that
        // makes eight folders, the last one still searched.
        QTest::newRow("seven folders above the executable's")
            << QStringList{u"a1/a2/"_s + inBundle} << u"a1/a2/a3/a4/a5/a6/a7/a8/bin"_s
            << u"a1/a2/"_s + inBundle;
        // a1 is the eighth folder up, one beyond the limit.
        QTest::newRow("eight folders above the executable's is too far")
            << QStringList{u"a1/"_s + inBundle} << u"a1/a2/a3/a4/a5/a6/a7/a8/bin"_s << QString();
        QTest::newRow("nothing anywhere") << QStringList{} << bin << QString();
    }

    void searchOrder()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, executableFolder);
        QFETCH(QString, found);
        QTemporaryDir tree;
        QVERIFY(tree.isValid());
        for (const QString &file : std::as_const(files))
            place(tree.path(), file);
        const QString executable = tree.path() + u'/' + executableFolder;
        // Created explicitly, since some rows place no file in this folder and the walk upwards
        // should start from one that exists.
        QVERIFY(QDir().mkpath(executable));
        // The install root is the parent of the executable's folder. It is cleaned because find()
        // results are compared as strings, and a leftover ".." would make them differ.
        const SymbolsFont::SearchRoots roots{QDir::cleanPath(executable + u"/.."_s), std::nullopt,
                                             executable};
        const std::optional<QString> result = SymbolsFont::find(roots);
        if (found.isEmpty())
            QCOMPARE(result, std::nullopt);
        else
            QCOMPARE(result, std::optional(tree.path() + u'/' + found));
    }

    // The folder sits at the very first candidate path. The search must pass over it and go on to
    // the loose file in the root.
    void folderWithTheFontNameIsNoFile()
    {
        QTemporaryDir tree;
        QVERIFY(QDir(tree.path()).mkpath(u"share/nelvar/"_s + kBundle + u'/' + kFont));
        place(tree.path(), kFont);
        const SymbolsFont::SearchRoots roots{tree.path(), std::nullopt, std::nullopt};
        QCOMPARE(SymbolsFont::find(roots), std::optional(tree.path() + u'/' + kFont));
    }

    void loading_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("loads");
        QTest::newRow("a real font") << QByteArray() << true;
        QTest::newRow("a file that holds no font") << QByteArray("not a font") << false;
        // Empty but not null, so place() writes a file of zero bytes instead of copying the font.
        QTest::newRow("an empty file") << QByteArray("") << false;
    }

    void loading()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, loads);
        QTemporaryDir tree;
        place(tree.path(), kFont, contents);
        // The result is the family name stored in the font, "pure", and not anything taken from
        // the file name.
        const std::optional<QString> family = SymbolsFont::load(tree.path() + u'/' + kFont);
        QCOMPARE(family.has_value(), loads);
        if (loads)
            QCOMPARE(*family, u"pure"_s);
        QCOMPARE(SymbolsFont::load(tree.path() + u"/missing.ttf"_s), std::nullopt);
    }

    void canvasFont()
    {
        QFont expected = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        expected.setPointSizeF(11.5);
        expected.setWeight(QFont::Medium);
        QCOMPARE(AnsiParser::canvasFont(11.5, QFont::Medium, std::nullopt), expected);

        // The fallback is listed second, so the system's fixed font still comes first and the
        // extra family serves for characters it lacks. The name is merely recorded here; no font
        // has to be loaded for it.
        const QFont withFallback = AnsiParser::canvasFont(11.5, QFont::Medium, u"pure"_s);
        QCOMPARE(withFallback.families(), (QStringList{expected.family(), u"pure"_s}));
        QCOMPARE(withFallback.pointSizeF(), 11.5);
        QCOMPARE(withFallback.weight(), QFont::Medium);
    }

    void staysAbsentForTheProcess()
    {
        // The test executable's tree holds no symbols font, so the first search finds none.
        if (AnsiParser::resolveBundledNerdFontURL())
            QSKIP("a symbols font lies near the test executable");
        // Asked twice so that the answer given after the first search is checked as well.
        QCOMPARE(SymbolsFont::descriptor(), std::nullopt);
        QCOMPARE(SymbolsFont::descriptor(), std::nullopt);
        const AttributedText text = AnsiParser::nsAttributedString(
            u"x"_s, 12, AnsiColor::fixed(Qt::white), AnsiPalette::dark(), true);
        // With no symbols font, rendering must fall back to the plain canvas font.
        QCOMPARE(text.styleAt(0)->font, AnsiParser::canvasFont(12, QFont::Normal, std::nullopt));
    }

    void stagedFontHasTheSymbols()
    {
        const SymbolsFont::SearchRoots stage{QStringLiteral(VASKEL_STAGE_DIR), std::nullopt,
                                             QStringLiteral(VASKEL_STAGE_DIR "/bin")};
        const std::optional<QString> path = SymbolsFont::find(stage);
        if (!path)
            QSKIP("the build staged no symbols font (npm or woff2_decompress missing)");
        // The font has to come from the first candidate; a hit in a later place would mean that
        // the staged layout is wrong.
        QCOMPARE(*path, QDir::cleanPath(QStringLiteral(VASKEL_STAGE_DIR "/share/nelvar/") +
                                        kBundle + u'/' + kFont));
        const std::optional<QString> family = SymbolsFont::load(*path);
        QVERIFY(family);
        // Both code points lie in Unicode's private use area, where ordinary text fonts need not
        // have glyphs, so the font is built with the loaded family as its fallback.
        const QFontMetrics metrics(AnsiParser::canvasFont(12, QFont::Normal, family));
        QVERIFY(metrics.inFontUcs4(0xE0B0)); // a powerline separator
        QVERIFY(metrics.inFontUcs4(0xF015)); // a Font Awesome house
    }
};

QTEST_MAIN(SymbolsFontTest)
#include "SymbolsFontTest.moc"
