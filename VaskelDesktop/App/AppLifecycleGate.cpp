/*
 * Reduces the application's state, its windows and the sleep flags to one boolean and signals when
 * it flips. Qt signals, the application-wide event filter and the D-Bus sleep announcements all
 * arrive at handle(), which updates the sleep and termination flags and then calls recompute().
 * Windows and application state are not cached: recompute() reads them afresh through m_host, so a
 * notice merely says that something may have changed. visibilityPublisher() builds on the change
 * signal and narrows it to one surface.
 */
#include "App/AppLifecycleGate.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QWindow>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

Q_LOGGING_CATEGORY(lcGate, "com.bremaldoun.vaskel-status.lifecycle-gate")

constexpr auto kTerminalViewerSurface = "terminal-viewer";
constexpr auto kLoginService = "org.freedesktop.login1";
constexpr auto kLoginPath = "/org/freedesktop/login1";
constexpr auto kLoginManagerInterface = "org.freedesktop.login1.Manager";
constexpr auto kPrepareForSleep = "PrepareForSleep";

bool affectsVisibility(QEvent::Type type)
{
    switch (type) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Expose:
    case QEvent::WindowStateChange:
        return true;
    default:
        return false;
    }
}

} // namespace

AppLifecycleGate::AppLifecycleGate(bool observe, QObject *parent) : QObject(parent)
{
    // m_host keeps its empty functions here; handle() returns early while m_observing is false, so
    // they are not called.
    if (!observe)
        return;
    m_host = {&qtApplicationState, &qtWindows};
    m_observing = true;
    observeQt();
    followSleep(QDBusConnection::systemBus());
    // The connections report later changes only, so the starting value is read here. Nobody can be
    // connected yet; callers get this value from the getter.
    recompute(nullptr);
}

AppLifecycleGate::AppLifecycleGate(Host host, QObject *parent)
    : QObject(parent), m_observing(true), m_host(std::move(host))
{
    recompute(nullptr);
}

AppLifecycleGate::~AppLifecycleGate() = default;

AppLifecycleGate &AppLifecycleGate::shared()
{
    // The gate is never deleted, so its destructor does not run in static teardown, when the
    // application object may already be gone.
    static auto *gate = new AppLifecycleGate(true);
    return *gate;
}

void AppLifecycleGate::handle(Notice notice, const void *window)
{
    if (!m_observing)
        return;
    const void *excluded = nullptr;
    switch (notice) {
    case Notice::ApplicationStateChanged:
    case Notice::WindowChanged:
        break;
    // The exclusion lasts for this one recompute; a later notice counts the window again if the
    // host still reports it as visible.
    case Notice::WindowWillClose:
        // The closing window is still listed and visible while it is announced.
        excluded = window;
        break;
    case Notice::WillTerminate:
        m_terminating = true;
        break;
    case Notice::WillSleep:
        m_sleeping = true;
        break;
    case Notice::DidWake:
        m_sleeping = false;
        break;
    // Screen sleep and system sleep have separate flags, so waking one does not cancel the other.
    case Notice::ScreensDidSleep:
        m_screensSleeping = true;
        break;
    case Notice::ScreensDidWake:
        m_screensSleeping = false;
        break;
    }
    recompute(excluded);
}

void AppLifecycleGate::recompute(const void *excludedWindow)
{
    const QList<WindowFacts> windows = m_host.windows();
    // One window has to meet all the conditions by itself: a minimized main window with a visible
    // transient dialog gives false.
    const bool someWindowCounts =
        std::any_of(windows.cbegin(), windows.cend(), [excludedWindow](const WindowFacts &w) {
            return w.window != excludedWindow && !w.hasParent && w.visible && !w.minimized &&
                   w.onScreen;
        });
    const ApplicationState state = m_host.applicationState();
    const bool value = !m_sleeping && state == ApplicationState::Active && !m_terminating &&
                       !m_screensSleeping && someWindowCounts;
    if (value == m_isForegroundAndVisible)
        return;
    // Stored before the signal, so a slot that calls the getter sees the new value.
    m_isForegroundAndVisible = value;
    emit isForegroundAndVisibleChanged(m_isForegroundAndVisible);
}

std::function<void(const QString &surface)>
AppLifecycleGate::visibilityPublisher(QObject *context, std::function<void(bool visible)> receiver)
{
    struct State
    {
        std::optional<QString> surface;
        std::optional<bool> lastSent;
        std::function<void(bool)> receiver;
    };
    // The signal connection and the returned function share this state, which lives until both are
    // gone. The QPointer lets the returned function be called after the gate is destroyed; it then
    // sends nothing.
    auto state = std::make_shared<State>(State{std::nullopt, std::nullopt, std::move(receiver)});
    QPointer gate(this);
    auto evaluate = [gate, state] {
        if (!gate || !state->surface)
            return;
        const bool visible = gate->isForegroundAndVisible() &&
                             *state->surface == QLatin1StringView(kTerminalViewerSurface);
        // An empty lastSent equals neither true nor false, so the first surface always causes a
        // send, even of false. With the gate true, the surfaces "terminal-viewer", "a", "b" send
        // true, false and nothing.
        if (state->lastSent == visible)
            return;
        // Recorded before the call, so a receiver that triggers another evaluation is compared
        // with the value it is just being given.
        state->lastSent = visible;
        state->receiver(visible);
    };
    connect(this, &AppLifecycleGate::isForegroundAndVisibleChanged, context, evaluate);
    return [state, evaluate](const QString &surface) {
        state->surface = surface;
        evaluate();
    };
}

