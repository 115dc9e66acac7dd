/*
 * Tests the asset name lookup, the status opacities, the activity ring, the badge capsule and the
 * failure help catalogue. Slots ending in _data fill a table, and Qt Test runs the slot of the
 * same name once per row. Widgets are examined through sizes, palettes and attributes, and by
 * reading pixels from a grab, so a QApplication is needed, which QTEST_MAIN provides. The slots
 * share no state.
 */
#include <BrivaneUI/AgentActivityState.h>
#include <BrivaneUI/FailureHelp.h>
#include <BrivaneUI/ProviderIconAsset.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace BrivaneUI;

class AgentBadgesTest : public QObject
{
    Q_OBJECT

private slots:
    void providerIconNames_data();
    void providerIconNames();
    void opacities();
    void ringShowsOnlyWhileWorking_data();
    void ringShowsOnlyWhileWorking();
    void ringTakesNoClicks();
    void badgeHeights();
    void badgeCompression();
    void failureHelpLookup();
};

void AgentBadgesTest::providerIconNames_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("asset");

    // Trimming and lowering give "claude code"; the blank inside is kept.
    QTest::newRow("padded with a blank and a newline") << u" Claude Code\n"_s
                                                       << u"ic_provider_claude"_s;
    QTest::newRow("capitals") << u"CODEX"_s << u"ic_provider_codex"_s;
    QTest::newRow("second spelling") << u"qoder cli"_s << u"ic_provider_qodercli"_s;
    QTest::newRow("manager label") << u"claude code manager"_s << u"ic_provider_claude"_s;
    // This tool has a tint in the icon view's table but no entry in the asset table, so it gets
    // the general asset.
    QTest::newRow("unknown tool") << u"gemini"_s << u"ic_provider_agent"_s;
    QTest::newRow("shell") << u"shell"_s << u"ic_provider_agent"_s;
    // Comparison is exact: a different separator, or further text after a known label as in the
    // next row, finds no match.
    QTest::newRow("hyphen is no match") << u"claude-code"_s << u"ic_provider_agent"_s;
    QTest::newRow("no prefix matching") << u"pi agent 2"_s << u"ic_provider_agent"_s;
    QTest::newRow("empty") << QString() << u"ic_provider_agent"_s;
}

void AgentBadgesTest::providerIconNames()
{
    QFETCH(QString, input);
    QFETCH(QString, asset);
    QCOMPARE(ProviderIconAsset::name(input), asset);
}

void AgentBadgesTest::opacities()
{
    // Idle and unknown are dimmed alike and exited more; the other three states stay fully opaque.
    QCOMPARE(statusOpacity(AgentActivityState::working), 1.0);
    QCOMPARE(statusOpacity(AgentActivityState::idle), 0.55);
    QCOMPARE(statusOpacity(AgentActivityState::blocked), 1.0);
    QCOMPARE(statusOpacity(AgentActivityState::unavailable), 1.0);
    QCOMPARE(statusOpacity(AgentActivityState::exited), 0.28);
    QCOMPARE(statusOpacity(AgentActivityState::unknown), 0.55);
}

void AgentBadgesTest::ringShowsOnlyWhileWorking_data()
{
    // An override beats the system setting, which counts when the override is empty. While
    // working, a row expects either the still circle (motion reduced) or the arc; the idle and
    // exited rows expect neither.
    QTest::addColumn<AgentActivityState>("state");
    QTest::addColumn<std::optional<bool>>("override");
    QTest::addColumn<bool>("systemReduces");
    QTest::addColumn<bool>("still");
    QTest::addColumn<bool>("arc");

    using S = AgentActivityState;
    QTest::newRow("idle draws nothing") << S::idle << std::optional<bool>(true) << true << false
                                        << false;
    QTest::newRow("exited draws nothing") << S::exited << std::optional<bool>() << false << false
                                          << false;
    QTest::newRow("override on beats the system") << S::working << std::optional<bool>(true)
                                                  << false << true << false;
    QTest::newRow("override off beats the system") << S::working << std::optional<bool>(false)
                                                   << true << false << true;
    QTest::newRow("follows the system: reduced") << S::working << std::optional<bool>() << true
                                                 << true << false;
    QTest::newRow("follows the system: motion") << S::working << std::optional<bool>() << false
                                                << false << true;
}

void AgentBadgesTest::ringShowsOnlyWhileWorking()
{
    QFETCH(AgentActivityState, state);
    QFETCH(std::optional<bool>, override);
    QFETCH(bool, systemReduces);
    QFETCH(bool, still);
    QFETCH(bool, arc);

    int built = 0;
    // The factory's widget draws nothing, so painted pixels in the grab can come from the ring
    // alone.
    ProjectAgentActivityRing ring(state, Qt::green, 14, override, [&](QWidget *parent) {
        ++built;
        return new QWidget(parent);
    });
    ring.setSystemReduceMotion(systemReduces);
    QCOMPARE(ring.showsStillCircle(), still);
    QCOMPARE(ring.arc() != nullptr, arc);
    QCOMPARE(ring.size(), QSize(14, 14));
    const QImage image = ring.grab().toImage();
    // The middle row crosses a circle at its left and right edges, so a still circle must leave
    // some pixel there with alpha. In the other rows it has to stay clear.
    bool painted = false;
    for (int x = 0; x < image.width(); ++x)
        painted = painted || qAlpha(image.pixel(x, image.height() / 2)) > 0;
    QCOMPARE(painted, still);
}

