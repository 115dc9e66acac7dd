#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <optional>

class QSocketNotifier;

namespace HostPlatform {

/// Tells when memory gets tight. The base class never emits by itself: a subclass (the kernel's
/// pressure stall information, or a test's) calls `report`. Main thread.
class MemoryPressure : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    /// Whether this source can tell anything at all.
    virtual bool isAvailable() const { return false; }
    /// The process-wide source: pressure stall information when the kernel offers it.
    static MemoryPressure &system();

signals:
    /// Memory is tight: drop what can be rebuilt.
    void pressured();

protected:
    void report() { emit pressured(); }
};

/// Memory pressure from a PSI trigger: a "full" stall (every runnable task waiting on memory) of
/// `kStallMicros` in a window of `kWindowMicros` on `/proc/pressure/memory`, else on the user cgroup's `memory.pressure`. The
/// kernel wakes a `QSocketNotifier` (exception kind, poll's POLLPRI) when it fires, at most once
/// per window; the report the kernel gives as the trigger is set up is dropped. Without PSI, or where the trigger is refused, it is not available and never
/// emits.
class PsiMemoryPressure : public MemoryPressure
{
    Q_OBJECT

public:
    /// Unprivileged triggers need a window that is a multiple of 2 s.
    static constexpr qint64 kWindowMicros = 2'000'000;
    /// A tenth of the window: reclaim that a start-up's burst of allocations causes stays below.
    static constexpr qint64 kStallMicros = 200'000;

    /// On the first of `paths` that takes the trigger; with none, on the system's candidates.
    explicit PsiMemoryPressure(std::optional<QStringList> paths = std::nullopt,
                               QObject *parent = nullptr);
    ~PsiMemoryPressure() override;

    bool isAvailable() const override { return m_fd >= 0; }
    /// The file the trigger is set on; empty when not available.
    QString path() const { return m_path; }

    /// "/proc/pressure/memory", then the `memory.pressure` of this process's cgroup (v2).
    static QStringList systemPaths();
    /// The trigger text written to the file.
    static QByteArray triggerText();

private:
    int m_fd = -1;
    QString m_path;
    /// Since the trigger was set; reports within its first window are dropped.
    QElapsedTimer m_armed;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace HostPlatform
