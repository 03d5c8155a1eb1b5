// The automatic download manager against the emulator, on a clock the test
// moves: which files of the favourites folder become downloads, and what
// happens on the service once they have been fetched.
#include "DownloadEngineTestSupport.h"
#include "DownloadOwnPart.h"
#include "uDownload.Auto.h"
#include "uDownload.Queue.h"
#include "uDownload.Views.h"
#include "uGlobalQDVLog.h"
#include "uShared.Links.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace {

// The favourites listing of "fan"; listing faults are injected on this path.
const QString cFavoritesPath = QStringLiteral("/v6/user/fan/folder/fav/file-list");

// Seeds an account whose password equals its login.
QJsonObject Account(const QString& login, qint64 credit, const QJsonArray& folders = {}) {
    return QJsonObject{{"login", login}, {"password", login}, {"credit", credit}, {"folders", folders}};
}

// Marks the seeded folder with type "favorites": the folder the manager watches.
QJsonObject Favorites(const QString& slug, const QJsonArray& files = {}) {
    QJsonObject folder = SeedFolder(QStringLiteral("Favorites"), slug, {}, files);
    folder.insert(QStringLiteral("type"), QStringLiteral("favorites"));
    return folder;
}

// Seeded files all use seed 3 for their generated content.
QJsonObject SeedFile(const QString& name, int size) {
    return QJsonObject{{"name", name}, {"size", size}, {"seed", 3}};
}

TDownloadAutoManager* Manager() {
    return TDownloadAutoManager::AccessInstance(0);
}

} // namespace

class tst_DownloadAuto : public QObject {
    Q_OBJECT

    TDownloadEngineFixture F;
    // The test's clock: TuDownload::SetClock returns this value, so checks fall due only when a
    // test moves it.
    QDateTime FNow;
    // Every analytics event sent through the hook, in order; init empties it.
    QList<std::pair<QString, qint64>> FAnalytics;
    // Incremented before each added file, so every file made by AddFile gets content distinct from
    // the others and from the seeded files.
    int FSeed = 100;

    TEmulator& Emu() { return F.Emu(); }
    TDownloadAutoSettings* Auto() { return GetSettings()->DownloadAutoSettings(); }
    QString SaveFolder() const { return F.SaveFolder(); }

    // A new file in a folder of an account; returns its slug.  Its bytes
    // are the generated ones of its seed.
    QString AddFile(const QString& name, int size, const QString& folder = QStringLiteral("fav"),
                    const QString& owner = QStringLiteral("fan")) {
        // Creates the file through the emulator's control interface; the answer holds the slug the
        // emulator assigned.
        const QJsonObject file = Emu()
                                     .Control("POST", QStringLiteral("files"),
                                              QJsonObject{{"name", name},
                                                          {"size", size},
                                                          {"seed", ++FSeed},
                                                          {"owner", owner},
                                                          {"folder_slug", folder}})
                                     .toObject();
        return file.value(QStringLiteral("slug")).toString();
    }
    // Linear search over the emulator's files; an empty object means the file no longer exists,
    // which is how deletions are checked.
    QJsonObject FileState(const QString& slug) {
        for (const QJsonValue& file : Emu().Control("GET", QStringLiteral("files")).toArray()) {
            if (file.toObject().value(QStringLiteral("slug")).toString() == slug) {
                return file.toObject();
            }
        }
        return {};
    }

