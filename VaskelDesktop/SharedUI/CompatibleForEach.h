#pragma once

#include <QBoxLayout>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <iterator>
#include <ranges>
#include <utility>

namespace VaskelDesktop {

/// The repeated rows of one box layout, one row widget per element of a collection, keyed by
/// the element's identifier. Applying a new collection keeps the row of every identifier that
/// stays (the same widget, with its state), builds rows for new identifiers, deletes the rows
/// of identifiers that left, and orders the rows as the collection is ordered. An identifier
/// that repeats gets one row per occurrence. The rows are placed from `firstIndex` of the
/// layout on. Main thread.
template<typename Id>
class KeyedRows
{
public:
    explicit KeyedRows(QBoxLayout *layout, int firstIndex = 0)
        : m_layout(layout)
        , m_firstIndex(firstIndex)
    {
    }

    KeyedRows(const KeyedRows &) = delete;
    KeyedRows &operator=(const KeyedRows &) = delete;

    /// `idOf(element)` gives the identifier, `build(element)` a new row, `refresh(element, row)`
    /// brings a kept row up to date (may be null). Neither copies nor reorders `data`.
    template<typename Range, typename IdOf, typename Build>
    void apply(const Range &data, IdOf idOf, Build build,
               const std::function<void(const std::ranges::range_value_t<Range> &, QWidget *)>
                   &refresh = {})
    {
        QHash<Key, QPointer<QWidget>> previous = std::move(m_rows);
        m_rows.clear();
        m_order.clear();
        QHash<Id, int> occurrences;
        for (const auto &element : data) {
            const Id id = idOf(element);
            const Key key{id, occurrences[id]++};
            QPointer<QWidget> row = previous.take(key);
            if (row) {
                if (refresh)
                    refresh(element, row);
            } else {
                row = build(element);
            }
            if (!row)
                continue;
            m_rows.insert(key, row);
            m_order.append(key);
        }
        for (const QPointer<QWidget> &gone : std::as_const(previous)) {
            if (gone) {
                m_layout->removeWidget(gone);
                delete gone.data();
            }
        }
        int index = m_firstIndex;
        for (const Key &key : std::as_const(m_order)) {
            QWidget *row = m_rows.value(key);
            if (m_layout->indexOf(row) != index) {
                m_layout->removeWidget(row);
                m_layout->insertWidget(index, row);
            }
            ++index;
        }
    }

    /// The row of the first occurrence of `id`, or null.
    QWidget *row(const Id &id) const { return m_rows.value(Key{id, 0}); }
    /// The identifiers in row order.
    QList<Id> ids() const
    {
        QList<Id> ordered;
        for (const Key &key : m_order)
            ordered.append(key.first);
        return ordered;
    }
    qsizetype size() const { return m_order.size(); }

private:
    using Key = std::pair<Id, int>;

    QPointer<QBoxLayout> m_layout;
    int m_firstIndex;
    QHash<Key, QPointer<QWidget>> m_rows;
    QList<Key> m_order;
};

/// Rows over elements that carry their own identifier in `id`.
template<typename Id, typename Range, typename Build>
void compatibleForEach(KeyedRows<Id> &rows, const Range &data, Build build)
{
    rows.apply(data, [](const auto &element) { return Id(element.id); }, build);
}

/// Rows over any elements, keyed by the identifier `idOf` gives.
template<typename Id, typename Range, typename IdOf, typename Build>
void compatibleForEach(KeyedRows<Id> &rows, const Range &data, IdOf idOf, Build build)
{
    rows.apply(data, idOf, build);
}

} // namespace VaskelDesktop
