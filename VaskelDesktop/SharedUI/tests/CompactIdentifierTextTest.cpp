/*
 * Checks two labels that show a shortened identifier but keep the full value for tooltip,
 * accessibility and clipboard. Both derive from CompactIdentifierLabel, so most tests run the same
 * steps for each through makeView. The shortener comes from the caller's scope if there is one,
 * else from the nearest value set on a parent widget, else from a default. The last test covers
 * where the two differ in layout: one is limited in width and loses its middle, the other wraps.
 */
#include "SharedUI/CompactIdentifierText.h"
#include "SharedUI/CompactReferenceText.h"
#include "SharedUI/IdentifierDisplayKey.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImage>
#include <QMimeData>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using BrivaneCore::IdentifierDisplay;

namespace {

// Two identifiers that agree on their first 14 digits.
const QString kTwinA = u"5f0c1e2a-9b3d-4c11-8e00-000000000001"_s;
// The fifteenth digit is the first to differ, 1 against 2. A shortener that knows both must
// therefore show 15 digits, 5f0c1e2a9b3d4c1 and 5f0c1e2a9b3d4c2, where the default shows 8.
const QString kTwinB = u"5f0c1e2a-9b3d-4c22-8e00-000000000002"_s;

enum class Kind { Identifier, Reference };

// An absent scope leaves the choice of shortener to the environment. The parent, if given, owns
// the label; with a null parent the caller does.
CompactIdentifierLabel *makeView(Kind kind, const QString &value,
                                 const std::optional<IdentifierDisplay> &scope, QWidget *parent)
{
    if (kind == Kind::Identifier)
        return new CompactIdentifierText(value, scope, parent);
    return new CompactReferenceText(value, scope, parent);
}

// Adds one row per label type, for tests that expect the same of both. The behaviour only goes
// into the row name, as in "click, identifier text".
void addKindRows(const char *behaviour)
{
    QTest::addColumn<Kind>("kind");
    QTest::addRow("%s, identifier text", behaviour) << Kind::Identifier;
    QTest::addRow("%s, reference text", behaviour) << Kind::Reference;
}

} // namespace

class CompactIdentifierTextTest : public QObject
{
    Q_OBJECT

private slots:
    void displayText_data();
    void displayText();
    void environmentChangesReachExistingViews_data();
    void environmentChangesReachExistingViews();
    void clickCopiesTheFullValue_data();
    void clickCopiesTheFullValue();
    void accessibility_data();
    void accessibility();
    void identifierTextLosesItsMiddleBeyondTheWidthLimit();
};

void CompactIdentifierTextTest::displayText_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("value");
    QTest::addColumn<std::optional<QStringList>>("scopeTexts");       // absent: no caller scope
    QTest::addColumn<std::optional<QStringList>>("environmentTexts"); // absent: nothing set
    QTest::addColumn<QString>("expected");

    const QStringList twins{kTwinA, kTwinB};
    for (const Kind kind : {Kind::Identifier, Kind::Reference}) {
        const char *name = kind == Kind::Identifier ? "identifier text" : "reference text";
        QTest::addRow("%s: text without identifiers is shown unchanged", name)
            << kind << u"crew/alpha #42"_s << std::optional<QStringList>()
            << std::optional<QStringList>() << u"crew/alpha #42"_s;
        // An identifier inside other text ends in an ellipsis, while one that is the whole text
        // gets a leading # instead, as the rows below show.
        QTest::addRow("%s: default shortener without scope or environment", name)
            << kind << u"crew/"_s + kTwinA << std::optional<QStringList>()
            << std::optional<QStringList>() << u"crew/5f0c1e2a…"_s;
        QTest::addRow("%s: shortener of the environment", name)
            << kind << kTwinA << std::optional<QStringList>() << std::optional(twins)
            << u"#5f0c1e2a9b3d4c1"_s;
        // A scope that is present but empty is not the same as no scope. It overrides the twins
        // known to the environment, so the text falls back to 8 digits instead of 15.
        QTest::addRow("%s: caller scope wins over the environment", name)
            << kind << kTwinA << std::optional(QStringList{}) << std::optional(twins)
            << u"#5f0c1e2a"_s;
        QTest::addRow("%s: caller scope without environment", name)
            << kind << kTwinB << std::optional(twins) << std::optional<QStringList>()
            << u"#5f0c1e2a9b3d4c2"_s;
    }
}

void CompactIdentifierTextTest::displayText()
{
    QFETCH(Kind, kind);
    QFETCH(QString, value);
    QFETCH(std::optional<QStringList>, scopeTexts);
    QFETCH(std::optional<QStringList>, environmentTexts);
    QFETCH(QString, expected);

    QWidget page;
    // The value is set on the page and the label sits one level deeper, so the lookup has to climb
    // past a widget that has no value of its own.
    auto *section = new QWidget(&page);
    if (environmentTexts)
        IdentifierDisplayKey::setValue(&page, IdentifierDisplay(*environmentTexts));
    std::optional<IdentifierDisplay> scope;
    if (scopeTexts)
        scope = IdentifierDisplay(*scopeTexts);
    CompactIdentifierLabel *view = makeView(kind, value, scope, section);

    QCOMPARE(view->displayText(), expected);
    QCOMPARE(view->text(), expected);
    // However short the text, tooltip and accessible name must carry the full value.
    QCOMPARE(view->toolTip(), value);
    QCOMPARE(view->accessibleName(), value);
}

void CompactIdentifierTextTest::environmentChangesReachExistingViews_data()
{
    addKindRows("set after the view exists");
}