    // One idle pass that starts a check, and the wait for its end.
    void Check() {
        // The check must start in this very idle pass; waiting up to 30 seconds lets its thread
        // finish.
        Manager()->IdleTick();
        QVERIFY(Manager()->CheckThreadIsRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!Manager()->CheckThreadIsRunning(), 30000);
    }
    // The next regular check, then the idle pass that adds what it found.
    void NextCheck() {
        // Moves the clock just past the refresh interval: with 120 s, 121 s later, so a check is
        // due.
        FNow = FNow.addSecs(Auto()->RefreshInterval() + 1);
        Check();
        // The clock did not move, so this pass starts no new check and only adds what the finished
        // check found.
        Manager()->IdleTick();
        QVERIFY(!Manager()->CheckThreadIsRunning());
    }
    static void WaitForDownloads() {
        QTRY_VERIFY_WITH_TIMEOUT(std::none_of(GetDownloadList().cbegin(), GetDownloadList().cend(),
                                              [](const TDownloadPtr& d) {
                                                  // A download counts as busy while it runs or while
                                                  // its main thread object is still set.
                                                  return d->fvDownloadRunning.load() ||
                                                         d->fvMainDownloadThread;
                                              }),
                                 60000);
    }
    // Returns a default item when the slug is not listed.
    TdaURLItem Item(const QString& slug) {
        for (const TdaURLItem& item : Manager()->Items()) {
            if (item.uiSlug() == slug) {
                return item;
            }
        }
        return {};
    }
    // The methods of the journal's requests for one file, oldest first:
    // "HEAD" of its link, "GET" of a node, and the changes of its REST view.
    QStringList RequestsOf(const QString& slug) {
        QStringList methods;
        for (const QJsonValue& value : Emu().Journal()) {
            const QJsonObject entry = value.toObject();
            const QString path = entry.value(QStringLiteral("path")).toString();
            const QString method = entry.value(QStringLiteral("method")).toString();
            if (path.startsWith(QStringLiteral("/file/") + slug) ||
                (path.startsWith(QStringLiteral("/node/")) && path.contains(slug)) ||
                path == QStringLiteral("/v6/file/%1/private").arg(slug)) {
                methods.append(method);
            }
        }
        methods.removeDuplicates();
        return methods;
    }
    // The analytics events of added automatic downloads.
    QList<std::pair<QString, qint64>> AutoEvents() const {
        QList<std::pair<QString, qint64>> events;
        for (const auto& event : FAnalytics) {
            if (event.first == QLatin1String("Add new AUTOMATIC download")) {
                events.append(event);
            }
        }
        return events;
    }
    // Each comparison adds 1 or 0, so the result is the number of HEAD requests in the journal.
    int HeadRequests() {
        int count = 0;
        for (const QJsonValue& value : Emu().Journal()) {
            count += value.toObject().value(QStringLiteral("method")).toString() == QStringLiteral("HEAD");
        }
        return count;
    }

private slots:
    void initTestCase() {
        // "demo" of the engine's fixture runs plain downloads; "fan" is the
        // watched account with its favourites.
        QVERIFY(F.Start());
        // "fan" has a favourites folder with three old files and a "Done" folder for moves;
        // "plain" has no folders; "poor" has no credit and an empty favourites folder.
        const QJsonObject seed{
            {"accounts",
             QJsonArray{
                 Account(QStringLiteral("fan"), 1000000000,
                         QJsonArray{Favorites(QStringLiteral("fav"),
                                              QJsonArray{SeedFile(QStringLiteral("old-clip.mp4"), 3000),
                                                         SeedFile(QStringLiteral("old-song.mp3"), 3000),
                                                         SeedFile(QStringLiteral("old-data.bin"), 3000)}),
                                    SeedFolder(QStringLiteral("Done"), QStringLiteral("done"))}),
                 Account(QStringLiteral("plain"), 1000000000),
                 Account(QStringLiteral("poor"), 0, QJsonArray{Favorites(QStringLiteral("poorfav"))})}}};
        Emu().Control("POST", QStringLiteral("seed"), seed);
        QVERIFY(SignInAccounts({{QStringLiteral("fan"), QStringLiteral("fan")},
                                {QStringLiteral("plain"), QStringLiteral("plain")},
                                {QStringLiteral("poor"), QStringLiteral("poor")}}));
        // From here on, the download code reads its time from FNow.
        TuDownload::SetClock([this] { return FNow; });
    }

    void cleanupTestCase() {
        // Downloads are waited for before clearing, stopping workers and freeing the manager, so
        // no thread still uses what is torn down.
        WaitForDownloads();
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        SetDownloadQueuePointer(nullptr);
        TWorkerRegistry::StopAndJoinAll();
        FreeDownloadAutoManager();
        TuDownload::SetClock({});
        F.Stop();
    }

