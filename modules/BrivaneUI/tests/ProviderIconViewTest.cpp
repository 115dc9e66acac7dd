/*
 * Checks the small icon for a provider kind, which draws a picture if one can be loaded and
 * otherwise a symbol in the kind's tint or in the plain text colour. The kind is free text, which
 * is first matched to a known one. The picture folder and the cache of decoded pictures are static
 * and so shared by all tests in the process, which makes the order of the steps matter. Colours
 * are checked by rendering the widget into an image and reading its most opaque pixel.
 */
#include <BrivaneUI/ProviderIconView.h>

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace BrivaneUI;
namespace Palette = BrivaneUI::DesignTokens::Palette;

// Needed for the optional tint to serve as a test data column.
Q_DECLARE_METATYPE(std::optional<BrivaneUI::DesignTokens::TokenColor>)

namespace {

// Renders the widget without its window background onto a transparent image, so that just the icon
// leaves opaque pixels.
QImage drawn(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

/// The most opaque pixel's colour, alpha dropped: what the icon is drawn in.
QColor strongestInk(const QImage &image)
{
    // Starts fully transparent, so an image without ink leaves it at alpha 0. The strict
    // comparison keeps the first of several equally opaque pixels.
    QRgb best = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > qAlpha(best))
                best = image.pixel(x, y);
    // With alpha 0 there is no colour to recover and the division below would be by zero, so an
    // invalid colour is returned. Otherwise a red of 110 at alpha 128 becomes 110 * 255 / 128,
    // about 219.
    const QColor seen = QColor::fromRgba(best);
    if (seen.alpha() == 0)
        return {};
    // Premultiplied: undo the alpha to compare the hue.
    return QColor(qRound(seen.red() * 255.0 / seen.alpha()),
                  qRound(seen.green() * 255.0 / seen.alpha()),
                  qRound(seen.blue() * 255.0 / seen.alpha()));
}

// Allows a difference of 3 in each channel, because premultiplying and undoing it loses a little:
// 220 at alpha 128 comes back as 219. A mismatch prints both colours, which QVERIFY would not
// show.
bool near(const QColor &a, const QColor &b)
{
    if (!(qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 &&
          qAbs(a.blue() - b.blue()) <= 3))
        qWarning() << "drawn" << a << "expected" << b;
    return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 &&
           qAbs(a.blue() - b.blue()) <= 3;
}

// A failed save marks the test as failed, but QVERIFY returns only from this helper, so the
// calling test continues.
void shot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + u".png"_s)));
}

} // namespace

class ProviderIconViewTest : public QObject
{
    Q_OBJECT

private slots:
    void tintFollowsTheNamedKind_data();
    void tintFollowsTheNamedKind();
    void imagesLoadOnceAndOnlyWhenReadable();
    void theSymbolStandsInTintedOrPlain_data();
    void theSymbolStandsInTintedOrPlain();
};

// A kind may be a raw value, a display label, or a raw value followed by "manager"; case and
// surrounding blanks do not matter. Anything else has no tint.
void ProviderIconViewTest::tintFollowsTheNamedKind_data()
{
    using Tint = std::optional<DesignTokens::TokenColor>;
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Tint>("tint");

    QTest::newRow("label with blanks and a line break") << u"  Claude Code\n"_s
                                                        << Tint(Palette::agentClaude);
    QTest::newRow("capitals") << u"CLAUDE"_s << Tint(Palette::agentClaude);
    QTest::newRow("raw value and manager") << u"claude manager"_s << Tint(Palette::agentClaude);
    QTest::newRow("display label, any case") << u"qOdEr ClI"_s << Tint(Palette::fgSecondary);
    QTest::newRow("qodercli manager") << u"qodercli manager"_s << Tint(Palette::fgSecondary);
    QTest::newRow("gemini, late in the walk") << u"gemini"_s << Tint(Palette::agentGemini);
    QTest::newRow("pi borrows the codex colour") << u"Pi"_s << Tint(Palette::agentCodex);
    QTest::newRow("deepseek label") << u"DeepSeek TUI"_s << Tint(Palette::agentDshtui);
    QTest::newRow("codebuddy") << u"CodeBuddy"_s << Tint(Palette::agentCodebuddy);
    QTest::newRow("a shell has none") << u"shell"_s << Tint();
    QTest::newRow("unknown has none") << u"unknown"_s << Tint();
    // Close to a known name but not an exact label, so nothing is matched by its beginning alone.
    QTest::newRow("not a display label") << u"Cursor CLI"_s << Tint();
    QTest::newRow("label plus manager is no raw value") << u"qwen code manager"_s << Tint();
    QTest::newRow("empty") << QString() << Tint();
}