void AgentBadgesTest::ringTakesNoClicks()
{
    ProjectAgentActivityRing ring(AgentActivityState::working, Qt::green, 14, false,
                                  [](QWidget *parent) { return new QWidget(parent); });
    QVERIFY(ring.testAttribute(Qt::WA_TransparentForMouseEvents));
    // The factory does not set this attribute, so the ring has to pass it on to the arc.
    QVERIFY(ring.arc()->testAttribute(Qt::WA_TransparentForMouseEvents));
    ring.setSystemReduceMotion(true); // the override still wins
    QVERIFY(ring.arc());
}

void AgentBadgesTest::badgeHeights()
{
    // Created without a parent because the capsule adopts it and deletes it on leaving the scope.
    auto *fixedText = new QLabel(u"Codex"_s);
    AgentBadgeCapsule fixed(Qt::red, 6, AgentBadgeCapsule::Height::fixed(16), 0.12, 0.4, false,
                            fixedText);
    fixed.adjustSize();
    QCOMPARE(fixed.height(), 16);
    QCOMPARE(fixedText->palette().color(QPalette::WindowText), QColor(Qt::red));

    auto *paddedText = new QLabel(u"Codex"_s);
    AgentBadgeCapsule padded(Qt::red, 6, AgentBadgeCapsule::Height::padded(2), 0.12, 0.4, false,
                             paddedText);
    padded.adjustSize();
    // The 4 is the padding of 2 above plus 2 below.
    QCOMPARE(padded.height(), paddedText->sizeHint().height() + 4);
    QVERIFY(paddedText->palette().color(QPalette::WindowText) != QColor(Qt::red));
}

void AgentBadgesTest::badgeCompression()
{
    QWidget container;
    auto *row = new QHBoxLayout(&container);
    row->setContentsMargins(0, 0, 0, 0);
    auto *kept = new AgentBadgeCapsule(Qt::blue, 6, AgentBadgeCapsule::Height::padded(2), 0, 1,
                                       false, new QLabel(u"Claude Code"_s));
    auto *shrunk = new AgentBadgeCapsule(Qt::blue, 6, AgentBadgeCapsule::Height::padded(2), 0, 1,
                                         true, new QLabel(u"Claude Code"_s));
    row->addWidget(kept);
    row->addWidget(shrunk);
    // With 20 beyond the first badge's full width, the two cannot both have their hint: the fixed
    // one keeps its width and the compressible one takes what remains.
    container.resize(kept->sizeHint().width() + 20, 40);
    container.show();
    // The layout has given out the widths once the container is on screen; reading them before it
    // is shown could give stale sizes.
    QVERIFY(QTest::qWaitForWindowExposed(&container));
    QCOMPARE(kept->width(), kept->sizeHint().width());
    QVERIFY(shrunk->width() < shrunk->sizeHint().width());

    // Fill 0 with border 1: inside the rim the container shows, the rim is drawn in the tint.
    const QImage image = kept->grab().toImage();
    const QRgb ground = container.palette().color(QPalette::Window).rgb();
    // At mid-height the rim covers x 0 to 1 and the content starts at 6, so x 3 meets neither.
    QCOMPARE(image.pixel(3, image.height() / 2), ground);
    // The middle of the top row lies on the straight part of the rim.
    QVERIFY(image.pixel(image.width() / 2, 0) != ground);
}

void AgentBadgesTest::failureHelpLookup()
{
    const QString catalogue = QStringLiteral(VASKEL_TEST_DATA_DIR "/failure-help.json");
    const auto english = FailureHelp::entry(FailureHelpCode::daemonUnreachable, false, catalogue);
    // Guards the dereferences below: a failed QVERIFY leaves the slot.
    QVERIFY(english);
    QCOMPARE(english->labels.recheck, u"Recheck"_s);
    QCOMPARE(english->recovery.steps.size(), 3);
    // The second argument picks the Chinese texts of the same entry.
    const auto chinese = FailureHelp::entry(FailureHelpCode::daemonUnreachable, true, catalogue);
    QVERIFY(chinese);
    QCOMPARE(chinese->labels.copied, u"已复制"_s);
    // A code without an entry and a catalogue path that leads nowhere are both expected to give an
    // empty optional.
    QCOMPARE(FailureHelp::entry(FailureHelpCode::paneUnresponsive, false, catalogue),
             std::nullopt);
    QCOMPARE(FailureHelp::entry(FailureHelpCode::daemonUnreachable, false, u"/nonexistent"_s),
             std::nullopt);
    QCOMPARE(rawValue(FailureHelpCode::providerCLIMissing), u"provider_cli_missing"_s);
}

QTEST_MAIN(AgentBadgesTest)

#include "AgentBadgesTest.moc"
