#include "TestSupport.h"

#include "JXV.LIB.Containers.h"
#include "uExceptions.h"
#include "uGlobals.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtEndian>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/capability.h>

namespace {

// One temporary folder per test program, made under the system's on first
// use and kept to the program's end: programs running side by side never
// meet in the program's private temp folder (its installer files, reports,
// logs), and the programs a test starts share the test's.
QString ProgramTempFolder() {
    static const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/kavrin-test-XXXXXX"));
    return folder.path();
}

} // namespace

TTestHome::TTestHome() {
    qputenv("TMPDIR", ProgramTempFolder().toUtf8());
    QDir(FDir.path()).mkpath(QStringLiteral("config"));
    QDir(FDir.path()).mkpath(QStringLiteral("data"));
    QDir(FDir.path()).mkpath(QStringLiteral("cache"));
    qputenv("XDG_CONFIG_HOME", ConfigFolder().toUtf8());
    qputenv("XDG_DATA_HOME", (FDir.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (FDir.path() + QStringLiteral("/cache")).toUtf8());
    // A runtime folder of its own, so tests running side by side never meet
    // in the single-instance guard.
    const QString runtime = FDir.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    QStandardPaths::setTestModeEnabled(false);
    // The XDG user folders (Downloads, Documents) inside the home too: the
    // settings make their save folder there.
    QDir(FDir.path()).mkpath(QStringLiteral("Downloads"));
    QDir(FDir.path()).mkpath(QStringLiteral("Documents"));
    QFile dirs(ConfigFolder() + QStringLiteral("/user-dirs.dirs"));
    if (dirs.open(QIODevice::WriteOnly)) {
        dirs.write(QStringLiteral("XDG_DOWNLOAD_DIR=\"%1/Downloads\"\nXDG_DOCUMENTS_DIR=\"%1/Documents\"\n")
                       .arg(FDir.path())
                       .toUtf8());
    }
}

QString TTestHome::ConfigFolder() const {
    return FDir.path() + QStringLiteral("/config");
}

QStringList ReportLogLines() {
    TJXVThreadSafeStringList* buffer = ReportLogBuffer();
    TJXVReadGuard guard(buffer);
    return buffer->Lines(0).ToStringList();
}

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString RaisedMessage(const std::function<void()>& work) {
    try {
        work();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

void DropFileAccessOverrides() {
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    }
}

namespace {

// A size line of /proc/<pid>/status ("VmHWM:", "VmRSS:") in bytes; -1 when
// it cannot be read.
qint64 StatusBytes(qint64 aProcessId, const QByteArray& aKey) {
    QFile status(QStringLiteral("/proc/%1/status").arg(aProcessId));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(aKey)) {
            return line.mid(aKey.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    return -1;
}

} // namespace

qint64 PeakMemoryBytes(qint64 aProcessId) {
    return StatusBytes(aProcessId, QByteArrayLiteral("VmHWM:"));
}

qint64 ResidentMemoryBytes(qint64 aProcessId) {
    return StatusBytes(aProcessId, QByteArrayLiteral("VmRSS:"));
}

bool LeaveUnderName(const QString& aPath, const QString& aWhat, const QString& aLinkTarget) {
    if (aWhat == QLatin1String("pipe")) {
        return ::mkfifo(QFile::encodeName(aPath).constData(), 0600) == 0;
    }
    if (aWhat == QLatin1String("folder")) {
        return QDir().mkpath(aPath);
    }
    if (aWhat == QLatin1String("link to /dev/zero")) {
        return QFile::link(QStringLiteral("/dev/zero"), aPath);
    }
    if (aWhat == QLatin1String("link to a file")) {
        QFile target(aLinkTarget);
        return target.open(QIODevice::WriteOnly) && QFile::link(aLinkTarget, aPath);
    }
    if (aWhat == QLatin1String("hard link to a file")) {
        QFile target(aLinkTarget);
        return target.open(QIODevice::WriteOnly) && target.write(HardLinkedFileText) > 0 && target.flush() &&
               ::link(QFile::encodeName(aLinkTarget).constData(), QFile::encodeName(aPath).constData()) == 0;
    }
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    if (aWhat == QLatin1String("garbage")) {
        return file.write(QByteArray(3000, '\xff') + "\n\n\x01") > 0;
    }
    if (aWhat == QLatin1String("lock of another host")) {
        // As the lock file of a copy that was running on another machine.
        return file.write("4242\nkavrin-file-manager\nother-machine\n" + QByteArray(32, 'a') + "\n") > 0;
    }
    if (aWhat == QLatin1String("sparse 1 GiB")) {
        return file.resize(qint64(1) << 30);
    }
    return aWhat == QLatin1String("empty file");
}

bool HardLinkedFileKept(const QString& aPath) {
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) && file.readAll() == QByteArray(HardLinkedFileText);
}

QByteArray HandOverRequestHeader(quint32 aLength) {
    QByteArray length(4, '\0');
    qToBigEndian(aLength, length.data());
    return QByteArrayLiteral("KavrinHO") + QByteArray(16, '\x5a') + length;
}
