// Posts one local file through the program's upload transport, as the
// upload thread posts a file: on a thread of its own, a client made for
// uploads ("hctUpload", the upload time-out and buffer of the settings),
// redirects off, and PostFile, which streams the file from disk as one
// multipart/form-data body.  Run by
// bench/upload.py.
//
//   upload_bench PROGRAM_FOLDER URL FILE
//
// PROGRAM_FOLDER holds "test.ini" (trusted CA); the stack comes from the
// "setup.ini" of the XDG config folder the script made.  Prints the settings
// in force, then one line: "seconds=... sent=... status=..." (the time of
// the post, from its start to the answer; the script times the whole
// process, as it times curl).

#include "uAccounts.h"
#include "uEventDispatcher.h"
#include "uMemoryTuning.h"
#include "uSettings.Folders.h"
#include "uSettings.h"
#include "uShared.HTTP.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

int Fail(const QString& message) {
    std::fprintf(stderr, "upload_bench: %s\n", qPrintable(message));
    return 1;
}

IqdvHTTPClientPtr UploadClient(std::atomic<qint64>& sent) {
    IqdvHTTPClientPtr client = CreateHTTPClient(TqdvHTTPClientType::hctUpload);
    client->SetHandleRedirects(false);
    client->SetOnWork([&sent](IqdvHTTPClient&, TqdvHTTPClientWorkMode mode, qint64 count) {
        if (mode == TqdvHTTPClientWorkMode::hcwmWrite) {
            sent.store(count);
        }
    });
    return client;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    KeepFreedBuffersForReuse();    // as the program does
    UseQtDispatcherInNewThreads(); // as the program does
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        return Fail(QStringLiteral("usage: upload_bench PROGRAM_FOLDER URL FILE"));
    }
    TFoldersManager::SetStartFolderOverride(args[1]);
    TSettings* settings = GetSettings();
    GetAccounts();
    std::printf("settings: httpimpl=%d uphttp_timeout=%d uphttp_buffer=%d\n",
                static_cast<int>(settings->HTTPClientImplementation()), settings->upHTTP_Timeout(),
                settings->upHTTPBuffer());
    std::fflush(stdout);
    if (settings->TEST_PARAMS().CAFile.isEmpty()) {
        return Fail(QStringLiteral("test.ini was not read from ") + args[1]);
    }

    std::atomic<qint64> sent{0};
    sent.store(0);
    int status = 0;
    QString error;
    QElapsedTimer timer;
    timer.start();
    // On a thread of its own, as the upload thread posts: with the event
    // dispatcher such threads get.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            IqdvHTTPClientPtr client = UploadClient(sent);
            client->PostFile(args[2], args[3]);
            status = client->Response()->ResponseCode();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    }));
    thread->start();
    thread->wait();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!error.isEmpty()) {
        return Fail(QStringLiteral("the post failed: ") + error);
    }
    std::printf("seconds=%.6f sent=%lld status=%d\n", seconds, static_cast<long long>(sent.load()), status);
    return status / 100 == 2 ? 0 : 1;
}
