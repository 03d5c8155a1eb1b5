// Preloaded into the program by bench/window_wait.py (LD_PRELOAD): once the
// main window shows its download list, it selects rows and clicks Start as a
// user does, then watches how long the window's thread keeps the window
// waiting and how much CPU it uses.  It also slows every file sync and counts
// the threads the program makes.  Nothing of the program is built into it:
// it finds the window's pieces by their object names.
//
// Environment:
//   KAVRIN_PROBE_OUT       file the figures are written to (key=value lines)
//   KAVRIN_PROBE_ROWS      rows the list must hold before anything is done
//   KAVRIN_PROBE_SELECT    rows to select from the top; 0 selects all; -1
//                          selects none and starts nothing
//   KAVRIN_PROBE_SETTLE_MS pause after the rows are there, before the click
//   KAVRIN_PROBE_CPU_MS    CPU is measured from this long after the click ...
//   KAVRIN_PROBE_SPAN_MS   ... until this long after it, when the figures are
//                          written and the process ends
//   KAVRIN_PROBE_SYNC_MS   every fsync and fdatasync takes this much longer
//   KAVRIN_PROBE_TICK_MS   the sampling timer's interval (default 5 ms); each
//                          tick is an event the window handles, so a window
//                          that sits idle is measured with a slow one
//   KAVRIN_PROBE_MENU_MS   this long after the click, the list's menu is
//                          opened by a right click and its Stop submenu
//                          shown (0: not); how long that took is reported
//   KAVRIN_PROBE_THREAD_NICE  every thread made after the program starts runs
//                          at this nice value (0: as made), to see what the
//                          window waits on when its thread is favoured
//   KAVRIN_PROBE_STACKS    file that gets the window thread's stack each
//                          time it sleeps 20 ms or more on a lock
//
// Besides, a thread of the probe samples the process's threads and open
// descriptors every 50 ms and reports their peaks.

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<long> gThreadsMade{0};

int EnvInt(const char* aName, int aDefault) {
    const QByteArray value = qgetenv(aName);
    bool ok = false;
    const int n = value.toInt(&ok);
    return ok ? n : aDefault;
}

void SlowSync() {
    static const int delay = EnvInt("KAVRIN_PROBE_SYNC_MS", 0);
    if (delay > 0) {
        ::usleep(static_cast<useconds_t>(delay) * 1000);
    }
}

long OpenDescriptors() {
    long count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(dir);
    }
    return count;
}

long LiveThreads() {
    long threads = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::sscanf(line, "Threads: %ld", &threads) == 1) {
                break;
            }
        }
        std::fclose(status);
    }
    return threads;
}

