#include "MemoryPressure.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace HostPlatform {

namespace {

Q_LOGGING_CATEGORY(lcPressure, "vaskel.host.memory-pressure")

} // namespace

MemoryPressure &MemoryPressure::system()
{
    static auto *const source = new PsiMemoryPressure;
    return *source;
}

QStringList PsiMemoryPressure::systemPaths()
{
    QStringList paths{u"/proc/pressure/memory"_s};
    QFile cgroup(u"/proc/self/cgroup"_s);
    if (cgroup.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : cgroup.readAll().split('\n')) {
            // cgroup v2: "0::<path>"
            if (line.startsWith("0::"))
                paths << u"/sys/fs/cgroup"_s + QString::fromUtf8(line.mid(3)).trimmed() +
                             u"/memory.pressure"_s;
        }
    }
    return paths;
}

QByteArray PsiMemoryPressure::triggerText()
{
    return "full " + QByteArray::number(kStallMicros) + ' ' + QByteArray::number(kWindowMicros);
}

PsiMemoryPressure::PsiMemoryPressure(std::optional<QStringList> paths, QObject *parent)
    : MemoryPressure(parent)
{
    const QByteArray trigger = triggerText();
    for (const QString &candidate : paths.value_or(systemPaths())) {
        const int fd = ::open(QFile::encodeName(candidate).constData(),
                              O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The trigger text goes with its terminating zero, as the kernel documents it.
        if (::write(fd, trigger.constData(), size_t(trigger.size() + 1)) < 0) {
            ::close(fd);
            continue;
        }
        m_fd = fd;
        m_path = candidate;
        break;
    }
    if (m_fd < 0) {
        qCInfo(lcPressure) << "no memory pressure information; caches expire when idle only";
        return;
    }
    m_armed.start();
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Exception, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        // A new trigger reports once as it is set up, before any window has passed: that is
        // not pressure.
        if (m_armed.nsecsElapsed() / 1000 < kWindowMicros)
            return;
        report();
    });
}

PsiMemoryPressure::~PsiMemoryPressure()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace HostPlatform

#include "moc_MemoryPressure.cpp"
