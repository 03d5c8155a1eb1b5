// Fills one remote folder through the file manager's operation and prints
// how long the fill took and how much memory it needed.  Run by
// bench/fill_folder.py against the service emulator.
//
//   fill_folder_bench LOGIN PASSWORD FOLDER_PATH [--gauge] [--log]
//
// --gauge: fill as the file-manager frame does, with a progress gauge (pages
// of 50 to 150 files); without it, pages of 500.  --log: the debug log on,
// as the program runs it.  The service host and its CA come from
// KAVRIN_SERVICE_HOST and KAVRIN_CA_FILE.

#include "JXV.LIB.Json.TimeZone.h"
#include "uAccounts.h"
#include "uGlobalQDVLog.h"
#include "uServerFiles.h"
#include "uSettings.Folders.h"
#include "uSettings.Params.h"
#include "uSettings.h"
#include "uThreadEx.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

// A line "Key:   1234 kB" of /proc/self/status, in kB; -1 when missing.
long StatusKb(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

// Starts the peak resident size (VmHWM) again from the current size.
void ResetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) {
        refs.write("5");
    }
}

// A gauge nobody stops; counts the pages.
class TCountingGauge : public IQDVgaugeInterface {
public:
    void StartGauge(const QString&, const QString&, int) override {}
    bool UpdateGauge(int) override {
        ++Updates;
        return true;
    }
    void EndGauge() override {}
    int Updates = 0;
};

int Fail(const char* message) {
    std::fprintf(stderr, "fill_folder_bench: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    PinLocalTimeZone(); // as the program does
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        return Fail("usage: fill_folder_bench LOGIN PASSWORD FOLDER_PATH [--gauge] [--log]");
    }
    const QString login = args[1];
    const QString password = args[2];
    const QString path = args[3];
    const bool useGauge = args.contains(QStringLiteral("--gauge"));
    const bool useLog = args.contains(QStringLiteral("--log"));

    TSettings* settings = TSettings::Instance();
    settings->APISManager()->p_MeasureApiTimeDiff();
    if (useLog) {
        TQDVGlobalLogger* log = GetGlobalLogger();
        log->SetActive(true);
        log->SetLogFilePath(settings->Folders()->LogFileNameForEurekaLog());
        log->SetDeleteLogOnDestroy(true);
    }
    TAccounts* accounts = GetAccounts();
    accounts->p_AddNewUser({login, password});
    accounts->WaitForUserTokenIdThreadDone(30);

    int result = 0;
    {
        const auto roots = TuServerFilesManager::ReArrangeRoots(
            ServerRootRearrangementEnum::srrFavorites, TuServerFilesManager::GetAllFoldersForUser(login));
        const auto folder = TuServerFilesManager::FindFolderWithMyFolderPath(path, roots.get());
        if (!folder) {
            result = Fail("the folder was not found (no session or no such path)");
        } else {
            TuServerFilesManager::UpdateFolderSizeForUser(login, folder);
            auto gauge = useGauge ? std::make_shared<TCountingGauge>() : nullptr;
            const long before = StatusKb("VmRSS");
            ResetPeak();
            QElapsedTimer timer;
            timer.start();
            const bool complete = TuServerFilesManager::FillFilesInFolder(login, folder, gauge);
            const qint64 elapsedMs = timer.elapsed();
            const long peak = StatusKb("VmHWM");
            const long after = StatusKb("VmRSS");
            std::printf(
                "files=%d complete=%d seconds=%.3f gauge_updates=%d rss_before_kb=%ld peak_rss_kb=%ld "
                "rss_after_kb=%ld\n",
                folder->Files().Count(), complete ? 1 : 0, elapsedMs / 1000.0, gauge ? gauge->Updates : 0,
                before, peak, after);
            if (!complete) {
                result = Fail("the fill did not complete");
            }
        }
    }
    TWorkerRegistry::StopAndJoinAll();
    TServerFoldersCache::ReleaseInstance();
    TAccounts::ReleaseInstance();
    TSettings::ReleaseInstance();
    TQDVGlobalLogger::ReleaseInstance();
    return result;
}
