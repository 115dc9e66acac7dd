#pragma once

#include "MainWindow/SurfaceEmptyState.h"

#include <functional>
#include <optional>

namespace VaskelDesktop {

/// The canvas after the selected pane's terminal closed: it offers a new terminal, tells why
/// opening one failed, and is disabled while a new one is being opened. Main thread.
class ClosedTerminalEmptyState : public SurfaceEmptyState
{
    Q_OBJECT

public:
    ClosedTerminalEmptyState(bool opening, std::optional<QString> error,
                             std::function<void()> open, QWidget *parent = nullptr);

    void setInputs(bool opening, std::optional<QString> error);
    bool opening() const { return m_opening; }

    /// What the card shows for these inputs.
    static Content contentFor(const std::optional<QString> &error, std::function<void()> open);

private:
    bool m_opening = false;
    std::function<void()> m_open;
};

/// The canvas while the selected pane's mirror is detached: one action mirrors it again.
/// Main thread.
class DetachedMirrorEmptyState : public SurfaceEmptyState
{
    Q_OBJECT

public:
    explicit DetachedMirrorEmptyState(std::function<void()> mirror, QWidget *parent = nullptr);

    static Content contentFor(std::function<void()> mirror);
};

} // namespace VaskelDesktop
