#pragma once

#include "MainWindow/MainWindowEnvironment.h"

#include <QWidget>

namespace VaskelDesktop {

class MainWindowController;
class MainWindowView;
class WindowActivationPolicy;

/// The main window's root: the page view with the application's colour scheme, carrying the
/// main window environment. Each time it is put on screen it counts one open window for the
/// activation policy, and one close each time it is taken off screen. Main thread only.
class MainWindowHostedContent : public QWidget
{
    Q_OBJECT

public:
    /// Content for `environment`, reporting to `policy` (the shared one when null).
    explicit MainWindowHostedContent(const MainWindowEnvironment &environment,
                                     WindowActivationPolicy *policy = nullptr,
                                     QWidget *parent = nullptr);
    ~MainWindowHostedContent() override;

    const MainWindowEnvironment &environment() const { return m_environment; }
    MainWindowView *view() const { return m_view; }

    /// Draws the content in the dark or the light scheme, at once.
    void setDarkAppearance(bool dark);
    bool isDarkAppearance() const { return m_dark; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    MainWindowEnvironment m_environment;
    WindowActivationPolicy *m_policy;
    MainWindowView *m_view;
    bool m_dark = false;
    bool m_countedOpen = false;
};

/// Builds the main window's root from the application's shared objects and hands it to the
/// main window controller; the controller keeps the root it received last. Main thread only.
struct MainWindowHostConfigurator
{
    MainWindowEnvironment environment;

    /// Builds a fresh root and configures `controller` (the shared one when null) with it.
    void configure(MainWindowController *controller = nullptr) const;
};

} // namespace VaskelDesktop
