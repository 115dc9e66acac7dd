/*
 * Feeds links to the parser and checks either the id or the exact failure message. One table holds
 * both outcomes: a row with an id must parse to it, and a row with an empty id must fail with the
 * given text. Comparing messages also shows which kind of failure occurred, since a malformed link
 * and a refused id are worded differently.
 */
#include "Skills/RemoteSkillInstaller.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

// Repeats the link as written, which matches only because the refused links in the table contain
// nothing that full encoding would change.
QString invalidLink(const QString &link)
{
    return u"Invalid Brivane skill deep link: "_s + link;
}

QString invalidSlug(const QString &id)
{
    return u"Invalid skill slug \""_s + id + u"\"."_s;
}

} // namespace

class RemoteSkillInstallerTest : public QObject
{
    Q_OBJECT

private slots:
    void parsesInstallLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("id");      // empty: the parse fails
        QTest::addColumn<QString>("failure"); // the failure's message

        // 64 characters is the longest id accepted; the "too long" row puts one more "a" in front
        // to reach 65.
        const QString longest(64, u'a');
        QTest::newRow("plain link")
            << u"brivane://skill/install?id=my-skill"_s << u"my-skill"_s << QString();
        QTest::newRow("scheme and host in any case")
            << u"BRIVANE://Skill/install?id=my-skill"_s << u"my-skill"_s << QString();
        QTest::newRow("first id wins")
            << u"brivane://skill/install?id=a&id=b"_s << u"a"_s << QString();
        QTest::newRow("other items are ignored")
            << u"brivane://skill/install?name=x&id=abc9"_s << u"abc9"_s << QString();
        QTest::newRow("value is percent-decoded")
            << u"brivane://skill/install?id=my%2Dskill"_s << u"my-skill"_s << QString();
        // The user name, port 99 and fragment are extra parts that the form check does not
        // compare.
        QTest::newRow("user, port and fragment are ignored")
            << u"brivane://me@skill:99/install?id=abc#top"_s << u"abc"_s << QString();
        QTest::newRow("longest id")
            << u"brivane://skill/install?id="_s + longest << longest << QString();

        // Each link fails for one reason, in this order: case of the path, scheme, host, no query,
        // no id item, and an id item without "=".
        for (const QString &link :
             {u"brivane://skill/Install?id=x"_s, u"https://skill/install?id=x"_s,
              u"brivane://skills/install?id=x"_s, u"brivane://skill/install"_s,
              u"brivane://skill/install?name=my-skill"_s, u"brivane://skill/install?id"_s}) {
            QTest::addRow("not accepted: %s", qPrintable(link))
                << link << QString() << invalidLink(link);
        }

        // The link itself is well formed here, so the empty value is reported as a bad id and not
        // as a bad link.
        QTest::newRow("empty id") << u"brivane://skill/install?id="_s << QString()
                                  << invalidSlug(QString());
        QTest::newRow("capital letter")
            << u"brivane://skill/install?id=My-skill"_s << QString() << invalidSlug(u"My-skill"_s);
        // "%2F" becomes "/" before the id is checked, so the message shows the decoded "../etc".
        QTest::newRow("path characters")
            << u"brivane://skill/install?id=..%2Fetc"_s << QString() << invalidSlug(u"../etc"_s);
        // "%0A" decodes to a line break. A pattern ending in a plain "$" would let this id
        // through.
        QTest::newRow("trailing line break")
            << u"brivane://skill/install?id=abc%0A"_s << QString() << invalidSlug(u"abc\n"_s);
        QTest::newRow("leading dash")
            << u"brivane://skill/install?id=-abc"_s << QString() << invalidSlug(u"-abc"_s);
        QTest::newRow("too long") << u"brivane://skill/install?id=a"_s + longest << QString()
                                  << invalidSlug(u"a"_s + longest);
    }

    void parsesInstallLinks()
    {
        QFETCH(QString, link);
        QFETCH(QString, id);
        QFETCH(QString, failure);

        const auto parsed = RemoteSkillInstaller::parseInstallDeepLink(QUrl(link));
        // An empty string can mark the failing rows because a valid id has at least one character.
        if (id.isEmpty()) {
            // QVERIFY leaves the function when it fails, so error() below is reached only when
            // there is an error to read.
            QVERIFY(!parsed);
            QCOMPARE(parsed.error().message(), failure);
        } else {
            // The conditional keeps error() from being called on a successful parse, where the
            // result holds no error.
            QVERIFY2(parsed, parsed ? "" : qPrintable(parsed.error().message()));
            QCOMPARE(*parsed, id);
        }
    }
};

QTEST_GUILESS_MAIN(RemoteSkillInstallerTest)
#include "RemoteSkillInstallerTest.moc"