void ProviderIconViewTest::tintFollowsTheNamedKind()
{
    QFETCH(QString, kind);
    QFETCH(std::optional<DesignTokens::TokenColor>, tint);
    const auto found = ProviderIconView::tintToken(kind);
    // Comparing presence first ends the test on a mismatch, so the result is not read below when
    // it is empty.
    QCOMPARE(found.has_value(), tint.has_value());
    if (tint) {
        QCOMPARE(found->light, tint->light);
        QCOMPARE(found->dark, tint->dark);
    }
}

void ProviderIconViewTest::imagesLoadOnceAndOnlyWhenReadable()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDir dir(folder.path());
    // A raster picture for codex, a vector one for cursor, an empty file for claude and a
    // broken vector file for agy.
    QImage red(6, 4, QImage::Format_ARGB32);
    red.fill(QColor(220, 20, 20));
    QVERIFY(red.save(dir.filePath(u"ic_provider_codex.png"_s)));
    QVERIFY(dir.mkpath(u"ic_provider_cursor.imageset"_s));
    {
        // The block closes the file, so its content is on disk before the icon code reads it.
        QFile svg(dir.filePath(u"ic_provider_cursor.imageset/ic_provider_cursor.svg"_s));
        QVERIFY(svg.open(QIODevice::WriteOnly));
        svg.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                  R"(<rect width="10" height="10" fill="#1030d0"/></svg>)");
    }
    // Opening for writing creates the file, and the temporary object closes it again with nothing
    // written.
    QVERIFY(QFile(dir.filePath(u"ic_provider_claude.png"_s)).open(QIODevice::WriteOnly));
    QVERIFY(dir.mkpath(u"ic_provider_agy.imageset"_s));
    {
        QFile svg(dir.filePath(u"ic_provider_agy.imageset/ic_provider_agy.svg"_s));
        QVERIFY(svg.open(QIODevice::WriteOnly));
        svg.write("<svg not really");
    }

    // The application ships no pictures of its own: every kind falls back to the symbol.
    QCOMPARE(ProviderIconView::resourceRoot(), QString::fromLatin1(ProviderIconView::kDefaultResourceRoot));
    QVERIFY(ProviderIconView::image(u"codex"_s).isNull());
    // A lookup that finds nothing leaves no trace in the cache. The count of 0 also requires that
    // no earlier test has loaded a picture.
    QCOMPARE(ProviderIconView::cachedImageCount(), 0);

    ProviderIconView::setResourceRoot(folder.path());
    // The kind is matched as for the tint, so "Codex" finds the file named after "codex".
    const QImage codex = ProviderIconView::image(u"Codex"_s);
    QCOMPARE(codex.size(), QSize(6, 4));
    QCOMPARE(ProviderIconView::image(u"cursor"_s).isNull(), false);
    // One raster and one vector picture, each kept under its kind.
    QCOMPARE(ProviderIconView::cachedImageCount(), 2);
    // Empty and unreadable files give nothing and are not kept, so a mended file is found.
    QVERIFY(ProviderIconView::image(u"claude"_s).isNull());
    QVERIFY(ProviderIconView::image(u"agy"_s).isNull());
    QCOMPARE(ProviderIconView::cachedImageCount(), 2);
    QVERIFY(red.save(dir.filePath(u"ic_provider_claude.png"_s)));
    // The label "claude code" leads to the same file as "claude", which now holds a real picture.
    QVERIFY(!ProviderIconView::image(u"claude code"_s).isNull());
    QCOMPARE(ProviderIconView::cachedImageCount(), 3);
    // Decoded once: the file gone, the kept picture still serves.
    QVERIFY(QFile::remove(dir.filePath(u"ic_provider_codex.png"_s)));
    QCOMPARE(ProviderIconView::image(u"codex"_s).size(), QSize(6, 4));

    // A picture keeps its own colours, even tinted, fitted into the square.
    QWidget host;
    auto *row = new QHBoxLayout(&host);
    // All three ask for tinting, yet only the fallback may use it. The layout hands the icons to
    // the host, which deletes them.
    auto *withPicture = new ProviderIconView(u"codex"_s, 18, true);
    auto *vector = new ProviderIconView(u"cursor"_s, 18, true);
    auto *fallback = new ProviderIconView(u"agy"_s, 18, true);
    row->addWidget(withPicture);
    row->addWidget(vector);
    row->addWidget(fallback);
    host.show();
    QCOMPARE(withPicture->size(), QSize(18, 18));
    QVERIFY(!withPicture->showsSymbol());
    QVERIFY(near(strongestInk(drawn(*withPicture)), QColor(220, 20, 20)));
    QVERIFY(near(strongestInk(drawn(*vector)), QColor(0x10, 0x30, 0xd0)));
    QVERIFY(fallback->showsSymbol());
    shot(&host, u"provider-icons-loaded"_s);

    // No folder at all: no picture.
    ProviderIconView::setResourceRoot(QString());
    // This kind has not been loaded before, so a kept picture cannot answer for the missing
    // folder.
    QVERIFY(ProviderIconView::image(u"opencode"_s).isNull());
    // The root is static, so it is put back for the tests that follow.
    ProviderIconView::setResourceRoot(QString::fromLatin1(ProviderIconView::kDefaultResourceRoot));
}

