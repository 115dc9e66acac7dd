/*
 * Fills a single window with the glass widgets in their variants and states, then checks how that
 * window reacts to the glass preference, the wallpaper, reduced transparency and the blur radius.
 * A test sets the shared preferences first, calls buildGallery, and then settle, which shows the
 * window and brings the hovered and pressed buttons into their states; only then does it read
 * pixels, flags or render counts. The preferences, the wallpaper and the blur cache are
 * process-wide, so init() resets the first two before each run. Pictures are saved for people to
 * look at and are never compared with stored references.
 */
#include "GlassChrome/ChromeSurfaces.h"
#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/DesktopCardSurface.h"
#include "GlassChrome/DesktopFailureHelpCard.h"
#include "GlassChrome/DesktopPageSurface.h"
#include "GlassChrome/GlassButton.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassFormControls.h"
#include "GlassChrome/GlassObservation.h"
#include "GlassChrome/PageReadingColumn.h"
#include "GlassChrome/StableSteamGlass.h"
#include "GlassChrome/StatusBanner.h"
#include "GlassChrome/VaskelToast.h"
#include "SharedUI/GlassControlPalette.h"
#include "Terminal/MacTerminalWallpaperBackdrop.h"
#include "Terminal/MacTerminalWallpaperSettings.h"

#include <BrivaneUI/AgentActivityState.h>
#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopSurfaceRole.h>
#include <BrivaneUI/ProviderIconAsset.h>

#include <QDir>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QRadialGradient>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using Env = GlassEnvironment::Key;
using Kind = GlassButton::Kind;

namespace {

// Saving is opt-in: with VASKEL_TEST_ARTIFACTS unset or empty the function returns before
// rendering, so no check may depend on a file from here. For the name "dark-glass" the result is
// glass-gallery-dark-glass.png in that folder, which is created along with its parents.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"glass-gallery-"_s + name + u".png"_s));
}

/// A bright, busy picture, so blur, dimming and tints show.
QImage wallpaperFixture()
{
    // QImage leaves its pixels uninitialised, so the sky gradient must cover the whole rectangle
    // before anything else is drawn. The content depends on no outside state, so repeated calls
    // draw the same picture.
    QImage image(640, 400, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 640, 400);
    sky.setColorAt(0, QColor(0xF2, 0x9E, 0x4C));
    sky.setColorAt(0.5, QColor(0xD9, 0x4F, 0x8A));
    sky.setColorAt(1, QColor(0x3B, 0x6E, 0xD8));
    painter.fillRect(image.rect(), sky);
    // Twelve spots run from x = 50 to x = 633, while y cycles through 80, 160, 240 and 320. Hue
    // advances 30 degrees a step, so the last spot (i = 11) has hue 330. Filling the full
    // rectangle is harmless, because beyond its radius of 60 a spot continues its transparent end
    // colour.
    for (int i = 0; i < 12; ++i) {
        QRadialGradient spot(QPointF(50 + i * 53, 80 + (i % 4) * 80), 60);
        spot.setColorAt(0, QColor::fromHsv((i * 30) % 360, 200, 255, 220));
        spot.setColorAt(1, Qt::transparent);
        painter.fillRect(image.rect(), spot);
    }
    painter.setPen(QPen(Qt::white, 3));
    // Slanted hard-edged lines, each leaning 120 pixels to the right over the full height; those
    // starting near the right edge are clipped.
    for (int x = 0; x < 640; x += 40)
        painter.drawLine(x, 0, x + 120, 400);
    return image;
}

