/*
 * Turns the machine list and the active machine into a button label and a menu, and turns menu
 * choices back into switches. Changes in either store lead to `sync`, which updates the button and
 * queues a rebuild of an open menu. `entries` computes the lines from its arguments and `fillMenu`
 * makes them into actions, whose triggers reach `choose`. From there this computer is set
 * directly, another machine goes through `requestSwitch` with a check against the store, and a
 * refresh goes through `refreshList`. Both stores are held weakly and may be null.
 */
#include "Machines/GlobalMachineSwitcherControl.h"

#include "Machines/ActiveMachineStore.h"
#include "Machines/MachineNames.h"
#include "Machines/MyMacsStore.h"
#include "SharedUI/LanguageManager.h"

#include <QHash>
#include <QMenu>
#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

const QString kSeparator = u" \u00b7 "_s;

GlassButton::Style switcherStyle()
{
    GlassButton::Style style;
    style.kind = GlassButton::Kind::quiet;
    style.compact = true;
    return style;
}

} // namespace

// Either store may be null: the control then stays hidden or treats this computer as the active
// one. The closing `sync` gives the button its first label and visibility.
GlobalMachineSwitcherControl::GlobalMachineSwitcherControl(MyMacsStore *store,
                                                           ActiveMachineStore *active,
                                                           QWidget *parent)
    : GlassButton(QString(), switcherStyle(), parent), m_store(store), m_active(active)
{
    setObjectName(u"global-machine-switcher"_s);
    setMinimumWidth(120);
    setFixedHeight(32);
    setAccessibleName(LanguageManager::localized("macos.terminal_viewer_window.switch_machine"));
    connect(this, &QAbstractButton::clicked, this, &GlobalMachineSwitcherControl::openMenu);
    if (m_store) {
        connect(m_store, &MyMacsStore::machinesChanged, this, &GlobalMachineSwitcherControl::sync);
        connect(m_store, &MyMacsStore::loadStateChanged, this, &GlobalMachineSwitcherControl::sync);
    }
    if (m_active)
        connect(m_active, &ActiveMachineStore::targetChanged, this,
                &GlobalMachineSwitcherControl::sync);
    sync();
}

// Tells a `refreshList` still waiting for its answer that the members are gone.
GlobalMachineSwitcherControl::~GlobalMachineSwitcherControl()
{
    *m_alive = false;
}

// A listed other machine shows the control even while the list is unsettled. With none listed, a
// settled list hides it even if the target is remote, while an unsettled one keeps it so the user
// can switch back.
bool GlobalMachineSwitcherControl::isShown(const MyMacsStore &store, const MachineTarget &target,
                                           bool signedIn)
{
    if (!signedIn)
        return false;
    if (store.hasOtherMachine())
        return true;
    if (store.loadState().isSettled())
        return false;
    return !target.isLocal();
}

