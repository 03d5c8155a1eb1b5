// The download and upload pages with many running transfers: every tick
// (500 ms, as the main window's timers) each record's progress moves, the
// page's refresh rewrites the rows and the view paints; prints the time a
// tick takes, split into the rows' refresh, the sort and the paint.  Run by
// bench/list_refresh.py, offscreen.
//
//   list_refresh_bench [ROWS] [TICKS]

#include "fDownloadList.h"
#include "fUploadList.h"
#include "uDownload.Views.h"
#include "uListViewHelper.h"
#include "uSettings.Folders.h"
#include "uSettings.h"
#include "uUpload.Batch.h"
#include "uUpload.Views.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace {

// The median tick of a 5,000-row page should stay within this.
constexpr double cAimMs = 20;

// Holds one tick's milliseconds for each phase; Total is the key Report sorts on.
struct TTick {
    double Refresh = 0;
    double Sort = 0;
    double Paint = 0;
    double Total() const { return Refresh + Sort + Paint; }
};

double Ms(QElapsedTimer& aTimer) {
    // Returns the time since the last restart and starts the clock again, so back-to-back calls
    // measure back-to-back phases.
    const double ms = static_cast<double>(aTimer.nsecsElapsed()) / 1e6;
    aTimer.restart();
    return ms;
}

void Report(const char* aList, int aRows, QList<TTick> aTicks) {
    // Ticks are ranked by their total, so the median and worst rows show a whole tick's split, not
    // medians taken per column.
    std::sort(aTicks.begin(), aTicks.end(),
              [](const TTick& a, const TTick& b) { return a.Total() < b.Total(); });
    // With an even count this takes the upper middle element: of 20 ticks, the one at index 10.
    const TTick& median = aTicks[aTicks.size() / 2];
    const TTick& worst = aTicks.last();
    std::printf("%-9s %5d rows, %d ticks: median %7.2f ms per tick (refresh %6.2f, sort %6.2f, paint %6.2f), "
                "worst %7.2f ms; %.1f%% of the 500 ms tick; aim <= %.0f ms: %s\n",
                aList, aRows, static_cast<int>(aTicks.size()), median.Total(), median.Refresh, median.Sort,
                median.Paint, worst.Total(), median.Total() * 100.0 / 500.0, cAimMs,
                median.Total() <= cAimMs ? "met" : "missed");
}

