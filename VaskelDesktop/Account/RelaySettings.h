#pragma once

#include <QObject>

namespace VaskelDesktop {

/// The chosen relay endpoint. One process-wide instance; holds nothing yet. Main thread only.
class RelaySettings : public QObject
{
    Q_OBJECT

public:
    explicit RelaySettings(QObject *parent = nullptr);

    /// The process-wide settings, created on first use.
    static RelaySettings &shared();
};

} // namespace VaskelDesktop
