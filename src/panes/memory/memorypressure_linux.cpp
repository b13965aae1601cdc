#include "panes/memory/machinememory_posix.h"
#include "panes/memory/memorypressure.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace {

// Tasks stalled on memory for 150 ms within 2 s. Two seconds is also the shortest window the
// kernel lets a user without privileges watch.
constexpr char Trigger[] = "some 150000 2000000";

// Pressure stall information: the kernel marks the descriptor with priority data when the
// trigger's threshold is crossed. Covers the whole system and, on the unified hierarchy, the
// process's own cgroup.
int openTrigger(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::write(fd, Trigger, sizeof Trigger) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A memory cgroup of version 1 tells its pressure through an eventfd registered with
// cgroup.event_control.
PressureSource openCgroupLevel(const QString &folder) {
    const QByteArray level = QFile::encodeName(folder + QStringLiteral("/memory.pressure_level"));
    const QByteArray control = QFile::encodeName(folder + QStringLiteral("/cgroup.event_control"));
    const int levelFd = ::open(level.constData(), O_RDONLY | O_CLOEXEC);
    if (levelFd < 0)
        return {};
    const int event = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int controlFd = ::open(control.constData(), O_WRONLY | O_CLOEXEC);
    const QByteArray line =
        QByteArray::number(event) + ' ' + QByteArray::number(levelFd) + " medium";
    if (event < 0 || controlFd < 0 || ::write(controlFd, line.constData(), line.size()) < 0) {
        for (const int fd : {levelFd, event, controlFd})
            if (fd >= 0)
                ::close(fd);
        return {};
    }
    ::close(controlFd);
    return {event, PressureSource::Kind::Readable, levelFd};
}

} // namespace

std::vector<PressureSource> openPressureSources() {
    std::vector<PressureSource> sources;
    if (const int fd = openTrigger(QStringLiteral("/proc/pressure/memory")); fd >= 0)
        sources.push_back({fd, PressureSource::Kind::Priority, -1});
    // A cgroup's limit is reached long before the system runs short.
    // The unified hierarchy's own root stands for the whole system, already watched: only a
    // cgroup with a memory limit of its own counts.
    const QString unified = memoryCgroupFolder(QString(), true);
    const bool limited =
        !unified.isEmpty() && QFile::exists(unified + QStringLiteral("/memory.max"));
    const int cgroupFd = limited ? openTrigger(unified + QStringLiteral("/memory.pressure")) : -1;
    if (cgroupFd >= 0) {
        sources.push_back({cgroupFd, PressureSource::Kind::Priority, -1});
    } else if (const QString v1 = memoryCgroupFolder(QString(), false); !v1.isEmpty()) {
        if (const PressureSource level = openCgroupLevel(v1); level.fd >= 0)
            sources.push_back(level);
    }
    return sources;
}

void clearPressureSource(const PressureSource &source) {
    if (source.kind != PressureSource::Kind::Readable)
        return;
    std::uint64_t count = 0;
    while (::read(source.fd, &count, sizeof count) > 0) {
    }
}

void closePressureSource(const PressureSource &source) {
    for (const int fd : {source.fd, source.keep})
        if (fd >= 0)
            ::close(fd);
}
