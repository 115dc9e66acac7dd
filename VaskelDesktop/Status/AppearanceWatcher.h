#pragma once

#include "SteamTheme.h"

#include <QObject>
#include <QPointer>

namespace VaskelDesktop {

/// Follows the appearance of one widget, or of the application when given none: the widget's
/// own palette when it sets one, else the application palette. Main thread.
class AppearanceWatcher : public QObject
{
    Q_OBJECT

public:
    /// Watches `widget` (the application when null); the watcher is a child of `widget`.
    explicit AppearanceWatcher(QWidget *widget = nullptr);

    Appearance appearance() const { return m_appearance; }

signals:
    /// The palette changed to the other appearance.
    void appearanceChanged(VaskelDesktop::Appearance appearance);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Appearance current() const;

    QPointer<QWidget> m_widget;
    Appearance m_appearance;
};

} // namespace VaskelDesktop
