#pragma once

#include "GlassChrome/GlassButton.h"
#include "Machines/MachineTarget.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>

#include <memory>

#include <QMenu>

namespace VaskelDesktop {

class ActiveMachineStore;
class MyMacsStore;

/// The compact control that shows which machine the app looks at and opens the menu that
/// switches it: this computer first, then the account's other machines, a status line while
/// the list is loading, empty or failed, and a refresh entry. Shown only while switching makes
/// sense. Choosing this computer switches at once; another machine only once the account's list
/// confirms it is still there. Made with its parent, it shows and hides itself. Main thread.
class GlobalMachineSwitcherControl : public GlassButton
{
    Q_OBJECT

public:
    /// One line of the menu.
    struct Entry
    {
        enum class Kind { Machine, Status, Refresh };
        Kind kind = Kind::Machine;
        MachineTarget target;
        QString title;
        bool selected = false;
        bool operator==(const Entry &) const = default;
    };

    GlobalMachineSwitcherControl(MyMacsStore *store, ActiveMachineStore *active,
                                 QWidget *parent = nullptr);
    ~GlobalMachineSwitcherControl() override;

    /// Signed in, and another machine is listed, or the active machine is another one while the
    /// list is not settled.
    static bool isShown(const MyMacsStore &store, const MachineTarget &target, bool signedIn);
    /// The menu's lines for `store` and `target`, in order.
    static QList<Entry> entries(const MyMacsStore &store, const MachineTarget &target);

    void setSignedIn(bool signedIn);
    bool isSignedIn() const { return m_signedIn; }
    QString machineName() const;
    /// The active machine is another one whose relay connection is reported down.
    bool isOffline() const;
    /// The open menu; null while closed.
    QMenu *menu() const { return m_menu; }
    void openMenu();

private:
    void sync();
    void fillMenu();
    void choose(const Entry &entry);
    QCoro::Task<> refreshList();

    QPointer<MyMacsStore> m_store;
    QPointer<ActiveMachineStore> m_active;
    bool m_signedIn = false;
    QPointer<QMenu> m_menu;
    QList<Entry> m_menuEntries;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace VaskelDesktop