void ProviderIconViewTest::theSymbolStandsInTintedOrPlain_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("tinted");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("ink");

    // Kinds the other test gave no picture.
    QTest::newRow("opencode label, tinted, light")
        << u"OpenCode"_s << true << false << Palette::agentOpencode.light;
    QTest::newRow("dshtui, tinted, dark") << u"dshtui"_s << true << true
                                          << Palette::agentDshtui.dark;
    QTest::newRow("pi, tinted: the codex colour") << u"pi"_s << true << false
                                                  << Palette::agentCodex.light;
    // Gemini has a tint of its own, but without tinting the symbol takes the primary text colour.
    QTest::newRow("gemini, not tinted") << u"gemini"_s << false << false
                                        << Palette::fgPrimary.light;
    // Tinting was asked for, but a shell has no tint, so the primary text colour is used here too.
    QTest::newRow("shell, tinted: no tint to take") << u"shell"_s << true << true
                                                    << Palette::fgPrimary.dark;
}

void ProviderIconViewTest::theSymbolStandsInTintedOrPlain()
{
    QFETCH(QString, kind);
    QFETCH(bool, tinted);
    QFETCH(bool, dark);
    QFETCH(QColor, ink);
    ProviderIconView icon(kind, 20, tinted);
    icon.setDark(dark);
    QVERIFY(icon.showsSymbol());
    // First the colour the icon reports, then below the colour it really draws; the two could
    // differ if the symbol were not repainted after setDark().
    QCOMPARE(icon.symbolColor(), ink);
    // The symbol exists and is drawn in that ink.
    const QImage picture = drawn(icon);
    QVERIFY(near(strongestInk(picture), ink));
    // Mouse events pass through the icon, so a row or button under it still receives the clicks.
    QVERIFY(icon.testAttribute(Qt::WA_TransparentForMouseEvents));

    // Every kind side by side, light and dark, for a look.
    if (QByteArray(QTest::currentDataTag()) == "dshtui, tinted, dark") {
        // Built for a single data row, so the picture is saved once per run. It is for looking at
        // and checks no colours.
        QWidget strip;
        strip.setAutoFillBackground(true);
        auto *line = new QHBoxLayout(&strip);
        for (const QString &k : {u"claude"_s, u"codex"_s, u"cursor"_s, u"gemini"_s, u"agy"_s,
                                 u"codebuddy"_s, u"opencode"_s, u"qwen"_s, u"qodercli"_s,
                                 u"pi"_s, u"dshtui"_s, u"shell"_s})
            line->addWidget(new ProviderIconView(k, 16, true));
        strip.show();
        shot(&strip, u"provider-icons-symbols"_s);
    }
}

QTEST_MAIN(ProviderIconViewTest)
#include "ProviderIconViewTest.moc"
