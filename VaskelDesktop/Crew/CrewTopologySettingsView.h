#pragma once

#include "Crew/CrewTopologySettingsStore.h"

#include "GlassChrome/DesktopCardSurface.h"

#include <memory>

class QLabel;
class QProgressBar;

namespace VaskelDesktop {

class GlassButton;
class GlassMenuPicker;
class GlassStepper;

/// The workspace layout card of the settings page: the daemon's confirmed layout, the mode
/// picker and window-cap stepper bound to the store, Refresh, Repair when the layout is half
/// done, and Apply. Every request goes through the store it owns. Main thread.
class CrewTopologySettingsView : public DesktopCardSurface
{
    Q_OBJECT

public:
    CrewTopologySettingsView(std::unique_ptr<CrewTopologySettingsStore> store, bool loadOnAppear,
                             QWidget *parent = nullptr);

    CrewTopologySettingsStore &store() const { return *m_store; }
    static QString modeLabel(CrewTopologyStatus::Mode mode);

    QLabel *currentLayout() const { return m_current; }
    QLabel *notConfirmed() const { return m_notConfirmed; }
    QLabel *transitionWarning() const { return m_warning; }
    QLabel *errorText() const { return m_error; }
    QLabel *checking() const { return m_checking; }
    GlassMenuPicker *modePicker() const { return m_picker; }
    GlassStepper *capStepper() const { return m_stepper; }
    GlassButton *refreshButton() const { return m_refresh; }
    GlassButton *repairButton() const { return m_repair; }
    GlassButton *applyButton() const { return m_apply; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void run(QCoro::Task<> task);

    std::unique_ptr<CrewTopologySettingsStore> m_store;
    bool m_loadOnAppear;
    bool m_appeared = false;
    QLabel *m_current;
    QLabel *m_notConfirmed;
    QLabel *m_warning;
    QWidget *m_modeRow;
    QLabel *m_error;
    QLabel *m_checking;
    QProgressBar *m_progress;
    GlassMenuPicker *m_picker;
    GlassStepper *m_stepper;
    GlassButton *m_refresh;
    GlassButton *m_repair;
    GlassButton *m_apply;
};

} // namespace VaskelDesktop
