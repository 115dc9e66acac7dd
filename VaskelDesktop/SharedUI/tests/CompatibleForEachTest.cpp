/*
 * Checks that a list of widgets in a layout follows a changing collection by identifier, keeping
 * the widget of an identifier that stays. Column supplies a layout with a fixed header and a
 * builder that counts the rows it makes. KeyedRows remembers which row belongs to which
 * identifier, and each call with a new collection adds, moves or removes rows. The build count
 * shows whether a row was reused, and the layout order shows where it went.
 */
#include "SharedUI/CompatibleForEach.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <ranges>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

struct Member
{
    QString id;
    QString name;
};

/// A column of rows with a fixed header above them, counting the rows it builds.
struct Column
{
    // The header takes index 0, which is why the tests create KeyedRows with 1 as its first index.
    // The widget owns the layout.
    Column()
    {
        layout = new QVBoxLayout(&widget);
        layout->addWidget(new QLabel(u"header"_s));
    }

    std::function<QWidget *(const Member &)> builder()
    {
        // The function captures this column by pointer and must not outlive it. Rows are made
        // without a parent and get one when they enter the layout.
        return [this](const Member &member) {
            ++builds;
            auto *row = new QLineEdit;
            row->setObjectName(member.id);
            row->setPlaceholderText(member.name);
            return row;
        };
    }

    /// Object names of the widgets after the header, in layout order.
    QStringList order() const
    {
        QStringList names;
        // Starts at 1 to skip the header, and expects every later item to hold a widget.
        for (int index = 1; index < layout->count(); ++index)
            names.append(layout->itemAt(index)->widget()->objectName());
        return names;
    }

    QWidget widget;
    QVBoxLayout *layout;
    int builds = 0;
};

} // namespace

class CompatibleForEachTest : public QObject
{
    Q_OBJECT

private slots:
    void keepsRowsOfIdsThatStay();
    void refreshesKeptRows();
    void emptyAndReversedCollections();
    void integerRangesAndRepeatedIds();
};

void CompatibleForEachTest::keepsRowsOfIdsThatStay()
{
    Column column;
    KeyedRows<QString> rows(column.layout, 1);
    compatibleForEach(rows, QList<Member>{{u"a"_s, u"Ada"_s}, {u"b"_s, u"Bo"_s}, {u"c"_s, u"Cy"_s}},
                      column.builder());
    QCOMPARE(column.builds, 3);
    QCOMPARE(column.order(), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
    auto *a = qobject_cast<QLineEdit *>(rows.row(u"a"_s));
    // A QPointer becomes null when its widget is deleted. It is needed for "b", which is about to
    // leave; the plain pointers are for rows that must survive.
    QPointer<QWidget> b = rows.row(u"b"_s);
    QWidget *c = rows.row(u"c"_s);
    // This text exists only in the widget, so it is lost if the row is rebuilt instead of moved.
    a->setText(u"typed by the user"_s);

    // "b" leaves, "d" is new, and "a" and "c" change places, so the builder runs once more and the
    // count goes from 3 to 4.
    compatibleForEach(rows, QList<Member>{{u"c"_s, u"Cy"_s}, {u"d"_s, u"Di"_s}, {u"a"_s, u"Ada"_s}},
                      column.builder());
    QCOMPARE(column.builds, 4); // only "d" is new
    QCOMPARE(column.order(), (QStringList{u"c"_s, u"d"_s, u"a"_s}));
    QCOMPARE(rows.ids(), (QStringList{u"c"_s, u"d"_s, u"a"_s}));
    QCOMPARE(rows.row(u"a"_s), a);
    QCOMPARE(rows.row(u"c"_s), c);
    QCOMPARE(a->text(), u"typed by the user"_s);
    QVERIFY(!b); // the row that left is gone
    QCOMPARE(qobject_cast<QLabel *>(column.layout->itemAt(0)->widget())->text(), u"header"_s);
}

void CompatibleForEachTest::refreshesKeptRows()
{
    Column column;
    KeyedRows<QString> rows(column.layout, 1);
    // Receives a kept row together with its new member. The cast holds because the builder makes
    // only QLineEdit rows.
    const std::function<void(const Member &, QWidget *)> refresh = [](const Member &member,
                                                                      QWidget *row) {
        static_cast<QLineEdit *>(row)->setPlaceholderText(member.name);
    };
    rows.apply(QList<Member>{{u"a"_s, u"Ada"_s}}, [](const Member &m) { return m.id; },
               column.builder(), refresh);
    // Same identifier, new name: the row is not built again, so the new name can reach it only
    // through refresh.
    rows.apply(QList<Member>{{u"a"_s, u"Ada Lovelace"_s}}, [](const Member &m) { return m.id; },
               column.builder(), refresh);
    QCOMPARE(column.builds, 1);
    QCOMPARE(static_cast<QLineEdit *>(rows.row(u"a"_s))->placeholderText(), u"Ada Lovelace"_s);
}

void CompatibleForEachTest::emptyAndReversedCollections()
{
    Column column;
    KeyedRows<QString> rows(column.layout, 1);
    compatibleForEach(rows, QList<Member>{}, column.builder());
    QCOMPARE(rows.size(), 0);
    QCOMPARE(column.layout->count(), 1);
    const QList<Member> members{{u"a"_s, u"Ada"_s}, {u"b"_s, u"Bo"_s}, {u"c"_s, u"Cy"_s}};
    // The reversed view refers to `members`, which is therefore a named list that lives through
    // the call.
    compatibleForEach(rows, members | std::views::reverse, column.builder());
    QCOMPARE(column.order(), (QStringList{u"c"_s, u"b"_s, u"a"_s}));
    QCOMPARE(rows.row(u"c"_s)->objectName(), u"c"_s);
    compatibleForEach(rows, QList<Member>{}, column.builder());
    // Emptying the collection takes out the three rows but leaves the header.
    QCOMPARE(column.layout->count(), 1);
}

void CompatibleForEachTest::integerRangesAndRepeatedIds()
{
    Column column;
    KeyedRows<int> rows(column.layout, 1);
    int built = 0;
    const auto build = [&built](int value) {
        ++built;
        auto *row = new QLabel(QString::number(value));
        row->setObjectName(QString::number(value));
        return row;
    };
    compatibleForEach(rows, std::views::iota(0, 4), [](int value) { return value; }, build);
    QCOMPARE(column.order(), (QStringList{u"0"_s, u"1"_s, u"2"_s, u"3"_s}));
    // The first range was 0 to 3 and this one is 2 to 5. Rows 2 and 3 are kept, 4 and 5 are built,
    // which makes 4 + 2 = 6 builds.
    compatibleForEach(rows, std::views::iota(2, 6), [](int value) { return value; }, build);
    QCOMPARE(built, 6);
    QCOMPARE(column.order(), (QStringList{u"2"_s, u"3"_s, u"4"_s, u"5"_s}));
    // A repeated identifier is a row per occurrence, in order.
    Column other;
    KeyedRows<QString> twice(other.layout, 1);
    compatibleForEach(twice, QList<Member>{{u"x"_s, u"one"_s}, {u"x"_s, u"two"_s}}, other.builder());
    QCOMPARE(twice.size(), 2);
    QCOMPARE(twice.ids(), (QStringList{u"x"_s, u"x"_s}));
    // The header and one row for each of the two occurrences.
    QCOMPARE(other.layout->count(), 3);
}

QTEST_MAIN(CompatibleForEachTest)

#include "CompatibleForEachTest.moc"
