/*
 * Pins down the catalogue of surfaces shown in the rail: ids, titles, sections, shortcuts, order
 * and grouping. Most tests are table-driven and look a surface up by its id, then compare what the
 * catalogue returns with literal values. The lists of the navigation, setup, work and machine
 * groups are reduced to ids, so they check membership and order only. Adding, renaming or moving a
 * surface means changing the expected lists here as well.
 */
#include "MainWindow/VaskelSurface.h"
#include "SharedUI/LanguageManager.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

// Lets the section enum serve as a column type in the test tables.
Q_DECLARE_METATYPE(VaskelSurface::Section)

namespace {

// Reduces surfaces to their ids in list order, so that a failed comparison names the entries that
// differ.
QStringList idsOf(const QList<VaskelSurface> &surfaces)
{
    QStringList ids;
    for (const VaskelSurface &surface : surfaces)
        ids.append(surface.id);
    return ids;
}

} // namespace

class VaskelSurfaceTest : public QObject
{
    Q_OBJECT

private slots:
    void railEntries_data();
    void railEntries();
    void railKeepsItsOrder();
    void lookupFindsOnlyRailEntries_data();
    void lookupFindsOnlyRailEntries();
    void sectionsFollowTheLocalServersFlag_data();
    void sectionsFollowTheLocalServersFlag();
    void surfacesAreEqualByIdAlone();
    void railGroupsKeepCatalogueOrder_data();
    void railGroupsKeepCatalogueOrder();
    void shortcutLabelsAreThePlatformText_data();
    void shortcutLabelsAreThePlatformText();
};

void VaskelSurfaceTest::railEntries_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("englishTitle");
    QTest::addColumn<VaskelSurface::Section>("section");
    QTest::addColumn<QKeySequence>("shortcut");

    using S = VaskelSurface::Section;
    // Ctrl+digit belongs to the terminal; Ctrl+, does not collide.
    const auto page = [](Qt::Key key) { return QKeySequence(Qt::CTRL | Qt::SHIFT | key); };
    // The row name is only a label for the output; the id in the first column is what gets looked
    // up. An empty key sequence means that the surface has no shortcut.
    QTest::newRow("terminal viewer")
        << u"terminal-viewer"_s << u"Terminal"_s << S::Surfaces << page(Qt::Key_1);
    QTest::newRow("crew control") << u"crew-control"_s << u"Team"_s << S::Surfaces
                                  << page(Qt::Key_2);
    QTest::newRow("account board")
        << u"account-board"_s << u"Board"_s << S::Surfaces << page(Qt::Key_3);
    QTest::newRow("inbox") << u"inbox"_s << u"Inbox"_s << S::Surfaces << page(Qt::Key_4);
    QTest::newRow("ai engine hub")
        << u"ai-engine-hub"_s << u"AI Engine Hub"_s << S::Surfaces << QKeySequence();
    QTest::newRow("setup status is the only setup entry")
        << u"setup-status"_s << u"Get started"_s << S::Setup << QKeySequence();
    QTest::newRow("devices") << u"devices"_s << u"Devices"_s << S::Surfaces << QKeySequence();
    QTest::newRow("local servers")
        << u"local-servers"_s << u"Local Servers"_s << S::Surfaces << QKeySequence();
    QTest::newRow("activity") << u"activity"_s << u"Activity"_s << S::Surfaces << QKeySequence();
    QTest::newRow("skills") << u"skills"_s << u"Skills"_s << S::Surfaces << QKeySequence();
    QTest::newRow("settings on ctrl comma")
        << u"settings"_s << u"Settings"_s << S::Surfaces << QKeySequence(Qt::CTRL | Qt::Key_Comma);
}

void VaskelSurfaceTest::railEntries()
{
    QFETCH(QString, id);
    QFETCH(QString, englishTitle);
    QFETCH(VaskelSurface::Section, section);
    QFETCH(QKeySequence, shortcut);

    const std::optional<VaskelSurface> surface = VaskelSurfaces::surface(id);
    // Ends the test when the lookup finds nothing, before the optional is dereferenced below.
    QVERIFY(surface);
    QCOMPARE(surface->title, englishTitle);
    // The translation key is derived from the id: "inbox" must have "macos.sidebar.inbox".
    // Changing an id therefore also needs a matching translation entry.
    QCOMPARE(surface->titleKey, u"macos.sidebar."_s + id);
    // The built-in title and the translated text must agree, which expects the lookup to give
    // English in this test.
    QCOMPARE(LanguageManager::localized(surface->titleKey), englishTitle);
    QCOMPARE(surface->section, section);
    QCOMPARE(surface->shortcut(), shortcut);
    // The key is present exactly when a shortcut is expected, and without a key no modifiers may
    // be left set.
    QCOMPARE(surface->key.has_value(), !shortcut.isEmpty());
    if (!surface->key)
        QCOMPARE(surface->modifiers, Qt::KeyboardModifiers());
}

void VaskelSurfaceTest::railKeepsItsOrder()
{
    QCOMPARE(idsOf(VaskelSurfaces::all()),
             QStringList({u"terminal-viewer"_s, u"crew-control"_s, u"account-board"_s, u"inbox"_s,
                          u"ai-engine-hub"_s, u"setup-status"_s, u"devices"_s, u"local-servers"_s,
                          u"activity"_s, u"skills"_s, u"settings"_s}));
    // Compares addresses, not contents: each call must return a reference to the same list rather
    // than build a new one.
    QCOMPARE(&VaskelSurfaces::all(), &VaskelSurfaces::all());
}

