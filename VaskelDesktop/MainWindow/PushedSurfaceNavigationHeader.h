#pragma once

#include <QWidget>

namespace VaskelDesktop {

class GlassButton;
class MainWindowRouter;

/// The back bar above a pushed page: one button ("pushed-page-back", Ctrl+Shift+[) titled with
/// the page it returns to, which calls the router's `goBack()`. Main thread.
class PushedSurfaceNavigationHeader : public QWidget
{
    Q_OBJECT

public:
    explicit PushedSurfaceNavigationHeader(MainWindowRouter *router, QWidget *parent = nullptr);

    /// The button's title for the router's back destination: empty without one, the settings
    /// and sign-in pages by their own titles, a catalogue entry by its name, else the id.
    static QString backTitle(const MainWindowRouter &router);

    GlassButton *button() const { return m_button; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    MainWindowRouter *m_router;
    GlassButton *m_button;
};

} // namespace VaskelDesktop
