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
//   KAVRIN_PROBE_SELECT    rows to select from the top; 0 selects all
//   KAVRIN_PROBE_SETTLE_MS pause after the rows are there, before the click
//   KAVRIN_PROBE_CPU_MS    CPU is measured from this long after the click ...
//   KAVRIN_PROBE_SPAN_MS   ... until this long after it, when the figures are
//                          written and the process ends
//   KAVRIN_PROBE_SYNC_MS   every fsync and fdatasync takes this much longer

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <pthread.h>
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

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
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
        if (rows <= 0) {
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
        timespec click{};
        clock_gettime(CLOCK_MONOTONIC, &click);
        FClickMonotonicMs = static_cast<qint64>(click.tv_sec) * 1000 + click.tv_nsec / 1000000;
        FLast = 0;
        FTick.setTimerType(Qt::PreciseTimer);
        FTick.setInterval(cTickMs);
        connect(&FTick, &QTimer::timeout, this, [this] { Tick(); });
        FTick.start();
        FEnabled = start && start->isEnabled();
        if (start) {
            start->trigger();
        }
    }

    void Tick() {
        const qint64 now = FSpan.nsecsElapsed();
        if (now - FLast > FLongest) {
            FLongest = now - FLast;
            FLongestEnd = now;
        }
        FLast = now;
        const qint64 ms = now / 1000000;
        if (FCpuStart < 0 && ms >= EnvInt("KAVRIN_PROBE_CPU_MS", 0)) {
            FCpuStart = ThreadCpuSeconds();
            FCpuFrom = now;
        }
        if (ms >= EnvInt("KAVRIN_PROBE_SPAN_MS", 10000)) {
            Report(now);
        }
    }

    void Report(qint64 aNow) {
        FTick.stop();
        const double cpu = ThreadCpuSeconds() - FCpuStart;
        const double wall = static_cast<double>(aNow - FCpuFrom) / 1e9;
        QFile out(QString::fromLocal8Bit(qgetenv("KAVRIN_PROBE_OUT")));
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            out.write(QStringLiteral("selected=%1\nstart_enabled=%2\nlongest_wait_ms=%3\nmain_cpu_share=%4\n"
                                     "threads_made=%5\nlongest_wait_end_ms=%6\nclick_monotonic_ms=%7\n")
                          .arg(FSelected)
                          .arg(FEnabled ? 1 : 0)
                          .arg(static_cast<double>(std::max<qint64>(0, FLongest - cTickMs * 1000000)) / 1e6,
                               0, 'f', 1)
                          .arg(wall > 0 ? cpu / wall : 0.0, 0, 'f', 4)
                          .arg(gThreadsMade.load() - FThreadsBefore)
                          .arg(FLongestEnd / 1000000)
                          .arg(FClickMonotonicMs)
                          .toUtf8());
            out.close();
        }
        // The figures are out; the program's own ending is not part of them.
        ::_exit(0);
    }

    static constexpr int cTickMs = 5;
    QTimer FLook;
    QTimer FTick;
    QElapsedTimer FSpan;
    qint64 FLast = 0;
    qint64 FLongest = 0;
    qint64 FLongestEnd = 0;
    qint64 FClickMonotonicMs = 0;
    qint64 FCpuFrom = 0;
    double FCpuStart = -1;
    long FThreadsBefore = 0;
    qsizetype FSelected = 0;
    bool FEnabled = false;
};

void StartProbe() {
    if (qEnvironmentVariableIsSet("KAVRIN_PROBE_OUT")) {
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
    return real(aThread, aAttr, aStart, aArg);
}
}
