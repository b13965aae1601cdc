/*
 * Works out how much memory this process may use from /proc, the memory cgroups and its own
 * resource limits. The file readers give nothing for text that is missing or does not parse, so a
 * source that fails adds no limit. findCgroup() joins the mount table with the process's cgroup
 * path to get a folder, and readCgroup() climbs from there to the mount point.
 * readMachineMemoryUnder() merges both cgroup versions and the resource limits through tighter(),
 * where 0 stands for no limit.
 */
#include "panes/memory/machinememory_posix.h"

#include <QFile>
#include <QList>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace {

// Above this a cgroup v1 limit means "none" (it is written as the largest page count).
constexpr qint64 NoLimitAbove = qint64(1) << 62;
// An address-space or data limit also counts what is reserved and never touched: each thread's
// stack and each allocator arena (64 MiB apiece) take address space, not memory. Measured: about
// 1.2 GiB of address space for a program that holds 100 MiB.
constexpr qint64 AddressReserve = qint64(1) << 30;

QByteArray readText(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The text ends with a newline, hence the trimming. A word such as "max" does not parse and so
// counts as no value.
std::optional<qint64> readBytes(const QString &path) {
    const QByteArray text = readText(path).trimmed();
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

std::optional<qint64> readLimit(const QString &path) {
    const std::optional<qint64> value = readBytes(path);
    if (!value || *value >= NoLimitAbove)
        return std::nullopt;
    return value;
}

// Finds "key:" at the start of a line and turns its KiB into bytes: "MemTotal: 16384 kB" gives
// 16384 * 1024 = 16777216. The colon test keeps a key from matching a longer name that begins with
// it. 0 means that no usable line was found.
qint64 meminfoBytes(const QByteArray &meminfo, QByteArrayView key) {
    for (const QByteArray &line : meminfo.split('\n')) {
        if (!line.startsWith(key) || line.size() <= key.size() || line.at(key.size()) != ':')
            continue;
        const QList<QByteArray> words = line.mid(key.size() + 1).simplified().split(' ');
        bool ok = false;
        const qint64 kib = words.value(0).toLongLong(&ok);
        return ok && kib >= 0 ? kib * 1024 : 0;
    }
    return 0;
}

// Mount points write a space, tab, newline or backslash as \ooo.
QString unescapeMountPath(const QByteArray &field) {
    QByteArray path;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Three more characters must follow the backslash. In "/a\040b" the digits 040 are octal
        // for 32, a space; i moves past them and the loop's own step goes on to b. Anything that
        // is not octal leaves the backslash as it stands.
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                path += char(code);
                i += 3;
                continue;
            }
        }
        path += field.at(i);
    }
    return QString::fromLocal8Bit(path);
}

struct Mount {
    QByteArray root;
    QString point;
};

// The mount of the memory cgroup: version 1 (a "cgroup" mount with the memory controller) or the
// unified hierarchy ("cgroup2").
std::optional<Mount> findMount(const QByteArray &mountinfo, bool unified) {
    for (const QByteArray &line : mountinfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields before the lone dash varies, so the type and options are
        // counted from the dash, while the root and mount point have the fixed places 3 and 4.
        const qsizetype dash = fields.indexOf("-");
        if (dash < 5 || dash + 3 > fields.size())
            continue;
        const QByteArray &type = fields.at(dash + 1);
        if (unified ? type != "cgroup2"
                    : type != "cgroup" || !fields.at(dash + 3).split(',').contains("memory"))
            continue;
        return Mount{fields.at(3), unescapeMountPath(fields.at(4))};
    }
    return std::nullopt;
}

// This process's cgroup path in the memory hierarchy, from /proc/self/cgroup.
std::optional<QByteArray> findCgroupPath(const QByteArray &cgroups, bool unified) {
    for (const QByteArray &line : cgroups.split('\n')) {
        const qsizetype first = line.indexOf(':');
        const qsizetype second = line.indexOf(':', first + 1);
        if (first < 0 || second < 0)
            continue;
        // A version 1 line such as "4:memory:/a" names its controllers between the colons; the
        // unified one, "0::/a", leaves them empty. Only the first two colons split the line, so
        // the path may contain more.
        const QByteArray controllers = line.mid(first + 1, second - first - 1);
        const bool isUnified = line.left(first) == "0" && controllers.isEmpty();
        if (unified ? isUnified : controllers.split(',').contains("memory"))
            return line.mid(second + 1).trimmed();
    }
    return std::nullopt;
}

struct CgroupPlace {
    QString mountPoint;
    QStringList levels;
    QString folder() const {
        return levels.isEmpty() ? mountPoint : mountPoint + u'/' + levels.join(u'/');
    }
};

