#pragma once

#include "Status/MenuBarLabel.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QSystemTrayIcon;
class QWidget;

namespace VaskelDesktop {

class MainWindowController;
class SidebarBadgeCounts;
class StatusPanel;
class StatusPoller;
class UpdateChecker;
class UpdateInstaller;

/// The application's tray item: the label of `MenuBarLabel` as the tray icon, redrawn whenever
/// the poller, the update checker or the badge counts publish a change; a click opens a
/// frameless 300-point popup with the `StatusPanel`. Without a tray host no item is made, the
/// main window is shown instead and the popup opens at the cursor when asked for. Main thread.
class MenuBarItem : public QObject
{
    Q_OBJECT

public:
    /// What the item reads. Null pointers fall back to the shared instances where one exists.
    struct Objects
    {
        StatusPoller *poller = nullptr;
        UpdateChecker *updateChecker = nullptr;
        UpdateInstaller *installer = nullptr;
        SidebarBadgeCounts *badges = nullptr;
        MainWindowController *controller = nullptr;
        /// Whether a tray host runs; `QSystemTrayIcon::isSystemTrayAvailable` by default.
        std::function<bool()> trayAvailable;
    };

    explicit MenuBarItem(Objects objects, QObject *parent = nullptr);
    ~MenuBarItem() override;

    /// Puts the item in the tray; without a tray host shows the main window instead. Returns
    /// whether the tray item exists.
    bool install();

    /// The tray item; null before `install` or without a tray host.
    QSystemTrayIcon *trayIcon() const;
    /// The popup holding the panel; made on first use.
    QWidget *popup();
    /// Shows the popup under the tray item, or at the cursor without one.
    void openPanel();

    /// What the label shows now.
    MenuBarLabel::State labelState() const;
    /// The label as last drawn.
    QImage labelImage() const { return m_labelImage; }

signals:
    /// The label was drawn again.
    void labelChanged();

private:
    void refreshLabel();
    bool darkAppearance() const;

    Objects m_objects;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QPointer<QWidget> m_popup;
    QImage m_labelImage;
};

} // namespace VaskelDesktop
