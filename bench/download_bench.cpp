// Downloads one link through the program's download engine, as the download
// list starts a download: a record with the link and an account put in the
// download list, p_StartDownload, and the main thread's event loop until the
// run has ended.  Run by bench/download.py.
//
//   download_bench PROGRAM_FOLDER URL ACCOUNT
//
// PROGRAM_FOLDER holds "test.ini" (trusted CA, all links allowed); the
// settings ("setup.ini": stack, parts, segment size, save folder) and the
// accounts come from the XDG config folder the script made.  Prints the
// settings in force, then one line: "seconds=... saved=... status=...
// file=..." (the time from the start of the run to its end; the script times
// the whole process, as it times the peers), or "engine=stub" when the run
// ended at once without writing anything.

#include "uAccounts.h"
#include "uDownload.h"
#include "uEventDispatcher.h"
#include "uMemoryTuning.h"
#include "uQuestionBroker.h"
#include "uSettings.Folders.h"
#include "uSettings.h"
#include "uThreadEx.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

namespace {

int Fail(const QString& message) {
    std::fprintf(stderr, "download_bench: %s\n", qPrintable(message));
    return 1;
}

bool RunEnded(const TDownloadClass& download) {
    return !download.fvDownloadRunning.load() && download.fvMainDownloadThread == nullptr &&
           !download.DownFileInfoThreadRunning();
}

const char* StatusName(TDownloadStatus status) {
    switch (status) {
    case TDownloadStatus::dsNew:
        return "new";
    case TDownloadStatus::dsPart:
        return "part";
    case TDownloadStatus::dsFull:
        return "full";
    }
    return "?";
}

// Runs the main thread's events until the run has ended or the time is up.
bool WaitForRunEnd(const TDownloadClass& download, int timeoutMs) {
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (RunEnded(download) || waited.elapsed() > timeoutMs) {
            loop.quit();
        }
    });
    poll.start(5);
    loop.exec();
    return RunEnded(download);
}

void PrintSettings() {
    TSettings* settings = GetSettings();
    std::printf("settings: httpimpl=%d multiplydownloads=%d memory_buffer=%u autobuffer=%d save=%s\n",
                static_cast<int>(settings->HTTPClientImplementation()), settings->MultiplyDownloads(),
                settings->BufferSize(), settings->BufferAuto() ? 1 : 0,
                qPrintable(settings->Folders()->DefaultSaveDir()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    KeepFreedBuffersForReuse();    // as the program does
    UseQtDispatcherInNewThreads(); // as the program does
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        return Fail(QStringLiteral("usage: download_bench PROGRAM_FOLDER URL ACCOUNT"));
    }
    const QString url = args[2];
    TFoldersManager::SetStartFolderOverride(args[1]);
    TSettings* settings = GetSettings();
    TQuestionBroker::Instance();
    GetAccounts();
    PrintSettings();
    if (settings->TEST_PARAMS().CAFile.isEmpty()) {
        return Fail(QStringLiteral("test.ini was not read from ") + args[1]);
    }

    auto download = std::make_shared<TDownloadClass>();
    download->fvURL.Set(url);
    download->fvAccount.Set(args[3]);
    GetDownloadList().append(download);

    QElapsedTimer timer;
    timer.start();
    download->p_StartDownload();
    const bool ended = WaitForRunEnd(*download, 30 * 60 * 1000);
    const double seconds = timer.nsecsElapsed() / 1e9;

    int result = 0;
    const QDir saveDir(settings->Folders()->DefaultSaveDir());
    const QStringList written = saveDir.entryList(QDir::Files);
    if (!ended) {
        result = Fail(QStringLiteral("the run did not end within 30 minutes"));
    } else if (written.isEmpty() && download->fvTotalSaved.load() == 0) {
        std::printf("engine=stub\n");
    } else {
        QString file = download->fvOwnFilePath.Get();
        if (file.isEmpty()) {
            file = written.size() == 1 ? saveDir.filePath(written.first()) : download->ExpectedFileLocation();
        }
        std::printf("seconds=%.4f saved=%lld status=%s file=%s\n", seconds,
                    static_cast<long long>(download->fvTotalSaved.load()),
                    StatusName(download->fvStatus.load()), qPrintable(file));
    }

    TQuestionBroker::Instance()->SetClosing();
    TWorkerRegistry::StopAndJoinAll();
    GetDownloadList().clear();
    TAccounts::ReleaseInstance();
    TSettings::ReleaseInstance();
    return result;
}