std::optional<CgroupPlace> findCgroup(const QString &root, bool unified) {
    const std::optional<Mount> mount =
        findMount(readText(root + QStringLiteral("/proc/self/mountinfo")), unified);
    const std::optional<QByteArray> path =
        findCgroupPath(readText(root + QStringLiteral("/proc/self/cgroup")), unified);
    if (!mount || !path)
        return std::nullopt;
    // With a mount root of /a, the path /a/b becomes /b. The slash in the prefix test keeps /ab
    // from passing as a child of /a. A path outside the mount's root leaves this empty, and the
    // mount point itself is used.
    QByteArray relative;
    // A cgroup namespace mounts the process's own cgroup as the root; its path is then "/".
    if (mount->root == "/")
        relative = *path;
    else if (path->startsWith(mount->root + '/') || *path == mount->root)
        relative = path->mid(mount->root.size());
    return CgroupPlace{root + mount->point,
                       QString::fromLocal8Bit(relative).split(u'/', Qt::SkipEmptyParts)};
}

// A headroom of 0 is a real answer, a full cgroup, so hasHeadroom tells it apart from one that
// could not be read. A limit of 0 means none.
struct CgroupFacts {
    qint64 limit = 0;
    qint64 headroom = 0;
    bool hasHeadroom = false;
};

// A limit anywhere above the process's cgroup applies to it, so each level up to the mount
// counts; the tightest wins.
CgroupFacts readCgroup(const QString &root, bool unified) {
    CgroupFacts facts;
    std::optional<CgroupPlace> place = findCgroup(root, unified);
    if (!place)
        return facts;
    const QStringList limitFiles =
        unified ? QStringList{QStringLiteral("memory.max"), QStringLiteral("memory.high")}
                : QStringList{QStringLiteral("memory.limit_in_bytes")};
    const QString usageFile =
        unified ? QStringLiteral("memory.current") : QStringLiteral("memory.usage_in_bytes");
    for (;;) {
        const QString folder = place->folder() + u'/';
        for (const QString &name : limitFiles) {
            const std::optional<qint64> limit = readLimit(folder + name);
            if (!limit)
                continue;
            if (facts.limit == 0 || *limit < facts.limit)
                facts.limit = *limit;
            if (const std::optional<qint64> usage = readBytes(folder + usageFile)) {
                // Limit and headroom are minimised separately, as they can come from different
                // levels: a child with 0.2 of 1 GiB used has 0.8 left, but a parent with 3.9 of 4
                // GiB used leaves 0.1. The result is a limit of 1 GiB and a headroom of 0.1.
                const qint64 headroom = std::max<qint64>(*limit - *usage, 0);
                if (!facts.hasHeadroom || headroom < facts.headroom)
                    facts.headroom = headroom;
                facts.hasHeadroom = true;
            }
        }
        if (place->levels.isEmpty())
            break;
        place->levels.removeLast();
    }
    return facts;
}

qint64 tighter(qint64 limit, qint64 other) {
    if (other <= 0)
        return limit;
    return limit <= 0 ? other : std::min(limit, other);
}

// A limit of 4 GiB leaves 3 GiB. Below about 1.33 GiB the quarter is the larger part, so 1 GiB
// gives 256 MiB and not 0, which would read as no limit.
qint64 memoryWithin(qint64 addressLimit) {
    if (addressLimit <= 0)
        return 0;
    return std::max(addressLimit - AddressReserve, addressLimit / 4);
}

// Reads the soft limit, the one in force. Capping it at 2^62 keeps the conversion to a signed type
// from going negative.
qint64 limitOf(int resource) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    return qint64(std::min<rlim_t>(limit.rlim_cur, rlim_t(NoLimitAbove)));
}

} // namespace

QString memoryCgroupFolder(const QString &root, bool unified) {
    const std::optional<CgroupPlace> place = findCgroup(root, unified);
    return place ? place->folder() : QString();
}

ProcessLimits readProcessLimits() {
    return {limitOf(RLIMIT_AS), limitOf(RLIMIT_DATA)};
}

MachineMemory readMachineMemoryUnder(const QString &root, const ProcessLimits &limits) {
    MachineMemory memory;
    const QByteArray meminfo = readText(root + QStringLiteral("/proc/meminfo"));
    memory.physicalBytes = meminfoBytes(meminfo, "MemTotal");
    memory.availableBytes = meminfoBytes(meminfo, "MemAvailable");

    for (const bool unified : {false, true}) {
        const CgroupFacts facts = readCgroup(root, unified);
        memory.limitBytes = tighter(memory.limitBytes, facts.limit);
        if (facts.hasHeadroom)
            memory.availableBytes = memory.availableBytes > 0
                                        ? std::min(memory.availableBytes, facts.headroom)
                                        : facts.headroom;
    }
    memory.limitBytes = tighter(memory.limitBytes, memoryWithin(limits.addressSpaceBytes));
    memory.limitBytes = tighter(memory.limitBytes, memoryWithin(limits.dataBytes));
    return memory;
}

MachineMemory readMachineMemory() {
    MachineMemory memory = readMachineMemoryUnder(QString(), readProcessLimits());
    // Without a usable meminfo the page count serves instead: 4194304 pages of 4096 bytes are 16
    // GiB. The count is widened before the product, which could overflow a 32-bit long.
    if (memory.physicalBytes <= 0) {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        if (pages > 0 && pageSize > 0)
            memory.physicalBytes = qint64(pages) * pageSize;
    }
    return memory;
}
