#pragma once

#include "Setup/TmuxSourceCandidates.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <stop_token>

namespace VaskelDesktop {

/// What the terminal source section observes of the daemon's tmux source choice: the current
/// source and the listed candidates, whether a listing or a switch is under way, and the last
/// failure. `changed` follows every change of any of them. Main thread only.
class TmuxSourceSettingsModel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QString currentSource() const = 0;
    virtual QList<TmuxSourceCandidate> candidates() const = 0;
    virtual bool isRefreshing() const = 0;
    virtual bool isSwitching() const = 0;
    virtual std::optional<QString> lastError() const = 0;

    /// Lists the sources again; a listing whose stop was requested changes no candidates.
    virtual QCoro::Task<> refreshSources(std::stop_token stop) = 0;
    /// Asks the daemon to read `source`; true when it accepted.
    virtual QCoro::Task<bool> switchSource(QString source) = 0;

signals:
    void changed();
};

} // namespace VaskelDesktop
