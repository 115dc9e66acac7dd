#pragma once

#include <QAbstractButton>
#include <QToolButton>
#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QMenu;

namespace VaskelDesktop {

/// A full-width clickable row (at least 44 points high) with trailing actions: a click on the
/// row runs `action`; disabling the row leaves its actions usable. Main thread.
class CrewRosterHeader : public QWidget
{
    Q_OBJECT

public:
    CrewRosterHeader(const QString &accessibilityLabel, const QString &accessibilityHint,
                     bool isEnabled, std::function<void()> action, QWidget *content,
                     QWidget *actions, QWidget *parent = nullptr);

    /// The clickable row (its label is the content).
    QAbstractButton *rowButton() const { return m_row; }

    /// Draws the header under the pointer's wash and rim.
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QAbstractButton *m_row;
    bool m_highlighted = false;
};

/// The identity strip of a team: icon, health dot, name in a fixed-width column and the
/// team-type chip. An invalid dot colour draws the secondary ink of where the strip sits.
class CrewRosterIdentity : public QWidget
{
    Q_OBJECT

public:
    CrewRosterIdentity(const QString &id, const QString &name, double nameWidth,
                       const QString &symbol, QColor dotColor, const QString &typeLabel,
                       const std::optional<QString> &typeHelp,
                       const std::optional<QString> &managerHealthHelp, QWidget *parent = nullptr);

    QWidget *nameLabel() const { return m_name; }
    QWidget *healthDot() const { return m_dot; }
    QWidget *typeChip() const { return m_chip; }

private:
    QWidget *m_name;
    QWidget *m_dot;
    QWidget *m_chip;
};

/// A trigger button with a symbol that pops up a menu of its items below itself; the menu is
/// built afresh on every click, so an open menu keeps the entries it was opened with. Each
/// entry carries the owner identity and generation it was built under and, once chosen, runs
/// the handler of the first current item with its action key, and only while the control
/// still has that identity and generation and the item is enabled. Main thread.
class TeamActionMenu : public QToolButton
{
    Q_OBJECT

public:
    struct Item
    {
        QString action;
        QString title;
        QString systemImage;
        bool isEnabled = true;
        bool destructive = false;
        bool dividerBefore = false;
        std::function<void()> handler;
    };

    /// Who the control currently serves; the generation grows each time the identity changes.
    struct Binding
    {
        QString identity;
        quint64 generation = 0;
        bool operator==(const Binding &) const = default;
    };

    TeamActionMenu(const QString &identity, QList<Item> items, const QString &accessibilityLabel,
                   double fontSize, const QString &triggerSystemImage, bool fillsRosterRow,
                   QWidget *parent = nullptr);

    /// Gives the control a new owner or new items; the menu on screen is left as it is.
    void update(const QString &identity, QList<Item> items, const QString &accessibilityLabel,
                double fontSize, const QString &triggerSystemImage, bool fillsRosterRow);

    const Binding &currentBinding() const { return m_binding; }
    const QList<Item> &items() const { return m_items; }
    const QString &triggerSystemImage() const { return m_trigger; }
    /// The menu as last opened.
    QMenu *menu() const { return m_menu; }
    /// 52 × 44 when it fills a roster row, else 28 × 28.
    QSize targetSize() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void openMenu();
    void dispatch(const Binding &binding, const QString &action);

    QList<Item> m_items;
    QString m_trigger;
    double m_fontSize = 12;
    bool m_fillsRow = false;
    Binding m_binding;
    QMenu *m_menu;
};

} // namespace VaskelDesktop