void CompactIdentifierTextTest::environmentChangesReachExistingViews()
{
    QFETCH(Kind, kind);

    // Without a parent there is no environment to ask, so the default shortener applies. The
    // unique pointer owns the label until it gets a parent.
    auto view = std::unique_ptr<CompactIdentifierLabel>(makeView(kind, kTwinA, {}, nullptr));
    QCOMPARE(view->text(), u"#5f0c1e2a"_s);

    QWidget page;
    auto *section = new QWidget(&page);
    view->setParent(section);
    // The section has become the owner by now, so the unique pointer must let go or the label
    // would be deleted twice.
    QWidget *raw = view.release();
    // The text is compared right afterwards without running the event loop, so the change must
    // reach the existing label at once.
    IdentifierDisplayKey::setValue(section, IdentifierDisplay({kTwinA, kTwinB}));
    QCOMPARE(static_cast<CompactIdentifierLabel *>(raw)->text(), u"#5f0c1e2a9b3d4c1"_s);

    // Moved to a tree without a shortener of its own: back to the default one.
    QWidget other;
    raw->setParent(&other);
    QCOMPARE(static_cast<CompactIdentifierLabel *>(raw)->text(), u"#5f0c1e2a"_s);
}

void CompactIdentifierTextTest::clickCopiesTheFullValue_data()
{
    addKindRows("click");
}

void CompactIdentifierTextTest::clickCopiesTheFullValue()
{
    QFETCH(Kind, kind);

    QClipboard *clipboard = QGuiApplication::clipboard();
    // The clipboard takes ownership of this object. It holds HTML, text and an image so that the
    // test can tell replacing the contents from only changing the text.
    auto *before = new QMimeData;
    before->setHtml(u"<b>earlier</b>"_s);
    before->setText(u"earlier"_s);
    before->setImageData(QImage(4, 4, QImage::Format_RGB32));
    clipboard->setMimeData(before);

    QWidget page;
    const QString value = u"crew/worker-"_s + kTwinA;
    CompactIdentifierLabel *view = makeView(kind, value, {}, &page);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    // A click with the right button must leave the clipboard alone.
    QTest::mouseClick(view, Qt::RightButton, {}, view->rect().center());
    QCOMPARE(clipboard->text(), u"earlier"_s);

    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(1, 1)); // anywhere on the frame
    QCOMPARE(clipboard->text(), value);
    // The older formats must be gone, or a program that prefers HTML or images would still paste
    // the earlier contents.
    QVERIFY(!clipboard->mimeData()->hasHtml());
    QVERIFY(!clipboard->mimeData()->hasImage());
}

void CompactIdentifierTextTest::accessibility_data()
{
    QTest::addColumn<Kind>("kind");
    // Both labels report the role of a button, but only the identifier text offers an action to
    // press it.
    QTest::addColumn<bool>("hasPressAction");

    QTest::newRow("identifier text") << Kind::Identifier << true;
    QTest::newRow("reference text") << Kind::Reference << false;
}

void CompactIdentifierTextTest::accessibility()
{
    QFETCH(Kind, kind);
    QFETCH(bool, hasPressAction);

    QWidget page;
    const QString value = u"task "_s + kTwinB;
    CompactIdentifierLabel *view = makeView(kind, value, {}, &page);
    // Qt keeps and frees this interface itself, so the test must not delete it.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(view);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::Button);
    QCOMPARE(accessible->text(QAccessible::Name), value);

    QAccessibleActionInterface *actions = accessible->actionInterface();
    QCOMPARE(actions != nullptr, hasPressAction);
    if (actions) {
        // Puts a different text on the clipboard first, so that the comparison below can succeed
        // only if the action really copied.
        QGuiApplication::clipboard()->setText(u"earlier"_s);
        QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        actions->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(QGuiApplication::clipboard()->text(), value);
    }
}

void CompactIdentifierTextTest::identifierTextLosesItsMiddleBeyondTheWidthLimit()
{
    // 10 + 20 × 7 + 3 = 153 characters, far too long for the width limit, with a recognizable
    // beginning and end.
    const QString value = u"beginning-"_s + QString(u"middle-"_s).repeated(20) + u"end"_s;
    QWidget page;
    auto *row = new QHBoxLayout(&page);
    auto *identifier = new CompactIdentifierText(value, {}, &page);
    auto *reference = new CompactReferenceText(value, {}, &page);
    row->addWidget(identifier);
    row->addWidget(reference);
    // Wide enough for the reference to grow past the limit that applies to the identifier next to
    // it.
    page.resize(900, 200);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    QCOMPARE(identifier->font().family(),
             QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    // 121 / 12.0, about 10.08 points; the 12.0 keeps the division from being cut to a whole
    // number.
    QCOMPARE(identifier->font().pointSizeF(), 11 * 11 / 12.0);
    QVERIFY(identifier->width() <= CompactIdentifierText::kMaximumWidth);
    // visibleText() gives what is drawn after shortening to the width. Both ends must survive,
    // with the ellipsis between them.
    const QString shown = identifier->visibleText();
    QVERIFY2(shown.startsWith(u"beginning"_s) && shown.endsWith(u"end"_s) && shown.contains(u'…') &&
                 shown.size() < value.size(),
             qPrintable(shown));

    // The reference keeps its whole text and is as wide as its container lets it be.
    QCOMPARE(reference->text(), value);
    QVERIFY(reference->wordWrap());
    QVERIFY(reference->width() > CompactIdentifierText::kMaximumWidth);
}

QTEST_MAIN(CompactIdentifierTextTest)

#include "CompactIdentifierTextTest.moc"
