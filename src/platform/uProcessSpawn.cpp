#include "uProcessSpawn.h"

#include "uOpenFileLimit.h"
#include "uQueuedCall.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <mutex>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How often the children not reaped yet are looked at.
constexpr int cReapIntervalMs = 100;

// The children started and not reaped yet, and the main thread's timer that
// reaps them.
struct TChildren {
    std::mutex Mutex;
    std::vector<pid_t> Pids;
    QPointer<QTimer> Reaper;
};

TChildren& Children() {
    static TChildren children;
    return children;
}

// Main thread: reaps the children that have ended; stops once none is left.
void ReapEnded() {
    TChildren& children = Children();
    std::lock_guard lock(children.Mutex);
    std::erase_if(children.Pids, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
    if (children.Pids.empty() && children.Reaper) {
        children.Reaper->stop();
    }
}

// Any thread: the child is reaped once it has ended (while an event loop runs).
void ReapLater(pid_t aPid) {
    TChildren& children = Children();
    {
        std::lock_guard lock(children.Mutex);
        children.Pids.push_back(aPid);
    }
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        return;
    }
    CallOnThreadOf(application, [] {
        QPointer<QTimer>& reaper = Children().Reaper;
        if (!reaper) {
            reaper = new QTimer(QCoreApplication::instance());
            reaper->setInterval(cReapIntervalMs);
            QObject::connect(reaper, &QTimer::timeout, [] { ReapEnded(); });
        }
        reaper->start();
    });
}

// NUL-ended strings and the pointer list posix_spawn reads.
class TCStrings {
public:
    explicit TCStrings(const QStringList& aTexts) {
        FTexts.reserve(static_cast<size_t>(aTexts.size()));
        for (const QString& text : aTexts) {
            FTexts.push_back(QFile::encodeName(text));
        }
        for (QByteArray& text : FTexts) {
            FPointers.push_back(text.data());
        }
        FPointers.push_back(nullptr);
    }
    char* const* Pointers() { return FPointers.data(); }

private:
    std::vector<QByteArray> FTexts;
    std::vector<char*> FPointers;
};

bool IsExecutable(const QByteArray& aPath) {
    return !aPath.isEmpty() && ::access(aPath.constData(), X_OK) == 0;
}

// The shell's script that sets the soft limit and becomes the program ($0)
// with its arguments.
QByteArray LimitThenExec(qint64 aLimit) {
    return "ulimit -S -n " + QByteArray::number(aLimit) + "; exec \"$0\" \"$@\"";
}

} // namespace

QStringList ProcessSpawn::WithInheritedFileLimit(const QString& aProgram, const QStringList& aArguments) {
    const qint64 inherited = OpenFileLimit::Inherited();
    if (inherited < 0) {
        return QStringList{aProgram} + aArguments;
    }
    const QString path =
        aProgram.contains(QLatin1Char('/')) ? aProgram : QStandardPaths::findExecutable(aProgram);
    if (!IsExecutable(QFile::encodeName(path))) {
        return {};
    }
    return QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                       QString::fromLatin1(LimitThenExec(inherited)), path} +
           aArguments;
}

QList<QByteArray> ProcessSpawn::WithInheritedFileLimit(const QByteArray& aProgramPath,
                                                       const QList<QByteArray>& aArguments) {
    const qint64 inherited = OpenFileLimit::Inherited();
    if (inherited < 0) {
        return QList<QByteArray>{aProgramPath} + aArguments;
    }
    if (!IsExecutable(aProgramPath)) {
        return {};
    }
    return QList<QByteArray>{"/bin/sh", "-c", LimitThenExec(inherited), aProgramPath} + aArguments;
}

bool ProcessSpawn::StartDetached(const QString& aProgram, const QStringList& aArguments,
                                 const QProcessEnvironment& aEnvironment, qint64* aPid,
                                 const QString& aWorkingDirectory) {
    if (aProgram.isEmpty()) {
        return false;
    }
    const QStringList commandLine = WithInheritedFileLimit(aProgram, aArguments);
    if (commandLine.isEmpty()) {
        return false;
    }
    TCStrings arguments(commandLine);
    TCStrings environment(aEnvironment.toStringList());
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return false;
    }
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    // The child keeps only its standard input, output and error: the
    // descriptors of ours that lack close-on-exec (the HTTP library's
    // wake-up pairs among them) would stay open in it, and in whatever it
    // starts, long after we have ended.
    const QByteArray folder = QFile::encodeName(aWorkingDirectory);
    const bool ready =
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0 &&
        (folder.isEmpty() || posix_spawn_file_actions_addchdir_np(&actions, folder.constData()) == 0) &&
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID) == 0;
    pid_t pid = 0;
    const bool started = ready && posix_spawnp(&pid, arguments.Pointers()[0], &actions, &attributes,
                                               arguments.Pointers(), environment.Pointers()) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (!started) {
        return false;
    }
    ReapLater(pid);
    if (aPid) {
        *aPid = pid;
    }
    return true;
}
