#pragma once

#include <QWidget>

class QLabel;

namespace VaskelDesktop {

class MainWindowRouter;

/// The main window's page view: the page of the router's selected surface. For now each page is
/// a placeholder with the surface's title. It is the window modal root: window-hosted modals
/// stack over it. Main thread only.
class MainWindowView : public QWidget
{
    Q_OBJECT

public:
    /// A view following `router` (the shared one when null).
    explicit MainWindowView(MainWindowRouter *router = nullptr, QWidget *parent = nullptr);

    /// The surface whose page is shown.
    QString shownSurface() const { return m_shownSurface; }
    /// The title of the shown page.
    QString pageTitle() const;

protected:
    /// A new application language retitles the shown page in place.
    void changeEvent(QEvent *event) override;

private:
    void showSurface(const QString &surface);

    MainWindowRouter *m_router;
    QString m_shownSurface;
    QLabel *m_title;
    QLabel *m_message;
    // a22
    /// The Agents page, made the first time "crew-control" is shown and kept after.
    QWidget *m_agentsPage = nullptr;
    // end a22
};

} // namespace VaskelDesktop