QList<GlobalMachineSwitcherControl::Entry>
GlobalMachineSwitcherControl::entries(const MyMacsStore &store, const MachineTarget &target)
{
    const QString unnamed = LanguageManager::localized("macos.machine.unnamed");
    const QString saved = LanguageManager::localized("offline.picker.saved");
    // While the list is not settled, the connection flags may be out of date. Other machines then
    // carry the "saved" suffix and no online state.
    const bool fresh = store.loadState().isSettled();
    QList<Entry> entries;
    entries.append({Entry::Kind::Machine, MachineTarget::thisMac(),
                    LanguageManager::localized("macos.machine_switcher_menu.this_mac") +
                        kSeparator +
                        MachineNames::normalized(QSysInfo::machineHostName(), u"Unnamed Mac"_s),
                    target.isLocal()});

    struct Other
    {
        qint64 id;
        QString title;
        std::optional<bool> online;
    };
    QList<Other> others;
    for (const MyMacsStore::Machine &machine : store.machines()) {
        if (machine.isThisMac)
            continue;
        others.append({machine.daemon.id,
                       MachineNames::normalized(machine.daemon.machineName, unnamed),
                       fresh ? std::optional(machine.daemon.connected) : std::nullopt});
    }
    // An unsettled list may lack the active machine. It is added from the target itself, so the
    // menu still has a checked line.
    if (!fresh && !target.isLocal() &&
        std::none_of(others.cbegin(), others.cend(),
                     [&](const Other &other) { return other.id == target.id; }))
        others.append({target.id, target.name, std::nullopt});
    // Machines of one name are told apart by their id.
    QHash<QString, int> names;
    // Counted without regard to case: "Studio" with id 4 and "studio" with id 9 both count as 2
    // and become "Studio · Mac #4" and "studio · Mac #9". Several unnamed machines share the
    // fallback text and are told apart the same way.
    for (const Other &other : others)
        ++names[other.title.toCaseFolded()];
    for (const Other &other : others) {
        QString title = other.title;
        if (names.value(other.title.toCaseFolded()) > 1)
            title += kSeparator + u"Mac #"_s + QString::number(other.id);
        if (!fresh)
            title += kSeparator + saved;
        else if (other.online == false)
            title += kSeparator + LanguageManager::localized("macos.machine.offline");
        // The target takes the bare title, so suffixes such as "offline" never end up in the
        // active machine's name. Selection compares ids, so a renamed machine stays checked.
        entries.append({Entry::Kind::Machine, MachineTarget::remote(other.id, other.title), title,
                        !target.isLocal() && target.id == other.id});
    }

    using Kind = MyMacsStore::LoadState::Kind;
    switch (store.loadState().kind) {
    case Kind::Loading:
        entries.append({Entry::Kind::Status, {},
                        LanguageManager::localized("macos.machine_switcher_menu.loading")});
        break;
    case Kind::Empty:
        entries.append({Entry::Kind::Status, {},
                        LanguageManager::localized("macos.machine_switcher_menu.empty")});
        break;
    case Kind::Failed:
        entries.append({Entry::Kind::Status, {},
                        LanguageManager::localized("macos.machine_switcher_menu.failed")});
        break;
    // These two states add no status line; the machines speak for themselves.
    case Kind::Idle:
    case Kind::Loaded:
        break;
    }
    entries.append({Entry::Kind::Refresh, {}, LanguageManager::localized("macos.inbox_view.refresh")});
    return entries;
}

void GlobalMachineSwitcherControl::setSignedIn(bool signedIn)
{
    if (m_signedIn == signedIn)
        return;
    m_signedIn = signedIn;
    sync();
}

QString GlobalMachineSwitcherControl::machineName() const
{
    const MachineTarget target = m_active ? m_active->target() : MachineTarget::thisMac();
    if (target.isLocal())
        return MachineNames::thisMachineDisplayName();
    return MachineNames::normalized(target.name, LanguageManager::localized("macos.machine.unnamed"));
}

// A machine missing from the list counts as not offline, since nothing is reported about it.
bool GlobalMachineSwitcherControl::isOffline() const
{
    if (!m_active || !m_store || m_active->target().isLocal())
        return false;
    const MyMacsStore::Machine *machine = m_store->machine(m_active->target().id);
    return machine && !machine->daemon.reportedRelayConnected();
}

// Brings the whole button in line with both stores. It is safe to repeat and runs after every
// change of machines, load state, target or sign-in.
void GlobalMachineSwitcherControl::sync()
{
    const MachineTarget target = m_active ? m_active->target() : MachineTarget::thisMac();
    // Never a window of its own: without a parent it only hides.
    const bool shown = m_store && isShown(*m_store, target, m_signedIn);
    if (parentWidget() || !shown)
        setVisible(shown);
    const QString name = machineName();
    setSymbol(target.isLocal() ? u"desktopcomputer"_s : u"server.rack"_s);
    setText(isOffline() ? name + kSeparator + LanguageManager::localized("macos.machine.offline")
                        : name);
    setToolTip(LanguageManager::localized("macos.terminal_viewer_window.switch_machine") +
               kSeparator + name);
    setAccessibleDescription(name);
    // An open menu follows, once the action that changed things has finished.
    if (m_menu)
        QMetaObject::invokeMethod(
            this, [this] {
                // Checked again when the queued call runs, because the menu may have closed in the
                // meantime.
                if (m_menu && m_menu->isVisible())
                    fillMenu();
            },
            Qt::QueuedConnection);
}

// Replaces a menu that is still open with a new one. `popup` returns at once, so the refresh
// starts while the menu already shows the lines known so far.
void GlobalMachineSwitcherControl::openMenu()
{
    if (!m_store || !m_active)
        return;
    if (m_menu)
        m_menu->close();
    m_menu = new QMenu(this);
    m_menu->setObjectName(u"global-machine-switcher-menu"_s);
    // Closing destroys the menu, which resets the `QPointer`; that is how `menu` comes to return
    // null.
    m_menu->setAttribute(Qt::WA_DeleteOnClose);
    m_menuEntries.clear();
    fillMenu();
    // The point is the button's lower left corner.
    m_menu->popup(mapToGlobal(QPoint(0, height())));
    // Each opening asks the relay again; the menu follows the answer.
    m_store->refresh();
}

