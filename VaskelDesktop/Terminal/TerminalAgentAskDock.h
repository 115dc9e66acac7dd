#pragma once

#include <TerminalViewerCore/AgentAsk.h>
#include <TerminalViewerCore/AgentAskWire.h>

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace VaskelDesktop {

class AgentAskCardView;
class GlassButton;

/// Which of a list of decisions is on show, kept stable while the list changes. Pure.
struct DesktopDecisionPager
{
    QStringList ids;
    std::optional<QString> selected;

    /// Takes `next`: the shown id stays while listed; when it left, the nearest later id of the
    /// old list that is still listed, else the nearest earlier one, else the first.
    void sync(const QStringList &next);
    /// Moves the shown id by `step` when that stays inside the list.
    void move(int step);
    /// Shows `id` when it is listed.
    void selectFocused(const std::optional<QString> &id);
    /// The shown id's position from 0; 0 when none is shown or it is not listed.
    int position() const;
};

/// A capsule counting open agent questions, with the question symbol before the count when
/// `showsIcon`; its text, hover help and spoken label name the same count. Main thread.
class AgentAskBadge : public QLabel
{
    Q_OBJECT

public:
    AgentAskBadge(int count, bool showsIcon, QWidget *parent = nullptr);
    int count() const { return m_count; }
    bool showsIcon() const { return m_showsIcon; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_count;
    bool m_showsIcon;
};

/// The dock of open agent questions over the bottom of the terminal page: one question card at
/// a time, with page controls when there are several. Holds no store. Main thread.
class AgentAskDock : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        std::function<std::optional<QString>(const QString &paneId)> paneLabel;
        std::function<QCoro::Task<bool>(TerminalViewerCore::AgentAsk,
                                        QList<TerminalViewerCore::AgentAskAnswer>)>
            submit;
        std::function<void(const TerminalViewerCore::AgentAsk &)> dismiss;
        std::function<void()> dismissAll;
        std::function<void(const TerminalViewerCore::AgentAsk &)> openPane;
    };

    explicit AgentAskDock(Actions actions, QWidget *parent = nullptr);

    /// The questions and the focused one. The first non-empty list after the dock was put away
    /// counts as its appearance: the focus is applied then, and afterwards on its changes only.
    void setAsks(const QList<TerminalViewerCore::AgentAsk> &asks,
                 const std::optional<QString> &focusedId);
    /// The dock leaves the page; its pager starts afresh when it comes back.
    void putAway();

    const QList<TerminalViewerCore::AgentAsk> &asks() const { return m_asks; }
    const DesktopDecisionPager &pager() const { return m_pager; }
    std::optional<TerminalViewerCore::AgentAsk> currentAsk() const;
    void movePage(int step);

    AgentAskCardView *card() const { return m_card; }
    QLabel *pageLabel() const { return m_pageLabel; }
    GlassButton *previousButton() const { return m_previous; }
    GlassButton *nextButton() const { return m_next; }

signals:
    /// The dock's wanted size may have changed.
    void layoutChanged();

protected:
    bool event(QEvent *event) override;

private:
    void refresh();

    Actions m_actions;
    QList<TerminalViewerCore::AgentAsk> m_asks;
    std::optional<QString> m_focusedId;
    DesktopDecisionPager m_pager;
    bool m_shown = false;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_controls = nullptr;
    QLabel *m_pageLabel = nullptr;
    GlassButton *m_previous = nullptr;
    GlassButton *m_next = nullptr;
    AgentAskCardView *m_card = nullptr;
};

} // namespace VaskelDesktop
