#pragma once

#include <BrivaneUI/LineLimitedLabel.h>

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

namespace VaskelDesktop {

class MacStatusChip;

/// How a task's dispatch state is shown: the key of its status text, the key of an optional
/// note and the actions offered, in display order. The page that shows it looks the keys up.
struct DispatchStatePresentation
{
    enum class Action { rebind, resend, withdraw };

    QString statusKey;
    std::optional<QString> noteKey;
    QList<Action> actions;

    /// "rebind", "resend", "withdraw".
    static QString rawValue(Action action);
    /// The action of an exact, case-sensitive raw value; none for anything else.
    static std::optional<Action> actionFromRawValue(const QString &raw);
    /// "dispatch.action.<raw value>".
    static QString labelKey(Action action);

    /// Equal keys and the same actions in the same order.
    friend bool operator==(const DispatchStatePresentation &,
                           const DispatchStatePresentation &) = default;
};

/// A neutral status chip behind a small muted dot. Main thread.
class MacDispatchStateChip : public QWidget
{
    Q_OBJECT

public:
    explicit MacDispatchStateChip(const QString &text, QWidget *parent = nullptr);

    MacStatusChip *chip() const { return m_chip; }
    /// The dot's colour where the chip sits.
    QColor dotColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MacStatusChip *m_chip;
};

/// A one-line secondary note, cut at its tail. Main thread.
class MacDispatchStatusNote : public BrivaneUI::LineLimitedLabel
{
    Q_OBJECT

public:
    explicit MacDispatchStatusNote(const QString &text, QWidget *parent = nullptr);

    /// The note's ink where it sits.
    QColor inkColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace VaskelDesktop