void GlobalMachineSwitcherControl::fillMenu()
{
    const QList<Entry> lines = entries(*m_store, m_active->target());
    // Unchanged lines keep their actions, so a refresh that brings nothing new does not disturb
    // the item under the pointer.
    if (lines == m_menuEntries && !m_menu->actions().isEmpty())
        return;
    m_menuEntries = lines;
    // Deletes the old actions. This is why `sync` queues the rebuild: done directly from a
    // triggered action, it would delete the action still emitting its signal.
    m_menu->clear();
    for (const Entry &entry : lines) {
        if (entry.kind == Entry::Kind::Refresh)
            m_menu->addSeparator();
        QAction *action = m_menu->addAction(entry.title);
        switch (entry.kind) {
        case Entry::Kind::Machine:
            action->setCheckable(true);
            action->setChecked(entry.selected);
            action->setObjectName(entry.target.isLocal()
                                      ? u"machine-switcher-this-mac"_s
                                      : u"machine-switcher-pick-"_s + QString::number(entry.target.id));
            break;
        case Entry::Kind::Status:
            action->setEnabled(false);
            action->setObjectName(u"machine-switcher-status"_s);
            break;
        case Entry::Kind::Refresh:
            action->setObjectName(u"machine-switcher-refresh"_s);
            break;
        }
        // The entry is captured by copy, because the action outlives `lines`.
        connect(action, &QAction::triggered, this, [this, entry] { choose(entry); });
    }
}

// Status lines do nothing, and this computer needs no check, so it is set without waiting.
void GlobalMachineSwitcherControl::choose(const Entry &entry)
{
    if (!m_active || !m_store)
        return;
    switch (entry.kind) {
    case Entry::Kind::Status:
        return;
    case Entry::Kind::Refresh:
        refreshList();
        return;
    case Entry::Kind::Machine:
        break;
    }
    if (entry.target.isLocal()) {
        m_active->setTarget(MachineTarget::thisMac());
        return;
    }
    // The check may run after the store is destroyed, so it holds a weak pointer. A store that is
    // gone counts as cancelled, which shows no notice.
    QPointer<MyMacsStore> store = m_store;
    m_active->requestSwitch(
        entry.target,
        [store](qint64 id) -> QCoro::Task<std::expected<bool, ActiveMachineStore::CheckFailure>> {
            if (!store)
                co_return std::unexpected(ActiveMachineStore::CheckFailure{.cancelled = true});
            auto checking = store->confirmMachine(id);
            const auto confirmed = co_await checking;
            // Only the cancelled flag is passed on; the switcher shows its own notice in place of
            // the error text.
            if (!confirmed)
                co_return std::unexpected(
                    ActiveMachineStore::CheckFailure{.cancelled = confirmed.error().cancelled});
            co_return *confirmed;
        });
}

// Needs both stores to be present on entry, which `choose` has checked.
QCoro::Task<> GlobalMachineSwitcherControl::refreshList()
{
    const std::shared_ptr<bool> alive = m_alive;
    QPointer<ActiveMachineStore> active = m_active;
    // Target and notice are noted before the wait, to tell afterwards whether they still belong to
    // the same situation.
    const MachineTarget target = active->target();
    const auto notice = active->switcherNotice();
    co_await m_store->refresh();
    // The flag is a shared copy and is tested first, since members may be read only while the
    // control lives. If the target changed meanwhile, the notice is left alone.
    if (!*alive || !active || active->target() != target)
        co_return;
    // A list that answers again takes back the notice that it could not be reached.
    using Notice = ActiveMachineStore::SwitcherNotice;
    // The notice must have been there before the refresh and still be there after it. `MacRemoved`
    // is never cleared here.
    if (notice == Notice::RefreshFailed && active->switcherNotice() == Notice::RefreshFailed &&
        m_store && m_store->loadState().isSettled())
        active->setSwitcherNotice(std::nullopt);
}

} // namespace VaskelDesktop

#include "moc_GlobalMachineSwitcherControl.cpp"
