#pragma once

#include <QString>

namespace VaskelDesktop {

/// The machine a view shows: this computer, or a remote daemon of the same account.
struct MachineTarget
{
    enum class Kind { ThisMac, Remote };

    Kind kind = Kind::ThisMac;
    qint64 id = 0; ///< the remote daemon's id; 0 for this computer
    QString name;  ///< the remote machine's name; empty for this computer

    static MachineTarget thisMac() { return {}; }
    static MachineTarget remote(qint64 id, const QString &name) { return {Kind::Remote, id, name}; }

    bool isLocal() const { return kind == Kind::ThisMac; }

    friend bool operator==(const MachineTarget &, const MachineTarget &) = default;
};

} // namespace VaskelDesktop
