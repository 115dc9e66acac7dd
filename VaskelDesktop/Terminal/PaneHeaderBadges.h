#pragma once

#include "Terminal/TerminalHeaderConnection.h"

#include <TerminalViewerCore/PaneAgentKind.h>

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;

namespace VaskelDesktop {

class ActiveMachineStore;
class ActivityArc;
class AgentKindBadge;
class GlobalMachineSwitcherControl;
class MyMacsStore;

/// The 8-point mark before the header's title: a dot when the pane's link is settled, nothing
/// (the space kept) when quiet, and a ring with a turning 70 % arc while connecting, checking
/// the local connection or reconnecting; the arc stands still under reduced motion.
class TerminalHeaderConnectionIndicator : public QWidget
{
public:
    explicit TerminalHeaderConnectionIndicator(QWidget *parent = nullptr);

    void setConnection(TerminalHeaderConnection connection, const QColor &dotColor,
                       const QColor &connectingColor);
    TerminalHeaderConnection connection() const { return m_connection; }
    QColor dotColor() const { return m_dotColor; }
    /// The colour the ring is drawn in; invalid for the dot and quiet forms.
    QColor ringColor() const;
    bool isTurning() const { return m_arc != nullptr; }
    QSize sizeHint() const override { return QSize(8, 8); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    TerminalHeaderConnection m_connection = TerminalHeaderConnection::Dot;
    QColor m_dotColor;
    QColor m_connectingColor;
    ActivityArc *m_arc = nullptr;
};

/// The pane's team role and agent kind: a "Worker" chip, or "Manager" where the kind chip does
/// not already say it, then the kind. Nothing without a role unless the agent has exited.
class PaneRoleBadge : public QWidget
{
public:
    explicit PaneRoleBadge(QWidget *parent = nullptr);

    void setPane(const std::optional<QString> &role, TerminalViewerCore::PaneAgentKind kind,
                 bool isExited);
    void setInk(const QColor &ink);
    /// The chips' texts, in order; empty when the badge shows nothing.
    QStringList texts() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    QLabel *m_role = nullptr;
    AgentKindBadge *m_kind = nullptr;
    bool m_kindManager = false;
    bool m_shown = false;
};

/// A status dot and the pane's number ("%12" shows 12), announced with its status word.
class PaneIdBadge : public QWidget
{
public:
    struct Status
    {
        bool isRunning = false;
        bool isAwaiting = false;
        bool isUnknown = false;
        bool isExited = false;
        bool isUnavailable = false;
    };

    explicit PaneIdBadge(QWidget *parent = nullptr);

    void setPane(const QString &paneId, const Status &status);
    /// The status word of the first that holds: unavailable, exited, needs you, unknown,
    /// running, idle.
    static QString statusWord(const Status &status);
    static QString displayId(const QString &paneId);
    QColor dotColor() const { return m_dot; }
    QString text() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_label = nullptr;
    QColor m_dot;
};

/// The header's close: an "xmark" that stops showing the selected pane.
class TerminalCloseButton : public QAbstractButton
{
public:
    explicit TerminalCloseButton(QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(32, 32); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

/// The header's machine switcher, or nothing (no size at all) while switching makes no sense.
/// Narrowed below its full width it shows only the machine's symbol.
class PaneHeaderInlineMachineSwitcherSlot : public QWidget
{
public:
    PaneHeaderInlineMachineSwitcherSlot(MyMacsStore *store, ActiveMachineStore *active,
                                        QWidget *parent = nullptr);

    void setSignedIn(bool signedIn);
    GlobalMachineSwitcherControl *control() const { return m_control; }
    /// The control is shown.
    bool isOffered() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    GlobalMachineSwitcherControl *m_control = nullptr;
};

} // namespace VaskelDesktop