QList<AppLifecycleGate::WindowFacts> AppLifecycleGate::qtWindows()
{
    QList<WindowFacts> facts;
    for (const QWindow *window : QGuiApplication::topLevelWindows()) {
        facts << WindowFacts{window, window->transientParent() != nullptr, window->isVisible(),
                             bool(window->windowStates() & Qt::WindowMinimized),
                             window->isExposed() && window->screen()};
    }
    return facts;
}

AppLifecycleGate::ApplicationState AppLifecycleGate::qtApplicationState()
{
    switch (QGuiApplication::applicationState()) {
    case Qt::ApplicationActive:
        return ApplicationState::Active;
    case Qt::ApplicationHidden:
        return ApplicationState::Hidden;
    // Suspended lands here too; recompute() accepts Active alone, so the difference does not
    // matter to it.
    default:
        return ApplicationState::Inactive;
    }
}

bool AppLifecycleGate::eventFilter(QObject *watched, QEvent *event)
{
    // Installed on the application, the filter sees events of every object, so it keeps to QWindow
    // objects. It just observes: the base call returns false and the event goes on to its target.
    if (affectsVisibility(event->type()) && watched->isWindowType() && !m_windowChangeQueued) {
        // A window's own state settles while its event is delivered: read it afterwards, once
        // for a burst of them.
        m_windowChangeQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before handle(), so an event raised during the recompute queues another
                // pass.
                m_windowChangeQueued = false;
                handle(Notice::WindowChanged);
            },
            Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void AppLifecycleGate::observeQt()
{
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!application)
        return;
    connect(application, &QGuiApplication::applicationStateChanged, this,
            [this] { handle(Notice::ApplicationStateChanged); });
    connect(application, &QGuiApplication::focusWindowChanged, this,
            [this] { handle(Notice::WindowChanged); });
    connect(application, &QCoreApplication::aboutToQuit, this,
            [this] { handle(Notice::WillTerminate); });
    application->installEventFilter(this);
}

void AppLifecycleGate::followSleep(QDBusConnection bus)
{
    if (!bus.isConnected()) {
        qCDebug(lcGate) << "no bus; sleep is not followed";
        return;
    }
    // Matching on the well-known name would ask the bus for its owner with a blocking call, so
    // the match takes any sender and the slot accepts only the name's current owner.
    const bool connected = bus.connect(
        QString(), QLatin1StringView(kLoginPath), QLatin1StringView(kLoginManagerInterface),
        QLatin1StringView(kPrepareForSleep), this, SLOT(onPrepareForSleep(bool, QDBusMessage)));
    if (!connected) {
        qCWarning(lcGate) << "could not follow sleep:" << bus.lastError().message();
        return;
    }

    // Shared by the two lambdas below, whose order of arrival is open. If the change signal names
    // ":1.9" before the query answers ":1.5", the answer is dropped.
    auto ownerSeen = std::make_shared<bool>(false);
    auto *watcher = new QDBusServiceWatcher(QLatin1StringView(kLoginService), bus,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this, ownerSeen](const QString &, const QString &, const QString &newOwner) {
                *ownerSeen = true;
                // Empty when the service leaves the bus; onPrepareForSleep() then refuses
                // announcements until a new owner appears.
                m_sleepAnnouncer = newOwner;
            });

    QDBusMessage ownerQuery =
        QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                       u"org.freedesktop.DBus"_s, u"GetNameOwner"_s);
    ownerQuery << QString::fromLatin1(kLoginService);
    auto *pending = new QDBusPendingCallWatcher(bus.asyncCall(ownerQuery), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, ownerSeen](QDBusPendingCallWatcher *call) {
                // An error, such as the name having no owner yet, leaves the announcer as it is;
                // the watcher fills it in when the service starts.
                const QDBusPendingReply<QString> reply = *call;
                // An owner change seen meanwhile is newer than this answer.
                if (!reply.isError() && !*ownerSeen)
                    m_sleepAnnouncer = reply.value();
                call->deleteLater();
            });
}

void AppLifecycleGate::onPrepareForSleep(bool start, const QDBusMessage &message)
{
    // A received signal carries its sender's unique name, which is why the comparison is with the
    // owner and not with kLoginService. Until the owner is known, announcements are ignored.
    if (m_sleepAnnouncer.isEmpty() || message.service() != m_sleepAnnouncer) {
        qCWarning(lcGate) << "ignored a sleep announcement from" << message.service();
        return;
    }
    handle(start ? Notice::WillSleep : Notice::DidWake);
}

} // namespace VaskelDesktop

#include "moc_AppLifecycleGate.cpp"
