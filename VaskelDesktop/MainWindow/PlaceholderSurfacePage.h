#pragma once

#include <QWidget>

class QLabel;

namespace VaskelDesktop {

class DesktopOfflineState;
class SurfaceEnvironment;

/// A page whose real content does not exist yet: its title and a short note. It follows the
/// offline reason of its environment: a page that has shown its content keeps it under an
/// offline banner; one first built while offline fills with the offline state. Main thread.
class PlaceholderSurfacePage : public QWidget
{
    Q_OBJECT

public:
    PlaceholderSurfacePage(const QString &surface, SurfaceEnvironment *environment,
                           QWidget *parent = nullptr);

    QString surface() const { return m_surface; }
    QString title() const;
    /// The offline state shown now; null while online.
    DesktopOfflineState *offlineState() const { return m_offline; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void follow();
    void retitle();

    QString m_surface;
    SurfaceEnvironment *m_environment;
    QWidget *m_content;
    QLabel *m_title;
    QLabel *m_message;
    DesktopOfflineState *m_offline = nullptr;
    bool m_hasShownContent = false;
};

} // namespace VaskelDesktop