QWidget* Page(QTabWidget& aTabs, const QString& aName) {
    auto* page = new QWidget;
    page->setLayout(new QVBoxLayout);
    aTabs.addTab(page, aName);
    return page;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // HOME and XDG_CONFIG_HOME point into a temporary folder before the application and the
    // settings are created, so settings and lists go to a folder that is deleted when home goes
    // out of scope.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    QApplication app(argc, argv);
    // A missing or non-numeric argument makes atoi return 0, which the clamps turn into 1 row and
    // 3 ticks.
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    const int ticks = argc > 2 ? std::max(3, std::atoi(argv[2])) : 20;
    TFoldersManager::SetStartFolderOverride(home.path());
    TSettings::Instance();
    // The view sorts by progress on every tick, as the timer does for columns above 5.
    GetSettings()->SetDownViewSort({11, QStringLiteral("DOWN")});
    GetSettings()->SetUpViewSort({9, QStringLiteral("DOWN")});

    QList<TDownloadPtr> downloads;
    QList<TUploadPtr> uploads;
    for (int i = 0; i < rows; ++i) {
        auto d = std::make_shared<TDownloadClass>();
        d->fvURL.Set(QStringLiteral("https://example.com/file/id%1/name-%1-zip/").arg(i));
        d->fvAccount.Set(QStringLiteral("bench"));
        d->fvFileName.Set(QStringLiteral("name-%1.zip").arg(i));
        // The length of 100,000,000 matches the divisor in the progress calculation below.
        d->fvFileLength.store(100000000);
        d->fvDownloadRunning.store(true);
        TuDownloadViews::DOWNW_AddItemToDownloadView(d);
        downloads.append(d);
        auto u = std::make_shared<TUploadClass>();
        TUploadOptionsRecord options = u->upOptions();
        options.uoptTargetAccount = QStringLiteral("bench");
        u->SetUpOptions(options);
        u->upFileInfo.ufiFilePath.Set(home.path() + QStringLiteral("/upload-%1.bin").arg(i));
        u->upFileInfo.ufiFileSize.store(100000000);
        u->upTransferInfo.utiTotalToTransfer.store(100000000);
        u->fvUploadRunning.store(true);
        TuUploadViews::UPW_AddItemToUploadView(u);
        uploads.append(u);
    }

    QTabWidget downTabs;
    TDownListViewFrame* down =
        TDownListViewFrame::QDVCreateFrame(nullptr, Page(downTabs, QStringLiteral("d")));
    down->p_ShowFrame();
    downTabs.resize(1280, 800);
    downTabs.show();
    QTabWidget upTabs;
    TUpListViewFrame* up = TUpListViewFrame::QDVCreateFrame(nullptr, Page(upTabs, QStringLiteral("u")));
    up->p_ShowFrame();
    up->p_ApplyBatchSettings(GetSettings()->UpBatchSettings());
    upTabs.resize(1280, 800);
    upTabs.show();
    QCoreApplication::processEvents();

    QList<TTick> downTicks;
    QList<TTick> upTicks;
    int tick = 0;
    QTimer timer;
    timer.setInterval(500);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++tick;
        // Every transfer moved on since the last tick, each at its own pace.
        for (int i = 0; i < rows; ++i) {
            // Each row gets a fixed step between 1,000 and 997,000 bytes: row 0 gets 1,000, row 1
            // gets 1000 × (1 + 7919 % 997) = 941,000 and row 2 gets 884,000.
            const qint64 step = 1000 * (1 + (i * 7919) % 997);
            downloads[i]->fvTotalTransferred.fetch_add(step);
            downloads[i]->fvTotalSaved.fetch_add(step);
            // Progress is a percentage of the 100,000,000-byte file: row 1 after two ticks has
            // 1,882,000 bytes, which is 1.882.
            downloads[i]->fvRealProgress.store(downloads[i]->fvTotalTransferred.load() * 100.0 / 100000000);
            uploads[i]->upTransferInfo.utiTotalTransferred.fetch_add(step);
        }
        // One clock runs through all six phases, and each Ms call closes one phase and opens the
        // next.
        QElapsedTimer clock;
        TTick d;
        clock.start();
        TuDownloadViews::DOWNW_WriteDownURLViewProgress();
        d.Refresh = Ms(clock);
        TuDownloadViews::DOWNW_DownViewSort();
        d.Sort = Ms(clock);
        // repaint() paints immediately, unlike update(), so the paint cost falls inside this
        // phase's time.
        down->Down_URLView->viewport()->repaint();
        d.Paint = Ms(clock);
        TTick u;
        TuUploadViews::UPW_WriteUpURLViewProgress();
        TuUploadViews::UPW_WriteBatchViewProgress();
        u.Refresh = Ms(clock);
        TuUploadViews::UPW_UpViewSort();
        u.Sort = Ms(clock);
        up->UP_URLView->viewport()->repaint();
        u.Paint = Ms(clock);
        // The first tick writes every cell for the first time: not counted.
        if (tick > 1) {
            downTicks.append(d);
            upTicks.append(u);
        }
        // Ticks 2 through ticks+1 are recorded, which gives Report exactly ticks entries, never
        // fewer than 3.
        if (tick > ticks) {
            app.quit();
        }
    });
    timer.start();
    app.exec();
    double load[3] = {0, 0, 0};
    // getloadavg returns how many samples it filled; the line is printed only when all three are
    // there.
    if (getloadavg(load, 3) == 3) {
        std::printf("load average %.2f %.2f %.2f on %d cores\n", load[0], load[1], load[2],
                    QThread::idealThreadCount());
    }
    Report("downloads", rows, downTicks);
    Report("uploads", rows, upTicks);
    // Every record is marked as no longer running before the frames are deleted and the models and
    // lists are cleared.
    for (const TDownloadPtr& d : downloads) {
        d->fvDownloadRunning.store(false);
    }
    for (const TUploadPtr& u : uploads) {
        u->fvUploadRunning.store(false);
    }
    delete down;
    delete up;
    TuDownloadViews::Model()->Clear();
    TuUploadViews::Model()->Clear();
    GetDownloadList().clear();
    GetUploadList().Clear();
    return 0;
}