// Each id here must find nothing, even where it names a page or an alias: the lookup is exact,
// case-sensitive and limited to the rail's own entries.
void VaskelSurfaceTest::lookupFindsOnlyRailEntries_data()
{
    QTest::addColumn<QString>("id");
    QTest::newRow("alias of local servers") << u"my-macs"_s;
    QTest::newRow("sign-in page") << u"sign-in"_s;
    QTest::newRow("pairing page") << u"pair-qr-admission"_s;
    QTest::newRow("release notes") << u"release-notes"_s;
    QTest::newRow("empty id") << QString();
    QTest::newRow("case differs") << u"Inbox"_s;
}

void VaskelSurfaceTest::lookupFindsOnlyRailEntries()
{
    QFETCH(QString, id);
    QVERIFY(!VaskelSurfaces::surface(id));
}

void VaskelSurfaceTest::sectionsFollowTheLocalServersFlag_data()
{
    QTest::addColumn<bool>("localServers");
    QTest::addColumn<QStringList>("surfaces");

    // The setup entry is missing from both expected lists because it belongs to the setup section,
    // which the flag does not affect.
    QTest::newRow("flag off leaves local servers out")
        << false
        << QStringList({u"terminal-viewer"_s, u"crew-control"_s, u"account-board"_s, u"inbox"_s,
                        u"ai-engine-hub"_s, u"devices"_s, u"activity"_s, u"skills"_s,
                        u"settings"_s});
    QTest::newRow("flag on puts it between devices and activity")
        << true
        << QStringList({u"terminal-viewer"_s, u"crew-control"_s, u"account-board"_s, u"inbox"_s,
                        u"ai-engine-hub"_s, u"devices"_s, u"local-servers"_s, u"activity"_s,
                        u"skills"_s, u"settings"_s});
}

void VaskelSurfaceTest::sectionsFollowTheLocalServersFlag()
{
    QFETCH(bool, localServers);
    QFETCH(QStringList, surfaces);

    QCOMPARE(idsOf(VaskelSurfaces::navigationSurfaces(localServers)), surfaces);
    QCOMPARE(idsOf(VaskelSurfaces::setupSurfaces()), QStringList({u"setup-status"_s}));
}

void VaskelSurfaceTest::surfacesAreEqualByIdAlone()
{
    // Works on a copy, so the shared catalogue stays unchanged for the other tests.
    VaskelSurface renamed = *VaskelSurfaces::surface(u"inbox"_s);
    renamed.title = u"Mail"_s;
    renamed.key.reset();
    // Title and key now differ while the id is still "inbox", and the two must compare equal. Code
    // that needs to notice a changed title cannot rely on this comparison.
    QCOMPARE(renamed, *VaskelSurfaces::surface(u"inbox"_s));
    QVERIFY(!(renamed == *VaskelSurfaces::surface(u"skills"_s)));
}

void VaskelSurfaceTest::railGroupsKeepCatalogueOrder_data()
{
    QTest::addColumn<QStringList>("group");
    QTest::addColumn<QStringList>("expected");

    // The groups are computed while the table is filled, so the test itself only compares two
    // lists of ids.
    QTest::newRow("work group") << idsOf(VaskelSurfaces::workSurfaces())
                                << QStringList({u"terminal-viewer"_s, u"crew-control"_s,
                                                u"account-board"_s, u"inbox"_s,
                                                u"ai-engine-hub"_s});
    QTest::newRow("this machine without local servers")
        << idsOf(VaskelSurfaces::thisMacSurfaces(false))
        << QStringList({u"setup-status"_s, u"devices"_s});
    // Setup status is part of this group although it lies in another section. The flag appends
    // local servers after devices, which matches their order in the full list.
    QTest::newRow("this machine with local servers third")
        << idsOf(VaskelSurfaces::thisMacSurfaces(true))
        << QStringList({u"setup-status"_s, u"devices"_s, u"local-servers"_s});
}

void VaskelSurfaceTest::railGroupsKeepCatalogueOrder()
{
    QFETCH(QStringList, group);
    QFETCH(QStringList, expected);
    QCOMPARE(group, expected);
}

void VaskelSurfaceTest::shortcutLabelsAreThePlatformText_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("label"); // empty: no label

    QTest::newRow("terminal") << u"terminal-viewer"_s << u"Ctrl+Shift+1"_s;
    QTest::newRow("inbox") << u"inbox"_s << u"Ctrl+Shift+4"_s;
    QTest::newRow("settings") << u"settings"_s << u"Ctrl+,"_s;
    // These six surfaces have no shortcut; the null string in the label column stands for an
    // absent label.
    for (const char *id :
         {"ai-engine-hub", "setup-status", "devices", "local-servers", "activity", "skills"})
        QTest::newRow(id) << QString::fromLatin1(id) << QString();
}

void VaskelSurfaceTest::shortcutLabelsAreThePlatformText()
{
    QFETCH(QString, id);
    QFETCH(QString, label);
    const std::optional<QString> shown = VaskelSurfaces::surface(id)->shortcutLabel();
    // A surface without a shortcut must give no label at all, not an empty one, so presence is
    // checked before the text.
    QCOMPARE(shown.has_value(), !label.isEmpty());
    if (shown)
        QCOMPARE(*shown, label);
}

QTEST_GUILESS_MAIN(VaskelSurfaceTest)

#include "VaskelSurfaceTest.moc"
