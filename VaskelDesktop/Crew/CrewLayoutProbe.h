#pragma once

#include <QMap>
#include <QObject>
#include <QRectF>
#include <QWidget>

namespace VaskelDesktop {

/// What the roster's layout probes measured, by probe id; a later entry for an id replaces the
/// earlier one. The widget it is installed on is the "crew-roster-layout" coordinate space.
class CrewRosterLayout : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    /// Makes `space` the coordinate space of the probes inside it, publishing into `layout`.
    static void install(QWidget *space, CrewRosterLayout *layout);
    /// The layout of the nearest space around `widget`, or none.
    static CrewRosterLayout *around(const QWidget *widget, QWidget **space = nullptr);

    QMap<QString, double> widths;
    QMap<QString, QRectF> headerFrames;
    QMap<QString, double> memberRowMidYs;

signals:
    void changed();
};

/// A probe that fills its parent, draws nothing and takes no mouse events. While the environment
/// turns the probes on it publishes on every layout pass: its width, its frame in the roster's
/// coordinate space, or the vertical middle of its frame on the screen. Off, it is hidden and
/// publishes nothing.
class CrewLayoutProbe : public QWidget
{
    Q_OBJECT

public:
    enum class Kind { rosterWidth, headerFrame, memberRowMidY };

    CrewLayoutProbe(Kind kind, const QString &id, QWidget *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void follow();

    Kind m_kind;
    QString m_id;
};

} // namespace VaskelDesktop