// Samples the peaks off the window's thread, so the window's figures do not
// pay for a walk over thousands of descriptors.
class TPeaks {
public:
    void Start() {
        FThread = std::thread([this] {
            // The peaks so far go to a file of their own too, for a run
            // that ends before its figures.
            const QByteArray peaks = qgetenv("KAVRIN_PROBE_OUT") + ".peaks";
            for (int i = 0;; ++i) {
                FDescriptors.store(std::max(FDescriptors.load(), OpenDescriptors()));
                FThreads.store(std::max(FThreads.load(), LiveThreads()));
                if (i % 10 == 0) {
                    if (FILE* out = std::fopen(peaks.constData(), "w")) {
                        std::fprintf(out, "peak_threads=%ld\npeak_descriptors=%ld\n", FThreads.load(),
                                     FDescriptors.load());
                        std::fclose(out);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        FThread.detach();
    }
    long Descriptors() const { return FDescriptors.load(); }
    long Threads() const { return FThreads.load(); }

private:
    std::thread FThread;
    std::atomic<long> FDescriptors{0};
    std::atomic<long> FThreads{0};
};

TPeaks gPeaks;

// Diagnosis (KAVRIN_PROBE_STACKS=file): when the window's thread sleeps on a
// lock (its wait channel a futex, a rwsem or the descriptor table) for 20 ms
// or more, a signal takes its stack, written to the file as object+offset
// lines for addr2line.
void* gStack[48];
std::atomic<int> gStackDepth{-1};

void TakeStack(int) {
    gStackDepth.store(backtrace(gStack, 48));
}

void WatchForLocks(pid_t aMain) {
    const QByteArray file = qgetenv("KAVRIN_PROBE_STACKS");
    if (file.isEmpty()) {
        return;
    }
    // The first backtrace() loads the unwinder: never inside the handler.
    gStackDepth.store(backtrace(gStack, 48));
    signal(SIGRTMIN + 7, TakeStack);
    std::thread([aMain, file] {
        const QByteArray wchanPath = "/proc/self/task/" + QByteArray::number(aMain) + "/wchan";
        int taken = 0;
        int sleptMs = 0;
        char last[64] = {};
        while (taken < 60) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            char wchan[64] = {};
            if (FILE* f = std::fopen(wchanPath.constData(), "r")) {
                (void)!std::fgets(wchan, sizeof wchan, f);
                std::fclose(f);
            }
            const bool onLock = std::strstr(wchan, "futex") || std::strstr(wchan, "rwsem") ||
                                std::strstr(wchan, "expand") || std::strstr(wchan, "rcu") ||
                                std::strstr(wchan, "folio") || std::strstr(wchan, "mutex");
            sleptMs = onLock ? sleptMs + 2 : 0;
            if (sleptMs < 20) {
                continue;
            }
            std::memcpy(last, wchan, sizeof last);
            gStackDepth.store(-1);
            syscall(SYS_tgkill, getpid(), aMain, SIGRTMIN + 7);
            for (int i = 0; i < 500 && gStackDepth.load() < 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (FILE* out = std::fopen(file.constData(), "a")) {
                std::fprintf(out, "==== %s slept >= %d ms\n", last, sleptMs);
                for (int i = 0; i < gStackDepth.load(); ++i) {
                    Dl_info info{};
                    if (dladdr(gStack[i], &info) && info.dli_fname) {
                        std::fprintf(out, "%s 0x%lx %s\n", info.dli_fname,
                                     static_cast<unsigned long>(static_cast<char*>(gStack[i]) -
                                                                static_cast<char*>(info.dli_fbase)),
                                     info.dli_sname ? info.dli_sname : "");
                    }
                }
                std::fclose(out);
            }
            ++taken;
            sleptMs = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }).detach();
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The window thread's CPU time and its time spent runnable but waiting for a
// processor, both in ns (the kernel's schedstat of this thread).
struct TSchedStat {
    qint64 Cpu = 0;
    qint64 Queued = 0;
};

// Read through one descriptor kept open: a tick must cost the window little.
TSchedStat ThreadSchedStat() {
    static const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    TSchedStat stat;
    char text[128];
    const ssize_t n = fd >= 0 ? ::pread(fd, text, sizeof text - 1, 0) : -1;
    if (n > 0) {
        text[n] = 0;
        long long cpu = 0;
        long long queued = 0;
        if (std::sscanf(text, "%lld %lld", &cpu, &queued) == 2) {
            stat = {cpu, queued};
        }
    }
    return stat;
}

class TProbe : public QObject {
public:
    TProbe() {
        FLook.setInterval(100);
        connect(&FLook, &QTimer::timeout, this, [this] { LookForList(); });
        FLook.start();
    }

private:
    QWidget* MainWindow() const {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->inherits("TMainForm") && top->isVisible()) {
                return top;
            }
        }
        return nullptr;
    }

    void LookForList() {
        QWidget* window = MainWindow();
        auto* view = window ? window->findChild<QAbstractItemView*>(QStringLiteral("Down_URLView")) : nullptr;
        if (!view || !view->model() || view->model()->rowCount() < EnvInt("KAVRIN_PROBE_ROWS", 1)) {
            return;
        }
        FLook.stop();
        QTimer::singleShot(EnvInt("KAVRIN_PROBE_SETTLE_MS", 3000), this, [this, window, view] {
            Select(view);
            // The window binds its Start to the page's once it looked at the selection.
            QTimer::singleShot(500, this, [this, window] { ClickStart(window); });
        });
    }

    void Select(QAbstractItemView* aView) {
        aView->setFocus();
        const int rows = EnvInt("KAVRIN_PROBE_SELECT", 0);
        QAbstractItemModel* model = aView->model();
        if (rows < 0) {
            return; // nothing selected, nothing started: the window sits
        }
        if (rows == 0) {
            aView->selectAll();
            return;
        }
        const QItemSelection selection(model->index(0, 0), model->index(std::min(rows, model->rowCount()) - 1,
                                                                        model->columnCount() - 1));
        aView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }

    void ClickStart(QWidget* aWindow) {
        auto* start = aWindow->findChild<QAction*>(QStringLiteral("TBStart"));
        FSelected = aWindow->findChild<QAbstractItemView*>(QStringLiteral("Down_URLView"))
                        ->selectionModel()
                        ->selectedRows()
                        .size();
        FThreadsBefore = gThreadsMade.load();
        FSpan.start();
        FLastStat = ThreadSchedStat();
        timespec click{};
        clock_gettime(CLOCK_MONOTONIC, &click);
        FClickMonotonicMs = static_cast<qint64>(click.tv_sec) * 1000 + click.tv_nsec / 1000000;
        FLast = 0;
        FTick.setTimerType(Qt::PreciseTimer);
        FTick.setInterval(cTickMs);
        connect(&FTick, &QTimer::timeout, this, [this] { Tick(); });
        FTick.start();
        FEnabled = start && start->isEnabled();
        if (start && EnvInt("KAVRIN_PROBE_SELECT", 0) >= 0) {
            start->trigger();
        }
        if (const int menuMs = EnvInt("KAVRIN_PROBE_MENU_MS", 0); menuMs > 0) {
            QTimer::singleShot(menuMs, Qt::PreciseTimer, this,
                               [this, aWindow, menuMs] { OpenStopMenu(aWindow, menuMs); });
        }
    }

    // A right click on the list opens its menu; its Stop submenu is shown.
    // The time from when this was due until both are up.
    void OpenStopMenu(QWidget* aWindow, int aDueMs) {
        auto* view = aWindow->findChild<QAbstractItemView*>(QStringLiteral("Down_URLView"));
        QWidget* viewport = view->viewport();
        const QPoint at(20, 20);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(viewport->mapToGlobal(at)),
                            Qt::RightButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &release);
        if (auto* stop = aWindow->findChild<QMenu*>(QStringLiteral("pd_Stop"))) {
            stop->popup(viewport->mapToGlobal(at));
            FMenuMs = FSpan.nsecsElapsed() / 1000000 - aDueMs;
            stop->hide();
        }
        if (auto* menu = aWindow->findChild<QMenu*>(QStringLiteral("PopupDownloadMenu"))) {
            menu->hide();
        }
    }

    void Tick() {
        const qint64 now = FSpan.nsecsElapsed();
        const TSchedStat stat = ThreadSchedStat();
        if (now - FLast > FLongest) {
            FLongest = now - FLast;
            FLongestEnd = now;
            // Of the longest wait: how much the thread ran, and how long it
            // was ready but had no processor.
            FLongestCpu = stat.Cpu - FLastStat.Cpu;
            FLongestQueued = stat.Queued - FLastStat.Queued;
        }
        if (now - FLast > 100 * 1000000LL) {
            ++FWaitsOver100;
        }
        FLast = now;
        FLastStat = stat;
        const qint64 ms = now / 1000000;
        if (FCpuStart < 0 && ms >= cCpuFromMs) {
            FCpuStart = ThreadCpuSeconds();
            FCpuFrom = now;
        }
        if (ms >= cSpanMs) {
            Report(now);
        }
    }

    void Report(qint64 aNow) {
        FTick.stop();
        const double cpu = ThreadCpuSeconds() - FCpuStart;
        const double wall = static_cast<double>(aNow - FCpuFrom) / 1e9;
        QFile out(QString::fromLocal8Bit(qgetenv("KAVRIN_PROBE_OUT")));
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            out.write(
                QStringLiteral("selected=%1\nstart_enabled=%2\nlongest_wait_ms=%3\nmain_cpu_share=%4\n"
                               "threads_made=%5\nlongest_wait_end_ms=%6\nclick_monotonic_ms=%7\n"
                               "peak_threads=%8\npeak_descriptors=%9\n")
                    .arg(FSelected)
                    .arg(FEnabled ? 1 : 0)
                    .arg(static_cast<double>(std::max<qint64>(0, FLongest - qint64(cTickMs) * 1000000)) / 1e6,
                         0, 'f', 1)
                    .arg(wall > 0 ? cpu / wall : 0.0, 0, 'f', 4)
                    .arg(gThreadsMade.load() - FThreadsBefore)
                    .arg(FLongestEnd / 1000000)
                    .arg(FClickMonotonicMs)
                    .arg(gPeaks.Threads())
                    .arg(gPeaks.Descriptors())
                    .toUtf8());
            out.write(QStringLiteral("stop_menu_ms=%1\n").arg(FMenuMs).toUtf8());
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            out.write(QStringLiteral("process_cpu_s=%1\n")
                          .arg(static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
                               0, 'f', 2)
                          .toUtf8());
            out.write(QStringLiteral("longest_wait_cpu_ms=%1\nlongest_wait_queued_ms=%2\nwaits_over_100=%3\n")
                          .arg(static_cast<double>(FLongestCpu) / 1e6, 0, 'f', 1)
                          .arg(static_cast<double>(FLongestQueued) / 1e6, 0, 'f', 1)
                          .arg(FWaitsOver100)
                          .toUtf8());
            out.close();
        }
        // The figures are out; the program's own ending is not part of them.
        ::_exit(0);
    }

    const int cTickMs = EnvInt("KAVRIN_PROBE_TICK_MS", 5);
    // Read once: the environment's lock is one the program's threads take
    // too, and a tick must not wait for them.
    const int cCpuFromMs = EnvInt("KAVRIN_PROBE_CPU_MS", 0);
    const int cSpanMs = EnvInt("KAVRIN_PROBE_SPAN_MS", 10000);
    QTimer FLook;
    QTimer FTick;
    QElapsedTimer FSpan;
    qint64 FLast = 0;
    qint64 FLongest = 0;
    qint64 FLongestEnd = 0;
    qint64 FLongestCpu = 0;
    qint64 FLongestQueued = 0;
    int FWaitsOver100 = 0;
    TSchedStat FLastStat;
    qint64 FClickMonotonicMs = 0;
    qint64 FMenuMs = -1;
    qint64 FCpuFrom = 0;
    double FCpuStart = -1;
    long FThreadsBefore = 0;
    qsizetype FSelected = 0;
    bool FEnabled = false;
};

void StartProbe() {
    if (qEnvironmentVariableIsSet("KAVRIN_PROBE_OUT")) {
        gPeaks.Start();
        WatchForLocks(static_cast<pid_t>(syscall(SYS_gettid)));
        new TProbe;
    }
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartProbe)

extern "C" {

int fsync(int aFd) {
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    const int result = real(aFd);
    SlowSync();
    return result;
}

int fdatasync(int aFd) {
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    const int result = real(aFd);
    SlowSync();
    return result;
}

int pthread_create(pthread_t* aThread, const pthread_attr_t* aAttr, void* (*aStart)(void*), void* aArg) {
    static auto real = reinterpret_cast<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>(
        dlsym(RTLD_NEXT, "pthread_create"));
    ++gThreadsMade;
    static const int nice = EnvInt("KAVRIN_PROBE_THREAD_NICE", 0);
    if (nice != 0) {
        struct TStart {
            void* (*Fn)(void*);
            void* Arg;
        };
        auto* start = new TStart{aStart, aArg};
        return real(
            aThread, aAttr,
            [](void* aS) -> void* {
                auto* s = static_cast<TStart*>(aS);
                auto fn = s->Fn;
                auto arg = s->Arg;
                delete s;
                setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
                return fn(arg);
            },
            start);
    }
    return real(aThread, aAttr, aStart, aArg);
}
}
