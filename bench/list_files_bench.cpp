// Loads and saves a big list file as the program does, with the list's page
// shown offscreen, and prints the times and the memory.  Run by
// bench/list_files.py.
//
//   list_files_bench downloads|uploads ENTRIES SAVES
//
// The list file ("downloads.dat" or "uploads.dat") and "accounts.ini" are
// in the user data folder under XDG_CONFIG_HOME.  Prints one line
// "entries=N load=S save_min=S save_med=S save_max=S main_min=S main_med=S
// main_max=S rss_base=KB rss_loaded=KB peak=KB read_back=N" (seconds, kB).

#include "fDownloadList.h"
#include "fUploadList.h"
#include "uAccounts.h"
#include "uDownload.FileInfo.h"
#include "uDownload.ListFile.h"
#include "uDownload.Views.h"
#include "uIniFile.h"
#include "uListFile.Saver.h"
#include "uMemoryTuning.h"
#include "uSettings.Folders.h"
#include "uSettings.h"
#include "uUpload.Batch.h"
#include "uUpload.ListFile.h"
#include "uUpload.Views.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

double Seconds(const QElapsedTimer& aTimer) {
    return static_cast<double>(aTimer.nsecsElapsed()) / 1e9;
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(const char* aName) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix = QByteArray(aName) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

QWidget* Page(QTabWidget& aTabs) {
    auto* page = new QWidget;
    page->setLayout(new QVBoxLayout);
    aTabs.addTab(page, QStringLiteral("list"));
    return page;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // As the program starts.
    KeepFreedBuffersForReuse();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 ||
        (args.at(1) != QLatin1String("downloads") && args.at(1) != QLatin1String("uploads"))) {
        std::fprintf(stderr, "usage: list_files_bench downloads|uploads ENTRIES SAVES\n");
        return 2;
    }
    const bool downloads = args.at(1) == QLatin1String("downloads");
    const int saves = std::max(1, args.at(3).toInt());
    TSettings::Instance();
    GetAccounts();

    // The page as the main window has it when it loads the lists.
    QTabWidget tabs;
    QWidget* frame = nullptr;
    if (downloads) {
        auto* down = TDownListViewFrame::QDVCreateFrame(nullptr, Page(tabs));
        down->p_ShowFrame();
        frame = down;
    } else {
        auto* up = TUpListViewFrame::QDVCreateFrame(nullptr, Page(tabs));
        up->p_ShowFrame();
        up->p_ApplyBatchSettings(GetSettings()->UpBatchSettings());
        frame = up;
    }
    tabs.resize(1280, 800);
    tabs.show();
    QCoreApplication::processEvents();
    const long rssBase = StatusKb("VmRSS");

    QElapsedTimer timer;
    timer.start();
    if (downloads) {
        TuDownloadViews::DOWNW_ListViewLoad();
    } else {
        TuUploadViews::UPW_ListViewLoad();
    }
    const double read = Seconds(timer);
    if (downloads) {
        TuDownloadViews::DOWNW_DownViewSort();
    }
    const double sort = Seconds(timer) - read;
    // The view takes in the rows and paints once.
    QCoreApplication::processEvents();
    const double load = Seconds(timer);
    if (downloads) {
        // The file-information queries of the entries are not part of this.
        TDownFileInfoQueue::DropWaiting();
    }
    const long rssLoaded = StatusKb("VmRSS");

    TListFileSaver& saver = downloads ? TuDownloadViews::ListSaver() : TuUploadViews::ListSaver();
    QList<double> total;
    QList<double> main;
    for (int i = 0; i < saves; ++i) {
        // A run's end changed one entry: the maintenance tick asks for a save.
        if (downloads) {
            GetDownloadList().first()->fvStatus.store(i % 2 ? TDownloadStatus::dsPart
                                                            : TDownloadStatus::dsNew);
        } else {
            GetUploadList().Items().first()->fvUploadCommitError.store(i % 2 != 0);
        }
        timer.restart();
        const quint64 ticket =
            downloads ? TuDownloadViews::DOWNW_RequestListSave() : TuUploadViews::UPW_RequestListSave();
        main.append(Seconds(timer));
        while (saver.DurableTicket() < ticket) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        total.append(Seconds(timer));
    }
    std::sort(total.begin(), total.end());
    std::sort(main.begin(), main.end());

    // The saved file reads back whole.
    const QString path = GetSettings()->Persistence()->UserFilePath(
        downloads ? TSettingsPersistence::TFile::DownURLs : TSettingsPersistence::TFile::UpURLs);
    QFile saved(path);
    const QByteArray savedBytes = saved.open(QIODevice::ReadOnly) ? saved.readAll() : QByteArray();
    const qsizetype readBack =
        downloads ? TDownloadListFile::Read(savedBytes).size() : TUploadListFile::Read(savedBytes).size();

    std::printf("entries=%lld read=%.4f sort=%.4f load=%.4f save_min=%.4f save_med=%.4f save_max=%.4f "
                "main_min=%.5f main_med=%.5f "
                "main_max=%.5f rss_base=%ld rss_loaded=%ld peak=%ld read_back=%lld\n",
                static_cast<long long>(downloads ? GetDownloadList().size() : GetUploadList().Count()), read,
                sort, load, total.first(), total[total.size() / 2], total.last(), main.first(),
                main[main.size() / 2], main.last(), rssBase, rssLoaded, StatusKb("VmHWM"),
                static_cast<long long>(readBack));
    std::fflush(stdout);
    delete frame;
    // A million records are not freed one by one: the figures are out.
    ::_exit(0);
}
