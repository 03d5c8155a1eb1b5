#include "uOpenFileLimit.h"

#include <QFile>

#include <atomic>
#include <limits>
#include <sys/resource.h>

namespace {

// -1 until RaiseSoftToHard actually lowers nothing and raises the soft limit; atomic because
// Inherited may be read from any thread.
std::atomic<qint64> gInherited{-1};

// The most descriptors the kernel lets one process have (fs.nr_open).
rlim_t KernelMost() {
    QFile file(QStringLiteral("/proc/sys/fs/nr_open"));
    bool ok = false;
    const qint64 most = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong(&ok) : 0;
    // Unreadable or non-positive values fall back to 1,048,576.
    return ok && most > 0 ? static_cast<rlim_t>(most) : 1024 * 1024;
}

} // namespace

namespace OpenFileLimit {

qint64 RaiseSoftToHard() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return -1;
    }
    rlim_t wanted = limit.rlim_max;
    if (wanted == RLIM_INFINITY) {
        wanted = KernelMost();
    }
    // An unlimited soft limit, or one already at the wanted value, is left as it is, and
    // gInherited stays -1. Example: soft 1024, hard 524288 gives soft 524288 and Inherited 1024.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        const rlim_t given = limit.rlim_cur;
        limit.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) {
            // Recorded only after setrlimit succeeded, so a failed raise still reports -1.
            gInherited.store(static_cast<qint64>(given));
        }
    }
    return Soft();
}

qint64 Soft() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return -1;
    }
    // An unlimited soft limit is reported as the largest qint64.
    return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<qint64>::max()
                                           : static_cast<qint64>(limit.rlim_cur);
}

qint64 Inherited() {
    return gInherited.load();
}

} // namespace OpenFileLimit