    void init() {
        F.Reset();
        TuDownloadViews::Model()->Clear();
        SetDownloadQueuePointer(nullptr);
        GetSettings()->SetRemoveFinishedDownloads(false);
        // The default stack; only the stack-driven tests select another one.
        UseStack(int(tHTTPClientImplementation::httpIndy));
        Auto()->SetDownloadEnabled(true);
        Auto()->SetDownloadAccount(QStringLiteral("fan"));
        // scf_null as the filter takes files of every type (see the contentFilters rows).
        Auto()->SetDownloadFilters(ContentFilterBit(TServerFileContentFilter::scf_null));
        Auto()->SetDownloadFinishedAction(tWhenDownloadAutoFinishedAction::dafaNone);
        Auto()->SetDownloadFinishedDestFolder(QString());
        Auto()->SetRefreshInterval(120);
        Auto()->SetScheduleToQueue(false);
        // A fixed start time, so the time arithmetic is the same in every test.
        FNow = QDateTime(QDate(2026, 12, 13), QTime(10, 0));
        GetServerFoldersCache()->Clear();
        // Every test starts with a manager that was never switched on.
        FreeDownloadAutoManager();
        // Freeing and installing again gives each test a manager that has never noted a file.
        InstallDownloadAutoManager();
        FAnalytics.clear();
        DownloadHooks().AnalyticsEvent = [this](const QString& action, qint64 value) {
            FAnalytics.append({action, value});
        };
    }

    void cleanup() {
        WaitForDownloads();
        QTRY_VERIFY_WITH_TIMEOUT(!Manager()->CheckThreadIsRunning(), 30000);
    }

    // ---- switching on ----

