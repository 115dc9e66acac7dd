/*
 * Gathers named time stamps in one process-wide state, turns them into milliseconds since process
 * start and writes them out a single time. observeAppKitMilestones() sets up the sources: a posted
 * call, an application event filter and a focus connection. The filter and the focus handler each
 * mark their phase and then call emitIfReady(), which builds the JSON, appends it to the log and
 * prints it. Whichever of the two comes first normally triggers the record, and marks that arrive
 * afterwards are dropped.
 */
#include "App/LaunchLatency.h"

#include "App/AppBuildInfo.h"
#include "App/ProcessClock.h"

#include <DesktopIsolationCore/DataHome.h>
#include <DesktopIsolationCore/Environment.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::LaunchLatency {

namespace {

constexpr double kNanosecondsPerSecond = 1e9;
constexpr auto kMissing = "?";

struct State
{
    QList<Mark> marks;
    bool emitted = false;
    bool observing = false;
    QMetaObject::Connection focusObserver;
};

State &state()
{
    static State value;
    return value;
}

/// Watches every event of the application for the first expose of a top-level window: the
/// moment its first frame is drawn. Goes away once it has seen it.
class FirstFrameObserver : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sees the events of all objects, so the cheap type test comes first;
        // isWindowType() must hold before the cast below is valid. Each path returns false, which
        // lets the event travel on to its window.
        if (event->type() != QEvent::Expose || !watched->isWindowType())
            return false;
        const auto *window = static_cast<const QWindow *>(watched);
        // Menus, tool tips and popups are not the console's frame.
        const Qt::WindowType type = window->type();
        // An expose event also arrives when a window stops being visible, hence isExposed(). A
        // window with a parent is embedded in another one and does not count.
        if (!window->isExposed() || window->parent() || (type != Qt::Window && type != Qt::Dialog))
            return false;
        QCoreApplication::instance()->removeEventFilter(this);
        // Deletion is deferred because this object is still executing its own event filter.
        deleteLater();
        mark(QLatin1String(kFirstUpdate));
        emitIfReady();
        return false;
    }
};

bool isMarked(const QString &name)
{
    const QList<Mark> &marks = state().marks;
    return std::any_of(marks.begin(), marks.end(),
                       [&name](const Mark &mark) { return mark.phase == name; });
}

double uptimeSeconds()
{
    return double(ProcessClock::boottimeNanoseconds()) / kNanosecondsPerSecond;
}

QString orMissing(const QString &value)
{
    return value.isEmpty() ? QString::fromLatin1(kMissing) : value;
}

QJsonObject phaseMilliseconds(const QList<Mark> &marks, double processStart)
{
    QJsonObject phases;
    // Both times are seconds on the same clock: a start of 100.0 and a mark at 100.2504 give 250.
    // The object sorts by key, so the order of the marks is lost here.
    for (const Mark &mark : marks)
        phases.insert(mark.phase, qint64(std::round((mark.uptimeSeconds - processStart) * 1000)));
    return phases;
}

void printFirstFrame(const QJsonObject &phases, const QString &json)
{
    QJsonValue firstFrame = phases.value(QLatin1String(kFirstUpdate));
    if (firstFrame.isUndefined())
        firstFrame = phases.value(QLatin1String(kFirstKeyWindow));
    if (firstFrame.isUndefined())
        return;
    const QString line = u"[launch-latency] exec\u2192first frame "_s +
                         QString::number(firstFrame.toInteger()) + u"ms "_s + json + u'\n';
    // The arrow takes several bytes in UTF-8, so the length comes from the encoded bytes; the
    // flush shows the line at once even when standard output is a buffered pipe.
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

void mark(const QString &name)
{
    if (state().emitted || isMarked(name))
        return;
    state().marks.append({name, uptimeSeconds()});
}

void observeAppKitMilestones()
{
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object the flag stays unset, so a later call can still register.
    if (state().observing || !app)
        return;
    state().observing = true;

    // Posted, so it runs on the loop's first turn; a zero timer would wait for the timer pass.
    QMetaObject::invokeMethod(
        app, [] { mark(QLatin1String(kDidFinishLaunching)); }, Qt::QueuedConnection);

    if (auto *gui = qobject_cast<QGuiApplication *>(app)) {
        gui->installEventFilter(new FirstFrameObserver(gui));
        // The handle lives in the shared state because the handler disconnects itself, and the
        // handle exists only once connect() has returned.
        state().focusObserver =
            QObject::connect(gui, &QGuiApplication::focusWindowChanged, gui, [](QWindow *window) {
                if (!window)
                    return;
                QObject::disconnect(state().focusObserver);
                mark(QLatin1String(kFirstKeyWindow));
                emitIfReady();
            });
    }
}

std::optional<double> processStartUptime()
{
    const auto start = ProcessClock::processStartBoottimeNanoseconds();
    if (!start)
        return std::nullopt;
    return double(*start) / kNanosecondsPerSecond;
}

void emitIfReady()
{
    if (state().emitted)
        return;
    if (!isMarked(QLatin1String(kFirstUpdate)) && !isMarked(QLatin1String(kFirstKeyWindow)))
        return;
    // A failure here leaves `emitted` unset, so a later milestone may try again.
    const auto processStart = processStartUptime();
    if (!processStart)
        return;
    // Set before any output, so a failed write is not repeated.
    state().emitted = true;

    const QString json =
        recordJson(state().marks, *processStart, QCoreApplication::applicationPid(),
                   AppBuildInfo::infoString(QLatin1String(AppBuildInfo::kBuildNumberKey)),
                   AppBuildInfo::infoString(QLatin1String(AppBuildInfo::kMarketingVersionKey)),
                   QDateTime::currentDateTimeUtc());
    appendRecordLine(json);
    printFirstFrame(phaseMilliseconds(state().marks, *processStart), json);
}

void appendRecordLine(const QString &text)
{
    // The env-derived home, not the one a running daemon publishes: launch timing belongs to
    // this process's own data home.
    const QString home = DesktopIsolationCore::DataHome::resolve(
        DesktopIsolationCore::processEnvironment(), DesktopIsolationCore::platformHomeDirectory());
    const QString folder = DesktopIsolationCore::joinPath(home, u"logs"_s);
    QDir().mkpath(folder);
    QFile file(DesktopIsolationCore::joinPath(folder, QLatin1String(kRecordFileName)));
    // A folder that could not be created shows up here as a failed open. Append mode keeps the
    // lines of earlier launches.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write((text + u'\n').toUtf8());
}

QList<Mark> marks()
{
    return state().marks;
}

QString recordJson(const QList<Mark> &marks, double processStart, qint64 pid, const QString &build,
                   const QString &version, const QDateTime &atUtc)
{
    const QJsonObject record{
        {u"atUtc"_s, atUtc.toUTC().toString(Qt::ISODate)},
        {u"build"_s, orMissing(build)},
        {u"phasesMs"_s, phaseMilliseconds(marks, processStart)},
        {u"pid"_s, pid},
        {u"schema"_s, kSchema},
        {u"version"_s, orMissing(version)},
    };
    return QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
}

} // namespace VaskelDesktop::LaunchLatency