// Returns a label without a parent; adding it to the page's grid gives it one, and with that an
// owner.
QLabel *heading(const QString &text)
{
    auto *label = new QLabel(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Handles to a built gallery. Only root owns anything: the other pointers refer to widgets inside
// its tree and dangle once root is gone. Returning the struct by value moves the unique_ptr but
// not the window, so the pointers stay valid.
struct Gallery
{
    std::unique_ptr<GlassWindowRoot> root;
    DesktopPageSurface *page = nullptr;
    /// Every widget whose look follows the glass switch.
    QList<QWidget *> glassWidgets;
    // Buttons only collected while building; settle() later sends them an enter event, once the
    // window is exposed.
    QList<GlassButton *> hovered;
    // Likewise put down by settle(), not during construction.
    QList<GlassButton *> pressed;
};

// Fills one grid row with surface variants. Widgets in the local line layout have no parent until
// addLayout at the end attaches it to the page's grid, which reparents them.
void addSurfaces(QGridLayout *grid, int row, Gallery &g, bool dark)
{
    grid->addWidget(heading(u"Surfaces"_s), row, 0);
    auto *line = new QHBoxLayout;
    using Role = DesktopCardSurface::Role;
    const std::pair<QString, Role> roles[] = {{u"content"_s, Role::content},
                                              {u"reading"_s, Role::reading},
                                              {u"solid"_s, Role::solid}};
    for (const auto &[name, role] : roles) {
        auto *card = new DesktopCardSurface(role);
        (new QVBoxLayout(card))->addWidget(new QLabel(name + u" card"_s));
        card->setMinimumSize(120, 60);
        line->addWidget(card);
        // The flip test demands a visible change from each listed widget, so the solid card is
        // shown but not listed.
        if (role != Role::solid)
            g.glassWidgets.append(card);
    }
    auto *selected = new DesktopCardSurface(Role::content);
    selected->setSelected(true);
    (new QVBoxLayout(selected))->addWidget(new QLabel(u"selected"_s));
    line->addWidget(selected);
    auto *team = new DesktopCardSurface(Role::content);
    team->setTeamGlass(true);
    (new QVBoxLayout(team))->addWidget(new QLabel(u"team glass"_s));
    line->addWidget(team);
    // A card inside a container shows how two layered surfaces combine; only the outer one is
    // tracked, and its grab includes the nested card.
    auto *container = new DesktopContainerSurface(
        12, false, BrivaneUI::desktopSurface(BrivaneUI::DesktopSurfaceRole::card, false));
    auto *inside = new QVBoxLayout(container);
    inside->addWidget(new QLabel(u"container"_s));
    auto *nested = new DesktopCardSurface(Role::content);
    (new QVBoxLayout(nested))->addWidget(new QLabel(u"nested card"_s));
    inside->addWidget(nested);
    line->addWidget(container);
    auto *stable = new StableSteamGlass(
        BrivaneUI::desktopSurface(BrivaneUI::DesktopSurfaceRole::card, dark), 0.88, 12);
    (new QVBoxLayout(stable))->addWidget(new QLabel(u"stable glass"_s));
    line->addWidget(stable);
    auto *onWallpaper = new StableSteamGlassOnWallpaper(12, 0.5);
    (new QVBoxLayout(onWallpaper))->addWidget(new QLabel(u"on wallpaper"_s));
    line->addWidget(onWallpaper);
    // List order gives the number in the flip test's failure message. This row adds content (0),
    // reading (1), team (2), container (3) and stable (4); the selected and on-wallpaper cards are
    // left out.
    g.glassWidgets << team << container << stable;
    grid->addLayout(line, row, 1);
}

// Lays out a table of states by kinds: column 0 names the state, columns 1 to 6 hold the kinds.
// The row index s is the state, and the same s also drives the predicted colours below, so the
// order of the states list must match the tests on s.
void addButtons(QGridLayout *grid, int row, Gallery &g, bool dark)
{
    grid->addWidget(heading(u"Buttons"_s), row, 0);
    auto *rows = new QGridLayout;
    const std::pair<QString, Kind> kinds[] = {
        {u"Prominent"_s, Kind::prominent}, {u"Selected"_s, Kind::selected},
        {u"Quiet"_s, Kind::quiet}, {u"Outline"_s, Kind::outline},
        {u"Destructive"_s, Kind::destructiveOutline}, {u"Delete"_s, Kind::destructiveProminent}};
    const QStringList states{u"normal"_s, u"hovered"_s, u"pressed"_s, u"disabled"_s};
    for (int s = 0; s < states.size(); ++s) {
        rows->addWidget(new QLabel(states[s]), s, 0);
        // The bound 6 must equal the number of entries in kinds, since k indexes that array
        // directly.
        for (int k = 0; k < 6; ++k) {
            auto *button = new GlassButton(kinds[k].first, {kinds[k].second, false, std::nullopt,
                                                            false, false, k % 2 == 0});
            rows->addWidget(button, s, k + 1);
            if (s == 1)
                g.hovered.append(button);
            if (s == 2)
                g.pressed.append(button);
            if (s == 3)
                button->setEnabled(false);
            // Only the states whose colours glass changes (quiet at rest, disabled prominent…).
            const auto look = [&](bool glass) {
                return GlassButton::colors(kinds[k].second, s != 3, s == 1, s == 2, glass, dark);
            };
            // Predicts the colours with glass on and off for this kind and state, and tracks the
            // button only if they differ. Listing one whose colours stay the same would make the
            // flip test expect a change that need not come.
            if (look(true) != look(false))
                g.glassWidgets.append(button);
        }
    }
    auto *link = new GlassLinkButton(u"Open the guide"_s);
    // Column 7 is the first one free, as the kinds end at k + 1 = 6.
    rows->addWidget(link, 0, 7);
    grid->addLayout(rows, row, 1);
}

// Shows the form controls in one line with a divider below it. For composite controls a single
// inner part is tracked instead of the whole widget, so the flip test looks at that part alone.
void addFormControls(QGridLayout *grid, int row, Gallery &g)
{
    grid->addWidget(heading(u"Form controls"_s), row, 0);
    auto *line = new QHBoxLayout;
    auto *segments = new GlassSegmentedControl({u"Light"_s, u"Dark"_s, u"System"_s}, u"Dark"_s,
                                               [](const QString &o) { return o; });
    segments->setMinimumWidth(220);
    line->addWidget(segments);
    auto *stepper = new GlassStepper(12, 2, 100, 1);
    stepper->setCaption(u"Window cap: 12"_s);
    line->addWidget(stepper);
    auto *picker = new GlassMenuPicker({u"Per-Team Windows"_s, u"Command Room"_s},
                                       u"Per-Team Windows"_s, [](const QString &o) { return o; },
                                       false);
    line->addWidget(picker);
    // The pill and the chip get identical margins, so the two pictures differ through the backing
    // kind and the label, not through padding.
    auto *pill = new GlassBacking(GlassBacking::Kind::pill);
    auto *pillRow = new QHBoxLayout(pill);
    pillRow->setContentsMargins(10, 3, 10, 3);
    pillRow->addWidget(new QLabel(u"pill"_s));
    line->addWidget(pill);
    auto *chip = new GlassBacking(GlassBacking::Kind::chip);
    auto *chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(10, 3, 10, 3);
    chipRow->addWidget(new QLabel(u"chip"_s));
    line->addWidget(chip);
    auto *column = new QVBoxLayout;
    column->addLayout(line);
    column->addWidget(new GlassHairlineDivider);
    grid->addLayout(column, row, 1);
    // Segment 0 is "Light", while "Dark" is the value handed to the control. value(0) yields a
    // default entry instead of asserting when the list is empty, but the flip test dereferences
    // what is listed here, so the control must have a segment.
    g.glassWidgets << segments->segments().value(0) << stepper->increaseButton() << picker << pill
                   << chip;
}

// Banners ranging from plain text to several buttons, there for the screenshots. The Gallery
// parameter is unnamed because no banner is tracked, so the flip test makes no demand on them.
void addBanners(QGridLayout *grid, int row, Gallery &)
{
    grid->addWidget(heading(u"Banners"_s), row, 0);
    auto *column = new QVBoxLayout;
    // The buttons need something to call, but no test clicks them.
    const auto noop = [] {};
    column->addWidget(new StatusBanner({StatusBanner::Tone::info, u"info.circle"_s,
                                        u"A hint without buttons."_s}));
    column->addWidget(new StatusBanner({StatusBanner::Tone::error, u"wifi.exclamationmark"_s,
                                        u"The connection to the relay was lost."_s, u"Retry"_s,
                                        noop}));
    // Content is filled by position, here and in the other banners, so reordering its fields would
    // silently pair labels and callbacks differently.
    StatusBanner::Content warning{StatusBanner::Tone::warning, u"exclamationmark.triangle"_s,
                                  u"Setup is not finished: the coding agent tool is missing on this "
                                  u"machine, so new agents cannot start until it is installed. "
                                  u"Install it, then check again."_s,
                                  u"Install"_s, noop, u"Details"_s, noop, noop, true};
    column->addWidget(new StatusBanner(warning));
    StatusBanner::Content two{StatusBanner::Tone::info, u"info.circle"_s, u"Two buttons."_s,
                              u"Open"_s, noop, u"Later"_s, noop};
    column->addWidget(new StatusBanner(two));
    grid->addLayout(column, row, 1);
}

// Puts a toast of each listed kind beside three help cards for the same failure code. The cards
// vary in the boolean after the code and in width.
void addToastsAndCards(QGridLayout *grid, int row, Gallery &g)
{
    grid->addWidget(heading(u"Toasts, help"_s), row, 0);
    auto *line = new QHBoxLayout;
    auto *toasts = new QVBoxLayout;
    using TK = VaskelToastMessage::Kind;
    auto *success = new VaskelToast({QUuid::createUuid(), u"Copied to the clipboard"_s, TK::success});
    auto *info = new VaskelToast({QUuid::createUuid(), u"Reconnecting…"_s, TK::info});
    auto *error = new VaskelToast({QUuid::createUuid(), u"Could not remove the team"_s, TK::error,
                                   u"Retry"_s, [] {}});
    for (auto *toast : {success, info, error}) {
        // Left alignment keeps a toast at its preferred width instead of stretching it across the
        // column; the stretch added after the loop pushes the toasts to the top.
        toasts->addWidget(toast, 0, Qt::AlignLeft);
        g.glassWidgets.append(toast);
    }
    toasts->addStretch(1);
    line->addLayout(toasts);
    // The macro has to expand to a string literal, because the compiler joins it with the file
    // name. The build must define it, or this does not compile.
    const QString catalogue = QStringLiteral(VASKEL_BRIVANEUI_TEST_DATA "/failure-help.json");
    using BrivaneUI::FailureHelpCode;
    auto *english = new DesktopFailureHelpCard(FailureHelpCode::daemonUnreachable, false, [] {},
                                               nullptr, catalogue);
    auto *chinese = new DesktopFailureHelpCard(FailureHelpCode::daemonUnreachable, true, [] {},
                                               nullptr, catalogue);
    auto *narrow = new DesktopFailureHelpCard(FailureHelpCode::daemonUnreachable, false, [] {},
                                              nullptr, catalogue);
    english->setMinimumWidth(330);
    chinese->setMinimumWidth(300);
    // A fixed width of 230 forces the text into less room than the 330 and 300 minimums of the
    // other two. This card is for the screenshot only and is not tracked.
    narrow->setFixedWidth(230);
    line->addWidget(english, 0, Qt::AlignTop);
    line->addWidget(chinese, 0, Qt::AlignTop);
    line->addWidget(narrow, 0, Qt::AlignTop);
    g.glassWidgets << english << chinese;
    grid->addLayout(line, row, 1);
}

// Fills the last row with a width-limited column, proportional bars, an activity ring and badges.
// Nothing here joins the tracked widgets, hence the unnamed Gallery parameter.
void addColumnAndBadges(QGridLayout *grid, int row, Gallery &)
{
    grid->addWidget(heading(u"Column, bars, rings"_s), row, 0);
    auto *line = new QHBoxLayout;
    auto *text = new QLabel(u"A reading column keeps this text at most 260 points wide inside a "
                            u"wider row, pinned to the top."_s);
    text->setWordWrap(true);
    auto *column = new PageReadingColumn(text, 260);
    column->setMinimumHeight(60);
    // Only the column has a stretch factor, so it takes the spare width and its row becomes wider
    // than the 260 limit it is meant to show.
    line->addWidget(column, 1);
    auto *bars = new QVBoxLayout;
    // On a track 160 wide, 0.25 stands for 40 and 0.6 for 96, while 1.7 would ask for 272 and so
    // exercises a fraction above a full bar.
    for (double fraction : {0.25, 0.6, 1.7}) {
        auto *track = new QWidget;
        track->setFixedSize(160, 6);
        // A plain child widget does not paint its palette's Window colour by itself; without
        // auto-fill the track, and likewise the bar, would be invisible.
        track->setAutoFillBackground(true);
        QPalette trackPalette = track->palette();
        trackPalette.setColor(QPalette::Window, QColor(0xC6, 0xCD, 0xDD));
        track->setPalette(trackPalette);
        auto *layout = new ProportionalBarLayout(fraction, track);
        auto *bar = new QWidget;
        bar->setAutoFillBackground(true);
        QPalette barPalette = bar->palette();
        barPalette.setColor(QPalette::Window, BrivaneUI::DesignTokens::Palette::accent.light);
        bar->setPalette(barPalette);
        // The layout receives two items, an empty widget first and the coloured bar second.
        layout->addWidget(new QWidget);
        layout->addWidget(bar);
        bars->addWidget(track);
    }
    line->addLayout(bars);
    using BrivaneUI::AgentActivityState;
    line->addWidget(new BrivaneUI::ProjectAgentActivityRing(AgentActivityState::working,
                                                            QColor(46, 139, 87), 14, true, {}));
    for (const QString &kind : {u"Claude Code"_s, u"Codex"_s}) {
        auto *label = new QLabel(kind);
        line->addWidget(new BrivaneUI::AgentBadgeCapsule(QColor(0x5B, 0x6C, 0xCC), 6,
                                                         BrivaneUI::AgentBadgeCapsule::Height::fixed(18),
                                                         0.12, 0.35, false, label));
    }
    grid->addLayout(line, row, 1);
}

// Builds the whole window but does not show it. Set the glass preference and the wallpaper before
// calling when the test needs them from the start, since the wallpaper flag is read once here and
// passed to the header bands. The dark flag goes on the root before any child exists.
Gallery buildGallery(bool dark)
{
    Gallery g;
    g.root = std::make_unique<GlassWindowRoot>(u"glass-gallery"_s);
    GlassEnvironment::set(g.root.get(), Env::dark, dark);
    auto *rootLayout = new QVBoxLayout(g.root.get());
    rootLayout->setContentsMargins(0, 0, 0, 0);
    rootLayout->setSpacing(0);
    // The window's chrome straight on the root: a header band over a rail and the page.
    const bool onWallpaper = GlassEnvironment::flag(g.root.get(), Env::wallpaperActive);
    auto *band = new SteamHeaderBand(onWallpaper, true, SteamHeaderBandFill::chrome);
    band->setFixedHeight(34);
    auto *bandRow = new QHBoxLayout(band);
    bandRow->setContentsMargins(12, 0, 12, 0);
    bandRow->addWidget(new QLabel(u"Header band (chrome, edge highlight)"_s));
    bandRow->addStretch(1);
    auto *sidebarBand = new SteamHeaderBand(onWallpaper, false, SteamHeaderBandFill::sidebar);
    (new QHBoxLayout(sidebarBand))->addWidget(new QLabel(u"sidebar band"_s));
    bandRow->addWidget(sidebarBand);
    rootLayout->addWidget(band);
    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    auto *rail = new RailChromeSurface;
    rail->setFixedWidth(150);
    auto *railColumn = new QVBoxLayout(rail);
    railColumn->addWidget(new QLabel(u"Rail chrome"_s));
    using LightRole = WallpaperSurfaceTokens::LightSurfaceRole;
    const QColor window = BrivaneUI::desktopSurface(BrivaneUI::DesktopSurfaceRole::window, dark);
    const std::pair<QString, LightRole> roles[] = {{u"page"_s, LightRole::page},
                                                   {u"sidebar chrome"_s, LightRole::sidebarChrome},
                                                   {u"sidebar band"_s, LightRole::sidebarBand}};
    for (const auto &[name, role] : roles) {
        auto *adaptive = new WallpaperAdaptiveSurface({window, 0.6, 10, true, role, 0.5});
        adaptive->setMinimumHeight(48);
        (new QVBoxLayout(adaptive))->addWidget(new QLabel(name));
        railColumn->addWidget(adaptive);
    }
    railColumn->addStretch(1);
    body->addWidget(rail);
    g.page = new DesktopPageSurface(false);
    body->addWidget(g.page, 1);
    rootLayout->addLayout(body, 1);
    auto *grid = new QGridLayout(g.page);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setVerticalSpacing(14);
    // The content column takes the extra width, so the headings in column 0 stay narrow.
    grid->setColumnStretch(1, 1);
    addSurfaces(grid, 0, g, dark);
    addButtons(grid, 1, g, dark);
    addFormControls(grid, 2, g);
    addBanners(grid, 3, g);
    addToastsAndCards(grid, 4, g);
    addColumnAndBadges(grid, 5, g);
    // The page comes last in the list, after the widgets it contains.
    g.glassWidgets.append(g.page);
    QPalette palette = g.root->palette();
    const QColor ink = GlassControlPalette::primaryInk().resolved(dark);
    palette.setColor(QPalette::WindowText, ink);
    palette.setColor(QPalette::Text, ink);
    // Children inherit the ink colours from the root's palette. The bars keep their own
    // backgrounds, because they set the Window role explicitly and this palette changes only the
    // two text roles.
    g.root->setPalette(palette);
    g.root->resize(1470, 1040);
    return g;
}

// Shows the window and brings it to a stable state, returning false if it is not exposed or the
// hover colours do not arrive in time. It returns a bool because QVERIFY inside a helper would
// leave only the helper, not the test. Taking pictures earlier could catch a button in mid-fade,
// and the fade alone would then count as a change.
bool settle(Gallery &g)
{
    g.root->show();
    if (!QTest::qWaitForWindowExposed(g.root.get()))
        return false;
    for (GlassButton *button : g.hovered) {
        // The enter event is sent directly, so the result does not depend on where the real
        // pointer is. sendEvent delivers before returning, which lets the event live on the stack.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(button, &enter);
    }
    // setDown gives the pressed look without emitting clicked.
    for (GlassButton *button : g.pressed)
        button->setDown(true);
    // Hover eases in over 0.18 s; wait until every hovered button shows its state's colours.
    return QTest::qWaitFor([&] {
        for (GlassButton *button : g.hovered) {
            const auto target = GlassButton::colors(button->glassStyle().kind, true, true, false,
                                                    GlassObservation::rendersGlass(button),
                                                    GlassEnvironment::flag(button, Env::dark));
            if (button->shownColors() != target)
                return false;
        }
        return true;
    }, 2000);
}

// Renders the widget with its children. The common RGB32 format makes two snapshots comparable,
// since QImage equality also looks at the format, and it leaves alpha out of the comparison.
QImage snapshot(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Qt Test pairs each function with its _data partner by name and calls init() before every data
// row, not just once per function.
class GlassGalleryTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void everyState_data();
    void everyState();
    void flippingGlassRestylesEveryWidget_data();
    void flippingGlassRestylesEveryWidget();
    void wallpaperIsBlurredByTheStoredRadius();
};

// Baseline for each run: glass off, no radius and no wallpaper. Without it, the radius of 250 and
// the picture set by the wallpaper test could leak into whatever runs next. The flip test relies
// on glass being off here.
void GlassGalleryTest::init()
{
    auto &preferences = DesignPreferences::shared();
    preferences.setValue(DesignPreferences::kGlassEnabledKey, false);
    preferences.setValue(DesignPreferences::kBlurRadiusKey, QVariant());
    MacTerminalWallpaperSettings::shared().setImage({});
}

// Five situations for each appearance, ten rows in all. Values are streamed in column order: dark,
// glass, wallpaper, reduceTransparency. The row name doubles as the screenshot name, so it should
// stay unique and usable in a file name.
void GlassGalleryTest::everyState_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("glass");
    QTest::addColumn<bool>("wallpaper");
    QTest::addColumn<bool>("reduceTransparency");

    for (bool dark : {false, true}) {
        const QString appearance = dark ? u"dark"_s : u"light"_s;
        QTest::addRow("%s-solid", qPrintable(appearance)) << dark << false << false << false;
        QTest::addRow("%s-glass", qPrintable(appearance)) << dark << true << false << false;
        QTest::addRow("%s-wallpaper", qPrintable(appearance)) << dark << true << true << false;
        QTest::addRow("%s-wallpaper-glass-off", qPrintable(appearance)) << dark << false << true << false;
        QTest::addRow("%s-reduce-transparency", qPrintable(appearance)) << dark << true << true << true;
    }
}

// Builds the gallery for one data row and checks which page background results and whether the
// root still carries a wallpaper image.
void GlassGalleryTest::everyState()
{
    QFETCH(bool, dark);
    QFETCH(bool, glass);
    QFETCH(bool, wallpaper);
    QFETCH(bool, reduceTransparency);

    // Preference and picture come before buildGallery, which reads the root's wallpaper flag
    // during construction.
    DesignPreferences::shared().setValue(DesignPreferences::kGlassEnabledKey, glass);
    if (wallpaper)
        MacTerminalWallpaperSettings::shared().setImage(wallpaperFixture());
    Gallery g = buildGallery(dark);
    g.page->setWallpaperActive(GlassEnvironment::flag(g.root.get(), Env::wallpaperActive));
    GlassEnvironment::set(g.root.get(), Env::reduceTransparency, reduceTransparency);
    QVERIFY(settle(g));

    using PK = GlassSurfaceRules::PageBackground::Kind;
    // Order matters: opaque wins over the rest, so "light-reduce-transparency" expects opaque
    // although glass and wallpaper are both on. With glass alone, dark expects tinted and light
    // expects gradient; with a wallpaper, both expect frost.
    const PK expected = !glass || reduceTransparency ? PK::opaque
                        : wallpaper                  ? PK::frost
                        : dark                       ? PK::tinted
                                                     : PK::gradient;
    QCOMPARE(g.page->background().kind, expected);
    // Glass off removes the wallpaper from the window at once.
    QCOMPARE(GlassEnvironment::image(g.root.get()).isNull(), !(glass && wallpaper));
    saveShot(g.root.get(), QString::fromLatin1(QTest::currentDataTag()));
}

void GlassGalleryTest::flippingGlassRestylesEveryWidget_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// Photographs the tracked widgets with glass off, switches the preference on while the window
// stays open, and requires every one of them to look different afterwards.
void GlassGalleryTest::flippingGlassRestylesEveryWidget()
{
    QFETCH(bool, dark);
    Gallery g = buildGallery(dark);
    QVERIFY(settle(g));
    // Runs parallel to glassWidgets by index, so that list must not change between the two loops.
    // All pictures are taken before the switch, as the preference is shared by every widget.
    QList<QImage> before;
    for (QWidget *widget : g.glassWidgets)
        before.append(snapshot(widget));

    // The same windows, not reopened: the observed preference restyles them.
    DesignPreferences::shared().setValue(DesignPreferences::kGlassEnabledKey, true);
    // Lets queued updates reach the widgets before they are photographed again.
    QCoreApplication::processEvents();
    for (qsizetype i = 0; i < g.glassWidgets.size(); ++i) {
        QWidget *widget = g.glassWidgets[i];
        // On failure the message gives the class and list index, which matters because many
        // entries share a class; "#3", for example, is the container surface.
        QVERIFY2(snapshot(widget) != before[i],
                 qPrintable(QString::fromLatin1(widget->metaObject()->className()) + u" #"_s
                            + QString::number(i)));
    }
    saveShot(g.root.get(), dark ? u"flipped-dark"_s : u"flipped-light"_s);
}

// Counts blur renders to show that resizing adds none and that changing the radius adds exactly
// one.
void GlassGalleryTest::wallpaperIsBlurredByTheStoredRadius()
{
    DesignPreferences::shared().setValue(DesignPreferences::kGlassEnabledKey, true);
    MacTerminalWallpaperSettings::shared().setImage(wallpaperFixture());
    auto &cache = MacTerminalWallpaperBlurCache::shared();
    // Emptied before the window exists, so a rendition cached by an earlier test cannot stand in
    // for this one's first render.
    cache.clear();
    Gallery g = buildGallery(false);
    g.page->setWallpaperActive(true);
    QVERIFY(settle(g));
    // The first display may take one or more renders, so the later checks compare with this number
    // instead of a fixed count.
    const int renders = cache.renderCount();
    QVERIFY(renders >= 1);
    g.root->resize(1100, 900); // a resize reuses the blurred picture
    // Lets the resize and its layout take effect first; repaint then draws synchronously, so the
    // counter can be read on the next line.
    QCoreApplication::processEvents();
    g.root->repaint();
    QCOMPARE(cache.renderCount(), renders);

    DesignPreferences::shared().setValue(DesignPreferences::kBlurRadiusKey, 250.0);
    g.root->repaint();
    QCOMPARE(cache.renderCount(), renders + 1); // a new radius, one new rendition (at 100)
    // Asked for only after the counter was compared, so a render caused by this call could not
    // disturb that check.
    const QImage at100 = cache.blurred(wallpaperFixture(), 100, g.root->devicePixelRatioF());
    QVERIFY(!at100.isNull());
    saveShot(g.root.get(), u"wallpaper-blur-250"_s);
}

// Supplies main() with the application object that widgets need. The moc include that follows is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(GlassGalleryTest)

#include "GlassGalleryTest.moc"