    void idlePassSwitches_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("active");
        // The account name matches regardless of letter case; a disabled manager, an unknown
        // account or an empty account stays inactive.
        QTest::newRow("enabled, account known") << true << "fan" << true;
        QTest::newRow("account letters differ") << true << "FAN" << true;
        QTest::newRow("disabled") << false << "fan" << false;
        QTest::newRow("account unknown") << true << "nobody" << false;
        QTest::newRow("no account") << true << "" << false;
    }
    void idlePassSwitches() {
        QFETCH(bool, enabled);
        QFETCH(QString, account);
        QFETCH(bool, active);
        Auto()->SetDownloadEnabled(enabled);
        Auto()->SetDownloadAccount(account);
        Manager()->IdleTick();
        QCOMPARE(Manager()->Active(), active);
        // Whenever the manager becomes active, the same idle pass already starts a check.
        QCOMPARE(Manager()->CheckThreadIsRunning(), active);
    }

    // What the folder holds at switch-on is only noted: nothing is asked
    // of the download host, nothing is downloaded.
    void switchOnNotesExistingFiles() {
        Check();
        const std::vector<TdaURLItem> items = Manager()->Items();
        // At least the three seeded files are listed; all of them are only noted.
        QVERIFY(items.size() >= 3);
        for (const TdaURLItem& item : items) {
            QCOMPARE(item.uiState(), tDownloadAutoItemState::daisIgnoredInit);
            QCOMPARE(item.uiAccount(), QStringLiteral("fan"));
        }
        QCOMPARE(Manager()->LastCheckTime(), FNow);
        QVERIFY(!Manager()->FilesPending());
        // Not due again before the refresh interval has passed.
        FNow = FNow.addSecs(120);
        Manager()->IdleTick();
        QVERIFY(!Manager()->CheckThreadIsRunning());
        QVERIFY(GetDownloadList().isEmpty());
        // No HEAD request shows that the download host was never asked about the noted files.
        QCOMPARE(HeadRequests(), 0);
    }

    // ---- a new file ----

    void newFileIsDownloadedAndFinished_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<int>("action");
        for (auto impl : AllStacks) {
            StackRow(impl, QStringLiteral("delete")) << int(tWhenDownloadAutoFinishedAction::dafaDelete);
            StackRow(impl, QStringLiteral("move")) << int(tWhenDownloadAutoFinishedAction::dafaMove);
        }
    }
    void newFileIsDownloadedAndFinished() {
        QFETCH(int, impl);
        QFETCH(int, action);
        UseStack(impl);
        const bool move = action == int(tWhenDownloadAutoFinishedAction::dafaMove);
        Auto()->SetDownloadFinishedAction(tWhenDownloadAutoFinishedAction(action));
        // A move needs a destination folder; a delete needs none.
        Auto()->SetDownloadFinishedDestFolder(move ? QStringLiteral("/Done") : QString());
        Check();
        const int size = 250000;
        // The name differs per row, so the rows do not clash with one another.
        const QString slug = AddFile(QStringLiteral("new-%1-%2.mp4").arg(impl).arg(action), size);
        // FSeed was just incremented by AddFile, so this is the new file's seed.
        const int seed = FSeed;
        NextCheck();

        QCOMPARE(Item(slug).uiState(), tDownloadAutoItemState::daisProcessed);
        QCOMPARE(GetDownloadList().size(), 1);
        const TDownloadPtr d = GetDownloadList().first();
        QVERIFY(d->fvDownloadAuto.load());
        QCOMPARE(d->fvAccount.Get(), QStringLiteral("fan"));
        QCOMPARE(int(d->fvDownloadAutoDafa.load()), action);
        // The download's address is built on the program's home page, not on the emulator address
        // used by the tests.
        QCOMPARE(d->fvURL.Get(),
                 GetSettings()->ProgramParams()->Homepage() + QStringLiteral("/file/%1/").arg(slug));
        // The event value is 1 here; when the download goes to a running queue it is 0 (see
        // scheduledWhileQueueRuns).
        QCOMPARE(AutoEvents(), (QList<std::pair<QString, qint64>>{{"Add new AUTOMATIC download", 1}}));
        WaitForDownloads();
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        // The saved file must equal bytes 0..size of the content generated from the file's seed.
        QCOMPARE(FileSha256(d->fvSavePath.Get()), TGeneratedContent(seed).Sha256(0, size));

        // The link is asked, its bytes fetched, and only then the file changed.
        const QString change = move ? QStringLiteral("PATCH") : QStringLiteral("DELETE");
        // The change on the service happens only after the fetch: HEAD of the link, GET of the
        // bytes, then the change.
        QCOMPARE(RequestsOf(slug), (QStringList{"HEAD", "GET", change}));
        if (move) {
            // The move lands the file in the folder whose slug is "done", the seeded "Done"
            // folder.
            QCOMPARE(FileState(slug).value(QStringLiteral("folder_slug")).toString(), QStringLiteral("done"));
            QVERIFY(TDownloadEngineFixture::Logged(d, 508));
            QVERIFY(TDownloadEngineFixture::Logged(d, 514));
        } else {
            QVERIFY(FileState(slug).isEmpty());
            QVERIFY(TDownloadEngineFixture::Logged(d, 538));
        }
        // A second pass finds nothing new to add.
        NextCheck();
        QCOMPARE(GetDownloadList().size(), 1);
    }

    void contentFilters_data() {
        QTest::addColumn<unsigned>("filters");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("taken");
        const auto bit = [](TServerFileContentFilter f) { return ContentFilterBit(f); };
        using F = TServerFileContentFilter;
        // A filter is a bit set: scf_null takes any file; a name is taken when its type's bit is
        // set. E-books and subtitles count as documents, a ".bin" file has no type any filter
        // matches, and an empty set takes nothing.
        QTest::newRow("all files") << bit(F::scf_null) << "data.bin" << true;
        QTest::newRow("video") << bit(F::scf_video) << "clip.mkv" << true;
        QTest::newRow("video, not audio") << bit(F::scf_video) << "song.mp3" << false;
        QTest::newRow("audio or images") << (bit(F::scf_audio) | bit(F::scf_image)) << "pic.jpg" << true;
        QTest::newRow("documents take e-books") << bit(F::scf_document) << "book.epub" << true;
        QTest::newRow("documents take subtitles") << bit(F::scf_document) << "film.srt" << true;
        QTest::newRow("archives, no type") << bit(F::scf_archive) << "data.bin" << false;
        QTest::newRow("no filter") << 0u << "clip.mp4" << false;
    }
    void contentFilters() {
        QFETCH(unsigned, filters);
        QFETCH(QString, name);
        QFETCH(bool, taken);
        Auto()->SetDownloadFilters(filters);
        Check();
        // The file is added after the first check, so it counts as new at the next one.
        const QString slug = AddFile(name, 2000);
        NextCheck();
        QCOMPARE(Item(slug).uiState(),
                 taken ? tDownloadAutoItemState::daisProcessed : tDownloadAutoItemState::daisIgnoredFilter);
        QCOMPARE(GetDownloadList().size(), taken ? 1 : 0);
    }

    // A file that left the folder and came back keeps its state.
    void returningFileIsNotTakenAgain() {
        Check();
        const QString slug = AddFile(QStringLiteral("again.zip"), 2000);
        NextCheck();
        QCOMPARE(GetDownloadList().size(), 1);
        WaitForDownloads();
        const QJsonObject file = FileState(slug);
        // Removes the file, and the next check sees the folder without it.
        Emu().Control("DELETE", QStringLiteral("files/") + slug);
        NextCheck();
        // The file comes back under the same slug, so the manager finds its old item.
        Emu().Control("POST", QStringLiteral("files"),
                      QJsonObject{{"name", "again.zip"},
                                  {"size", 2000},
                                  {"slug", slug},
                                  {"owner", "fan"},
                                  {"folder_slug", "fav"}});
        NextCheck();
        QCOMPARE(GetDownloadList().size(), 1);
        QCOMPARE(Item(slug).uiState(), tDownloadAutoItemState::daisProcessed);
        // The file existed before it was deleted, so the check above really covered a file that
        // left.
        QVERIFY(!file.isEmpty());
    }

    // ---- checks that do not list the folder ----

    // Files that were there at switch-on are never taken for new ones
    // because the first listing failed.
    void failedFirstListingTakesNothingOld_data() {
        QTest::addColumn<QJsonObject>("fault");
        // Three failures of the first listing: an error status, a connection cut, and a cut on the
        // second page after the first succeeded ("skip" 1).
        QTest::newRow("refused") << QJsonObject{{"status", 500}, {"times", 1}};
        QTest::newRow("broken off") << QJsonObject{{"hangup", true}, {"times", 1}};
        QTest::newRow("second page broken off") << QJsonObject{{"hangup", true}, {"skip", 1}, {"times", 1}};
    }
    void failedFirstListingTakesNothingOld() {
        QFETCH(QJsonObject, fault);
        const bool secondPage = fault.contains(QStringLiteral("skip"));
        QJsonArray pageFiles;
        if (secondPage) {
            // More than one page of files in favourites.
            pageFiles = Emu()
                            .Control("POST", QStringLiteral("apis/generate-files"),
                                     QJsonObject{{"owner", "fan"},
                                                 {"folder_slug", "fav"},
                                                 {"count", TuServerFilesManager::cPageSize}})
                            .toArray();
            QCOMPARE(pageFiles.size(), TuServerFilesManager::cPageSize);
        }
        Emu().SetFault(cFavoritesPath, fault);
        Check();
        // A failed listing records neither a check time nor any item, even when the first page
        // arrived.
        QVERIFY(!Manager()->LastCheckTime().isValid());
        QVERIFY(Manager()->Items().empty());
        // The next check waits a while, not an idle pass.
        Manager()->IdleTick();
        QVERIFY(!Manager()->CheckThreadIsRunning());
        FNow = FNow.addSecs(TDownloadAutoManager::cRetrySeconds + 1);
        Check();
        QCOMPARE(Manager()->LastCheckTime(), FNow);
        const std::vector<TdaURLItem> items = Manager()->Items();
        // After the retry every file, including those of the second page, is only noted and none
        // is taken as new.
        QVERIFY(items.size() >= (secondPage ? 500u : 3u));
        for (const TdaURLItem& item : items) {
            QCOMPARE(item.uiState(), tDownloadAutoItemState::daisIgnoredInit);
        }
        Manager()->IdleTick();
        QVERIFY(GetDownloadList().isEmpty());
        // Removes the generated files again.
        for (const QJsonValue& file : pageFiles) {
            Emu().Control("DELETE", QStringLiteral("files/") + file.toString());
        }
    }

    // Without a favourites folder a check ends at once, and the next one
    // waits: not one per idle pass, longer after each such ending.
    void noFavoritesNoCheckPerIdlePass() {
        // "plain" has no favourites folder.
        Auto()->SetDownloadAccount(QStringLiteral("plain"));
        Check();
        QVERIFY(!Manager()->LastCheckTime().isValid());
        // Five passes 5 s apart, 25 s in all, start no check.
        for (int i = 0; i < 5; ++i) {
            FNow = FNow.addSecs(5);
            Manager()->IdleTick();
            QVERIFY(!Manager()->CheckThreadIsRunning());
        }
        // 25 s + cRetrySeconds is past the first wait, so a check runs.
        FNow = FNow.addSecs(TDownloadAutoManager::cRetrySeconds);
        Check();
        // After a second such ending, cRetrySeconds + 1 is no longer enough: the wait has grown.
        FNow = FNow.addSecs(TDownloadAutoManager::cRetrySeconds + 1);
        Manager()->IdleTick();
        QVERIFY(!Manager()->CheckThreadIsRunning());
        // In all, 2 × cRetrySeconds + 1 after the last ending, the check is due again.
        FNow = FNow.addSecs(TDownloadAutoManager::cRetrySeconds);
        Check();
        QVERIFY(Manager()->Items().empty());
    }

    // A new account in the settings is new to the manager: what its folder
    // holds is only noted.
    void changedAccountStartsOver() {
        Check();
        const QString slug =
            AddFile(QStringLiteral("poor.mp4"), 2000, QStringLiteral("poorfav"), QStringLiteral("poor"));
        Auto()->SetDownloadAccount(QStringLiteral("poor"));
        // The next check is the first for "poor", so the file present then is noted as existing,
        // not downloaded.
        NextCheck();
        QCOMPARE(Item(slug).uiState(), tDownloadAutoItemState::daisIgnoredInit);
        QVERIFY(GetDownloadList().isEmpty());
    }

    // An account without credit gets no downloads; its files wait and are
    // tried again after every check.
    void noCreditKeepsFilesWaiting() {
        Auto()->SetDownloadAccount(QStringLiteral("poor"));
        Check();
        const QString slug =
            AddFile(QStringLiteral("wait.mp4"), 2000, QStringLiteral("poorfav"), QStringLiteral("poor"));
        // Without credit the new file is held in the waiting state instead of becoming a download.
        NextCheck();
        QCOMPARE(Item(slug).uiState(), tDownloadAutoItemState::daisWaiting);
        // The idle pass inside NextCheck has already used up the pending mark.
        QVERIFY(!Manager()->FilesPending());
        FNow = FNow.addSecs(Auto()->RefreshInterval() + 1);
        Check();
        // A check sets the pending mark again for files still waiting.
        QVERIFY(Manager()->FilesPending());
        // The idle pass tries again, and the file stays waiting because there is still no credit.
        Manager()->IdleTick();
        QCOMPARE(Item(slug).uiState(), tDownloadAutoItemState::daisWaiting);
        QVERIFY(GetDownloadList().isEmpty());
    }

    // ---- the queue ----

    void scheduledWhileQueueRuns() {
        Auto()->SetScheduleToQueue(true);
        Auto()->SetDownloadFinishedAction(tWhenDownloadAutoFinishedAction::dafaDelete);
        Check();
        // Throttling the GETs of the node paths keeps the queue download running while the check
        // finds the new file.
        Emu().SetFault(QStringLiteral("/node/*"), {{"method", "GET"}, {"throttle_bps", 400000}});
        auto queue = std::make_shared<TDownloadClass>();
        queue->fvAccount.Set(QStringLiteral("demo"));
        queue->fvURL.Set(Emu().BaseUrl() + QStringLiteral("/dl/g600000-7/queue-bin/"));
        TuDownloadViews::DOWNW_AddItemToDownloadView(queue);
        // Makes this download the current one of the queue, so automatic downloads are lined up
        // behind it.
        SetDownloadQueuePointer(queue);
        queue->p_StartDownload();

        const QString slug = AddFile(QStringLiteral("queued.mp4"), 3000);
        NextCheck();
        QCOMPARE(GetDownloadList().size(), 2);
        const TDownloadPtr added = GetDownloadList().last();
        QVERIFY(added->fvDownloadAuto.load());
        // Scheduled to the queue, the added download does not start while the queue's own download
        // runs.
        QVERIFY(!added->fvDownloadRunning.load());
        QVERIFY(queue->fvDownloadRunning.load());
        QCOMPARE(DownloadQueuePointer(), queue);
        QCOMPARE(AutoEvents(), (QList<std::pair<QString, qint64>>{{"Add new AUTOMATIC download", 0}}));

        // It runs when the queue reaches it.
        QTRY_COMPARE_WITH_TIMEOUT(added->fvStatus.load(), TDownloadStatus::dsFull, 60000);
        WaitForDownloads();
        QCOMPARE(queue->fvStatus.load(), TDownloadStatus::dsFull);
        // Once fetched, the queued download also performs its finish action and deletes the file
        // on the service.
        QVERIFY(FileState(slug).isEmpty());
    }

    // ---- finishing on the service ----

    void finishingNeedsAWholeRun_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QString>("kind");
        for (auto impl : AllStacks) {
            // Three cases: a normal fetch; a record whose file was already complete; and the
            // download's account differs from the watched one.
            StackRow(impl, QStringLiteral("fetched")) << "fetched";
            StackRow(impl, QStringLiteral("already complete")) << "complete";
            StackRow(impl, QStringLiteral("another account watched")) << "other";
        }
    }
    void finishingNeedsAWholeRun() {
        QFETCH(int, impl);
        QFETCH(QString, kind);
        UseStack(impl);
        Auto()->SetDownloadFinishedAction(tWhenDownloadAutoFinishedAction::dafaDelete);
        if (kind == QLatin1String("other")) {
            // The watched account becomes "plain" while the download belongs to "fan".
            Auto()->SetDownloadAccount(QStringLiteral("plain"));
        }
        const int size = 5000;
        const QString name = QStringLiteral("finish-%1-%2.bin").arg(impl).arg(kind);
        const QString slug = AddFile(name, size);
        // The record is built by hand, flagged as automatic with the delete action, without the
        // manager.
        auto d = std::make_shared<TDownloadClass>();
        d->fvAccount.Set(QStringLiteral("fan"));
        d->fvURL.Set(Emu().BaseUrl() + QStringLiteral("/file/%1/").arg(slug));
        d->fvDownloadAuto.store(true);
        d->fvDownloadAutoDafa.store(tWhenDownloadAutoFinishedAction::dafaDelete);
        TuDownloadViews::DOWNW_AddItemToDownloadView(d);
        if (kind == QLatin1String("complete")) {
            // An earlier run fetched the whole file, but the service refused
            // to delete it then: this record's own file is already as long as
            // the remote one.
            Emu().SetFault(QStringLiteral("/v6/file/%1/private").arg(slug),
                           {{"method", "DELETE"}, {"status", 500}});
            QVERIFY(RunToOwnFile(Emu(), d, size, size));
            QVERIFY(TDownloadEngineFixture::Logged(d, 539));
            QCOMPARE(FileState(slug).isEmpty(), false);
        }
        d->p_StartDownload();
        WaitForDownloads();
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        // Only the plain fetch deletes the file. A complete record logs the "autokept" line
        // instead, and a foreign account logs 524 followed by 537.
        const bool deleted = kind == QLatin1String("fetched");
        QCOMPARE(FileState(slug).isEmpty(), deleted);
        QCOMPARE(TDownloadEngineFixture::Logged(d, 538), deleted);
        QCOMPARE(TDownloadEngineFixture::Logged(d, 524), kind == QLatin1String("other"));
        if (kind == QLatin1String("other")) {
            // The log line joins the two texts with '|'.
            QVERIFY(TDownloadEngineFixture::Log(d).contains(GetLanguageManager()->GetTranslatedText(524) +
                                                            QLatin1Char('|') +
                                                            GetLanguageManager()->GetTranslatedText(537)));
        }
        if (kind == QLatin1String("complete")) {
            QVERIFY(TDownloadEngineFixture::Log(d).contains(
                GetLanguageManager()->GetTranslatedText2(QStringLiteral("autokept")) + QLatin1Char('|')));
        }
        // The DELETE request is sent only in the case that deletes.
        QCOMPARE(RequestsOf(slug).contains(QStringLiteral("DELETE")), deleted);
    }

    // A move to a folder that is not there changes nothing and tells so only
    // by the step line; a failing service is logged with its message.
    void finishingFailures_data() {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("failureText");
        const int del = int(tWhenDownloadAutoFinishedAction::dafaDelete);
        const int move = int(tWhenDownloadAutoFinishedAction::dafaMove);
        // A missing destination yields no failure text; a refused move logs 509 with the folder; a
        // refused delete logs 539.
        QTest::newRow("move to a missing folder") << move << "/Nowhere" << false << 0;
        QTest::newRow("move refused") << move << "/Done" << true << 509;
        QTest::newRow("delete refused") << del << "" << true << 539;
    }
    void finishingFailures() {
        QFETCH(int, action);
        QFETCH(QString, folder);
        QFETCH(bool, refused);
        QFETCH(int, failureText);
        Auto()->SetDownloadFinishedAction(tWhenDownloadAutoFinishedAction(action));
        Auto()->SetDownloadFinishedDestFolder(folder);
        const QString slug = AddFile(QStringLiteral("fail-%1.bin").arg(failureText), 3000);
        if (refused) {
            // Every method on the file's private view answers 500.
            Emu().SetFault(QStringLiteral("/v6/file/%1/private").arg(slug), {{"status", 500}});
        }
        auto d = std::make_shared<TDownloadClass>();
        d->fvAccount.Set(QStringLiteral("fan"));
        d->fvURL.Set(Emu().BaseUrl() + QStringLiteral("/file/%1/").arg(slug));
        d->fvDownloadAuto.store(true);
        TuDownloadViews::DOWNW_AddItemToDownloadView(d);
        d->p_StartDownload();
        WaitForDownloads();
        QCOMPARE(d->fvStatus.load(), TDownloadStatus::dsFull);
        // In every row the file stays in "fav".
        QCOMPARE(FileState(slug).value(QStringLiteral("folder_slug")).toString(), QStringLiteral("fav"));
        QCOMPARE(TDownloadEngineFixture::Logged(d, 514), false);
        QCOMPARE(TDownloadEngineFixture::Logged(d, 538), false);
        if (failureText == 509) {
            // The refused-move line is text 509 filled in with the destination folder, followed by
            // '|' and whatever comes after it.
            const QString line =
                FormatLogPattern(GetLanguageManager()->GetTranslatedText(509), {QStringLiteral("/Done")});
            const QStringList log = TDownloadEngineFixture::Log(d);
            QVERIFY(std::any_of(log.cbegin(), log.cend(),
                                [&](const QString& l) { return l.startsWith(line + QLatin1Char('|')); }));
        } else if (failureText != 0) {
            QVERIFY(TDownloadEngineFixture::Logged(d, failureText));
        }
        // Text 508 is logged for any move attempt, including failed ones, and never for a delete.
        QCOMPARE(TDownloadEngineFixture::Logged(d, 508),
                 action == int(tWhenDownloadAutoFinishedAction::dafaMove));
    }

    // ---- addresses ----

    void itemAddress_data() {
        QTest::addColumn<QString>("given");
        // Relative paths are resolved on the home page. Another host (also hidden behind "//",
        // inside a longer host name or behind user info), a scheme other than web, or an empty
        // string gives an empty address.
        QTest::addColumn<QString>("expected"); // "home" stands for the home page
        QTest::newRow("below the home page") << "/file/abc/"
                                             << "home/file/abc/";
        QTest::newRow("without a leading slash") << "file/abc/"
                                                 << "home/file/abc/";
        QTest::newRow("absolute on the service") << "home/file/abc/"
                                                 << "home/file/abc/";
        QTest::newRow("another host") << "https://evil.example/file/abc/"
                                      << "";
        QTest::newRow("another host without a scheme") << "//evil.example/file/abc/"
                                                       << "";
        QTest::newRow("the service's name inside another host") << "https://127.0.0.1.evil.example/file/abc/"
                                                                << "";
        QTest::newRow("credentials in the address") << "https://user@evil.example/file/abc/"
                                                    << "";
        QTest::newRow("not web") << "ftp://127.0.0.1/file/abc/"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void itemAddress() {
        QFETCH(QString, given);
        QFETCH(QString, expected);
        const QString home = GetSettings()->ProgramParams()->Homepage();
        // The placeholder is replaced in both columns, so the rows do not depend on the configured
        // home page.
        given.replace(QLatin1String("home"), home);
        expected.replace(QLatin1String("home"), home);
        QCOMPARE(TDownloadAutoManager::ItemURL(given), expected);
    }

    void linkFileSlug_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("slug");
        // A slug comes only from an exact "/file/<slug>/" on the home page; a trailing file name,
        // another host or a dot segment gives an empty slug.
        QTest::newRow("file page") << "home/file/abc/"
                                   << "abc";
        QTest::newRow("file name at the end") << "home/file/abc/name-zip"
                                              << "";
        QTest::newRow("another host") << "https://evil.example/file/abc/"
                                      << "";
        QTest::newRow("dot segment") << "home/file/../"
                                     << "";
    }
    void linkFileSlug() {
        QFETCH(QString, link);
        QFETCH(QString, slug);
        link.replace(QLatin1String("home"), GetSettings()->ProgramParams()->Homepage());
        QCOMPARE(TDownloadAutoManager::LinkFileSlug(link), slug);
    }
};

// Creates a full application object for the test, unlike the GUI-less main of the file-information
// test.
QTEST_MAIN(tst_DownloadAuto)
#include "tst_DownloadAuto.moc"
