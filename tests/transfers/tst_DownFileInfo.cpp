/*
 * Tests the worker that fetches a download's file information from the service, run against an
 * emulator seeded with two accounts. Each test starts the worker with p_LaunchDownFileInfoThread
 * and waits until DownFileInfoThreadRunning turns false. It then checks what was installed on the
 * record: the file object, the capability and the persisted file size. It also checks the single
 * terminal log line and which requests reached the emulator's journal. Most tests run once per
 * HTTP stack through the "impl" data column and UseStack; later tests check the queue that bounds
 * how many workers and requests run at once. initTestCase installs hooks that record change
 * notifications and crash reports, init resets the emulator and those records, and cleanup empties
 * the download list and view model.
 */
#include "DownloadTestSupport.h"
#include "HttpTestSupport.h"
#include "ServerFilesTestSupport.h"
#include "uDownload.FileInfo.h"
#include "uDownload.Hooks.h"
#include "uDownload.Views.h"
#include "uDownload.h"
#include "uServerFiles.h"
#include "uSettings.Folders.h"
#include "uThreadEx.h"

#include <QFile>
#include <QTest>

#include <algorithm>
#include <atomic>

// The file-information worker of a download against the emulator: the
// public view, the owner's view of a private file, the capabilities, their
// failures, and a row that goes away while its worker runs.
class TestDownFileInfo : public QObject {
    Q_OBJECT

    TSeededService FService;
    // Alice's session token, read once after sign-in; the capabilities and private-view requests
    // must carry it in their x-user-token header.
    QString FAliceToken;
    // Every download for which the FileInfoChanged hook fired, in order of the calls; init empties
    // it, so each test sees only its own notifications.
    QList<TDownloadPtr> FChanged;
    // Counts calls of the thread exception handler installed in initTestCase; tests where the
    // service refuses a request expect it to stay at 0.
    std::atomic<int> FCrashReports{0};

    TEmulator& Emu() { return FService.Emu(); }

    // Alice owns a public file "pub" of 1234 bytes and a private file "priv" of 777 bytes; Bob
    // owns nothing and serves as the account that is not the owner.
    static QJsonObject Seed() {
        const QJsonArray aliceFiles{
            QJsonObject{{"name", "pub.txt"}, {"slug", "pub"}, {"size", 1234}},
            QJsonObject{{"name", "priv.txt"}, {"slug", "priv"}, {"size", 777}, {"privacy", "private_file"}},
        };
        const QJsonObject alice{{"login", "alice"},
                                {"password", "alice-pw"},
                                {"root_folder_slug", "aliceroot"},
                                {"files", aliceFiles}};
        const QJsonObject bob{{"login", "bob"}, {"password", "bob-pw"}, {"root_folder_slug", "bobroot"}};
        return QJsonObject{{"accounts", QJsonArray{alice, bob}}};
    }

    // The trailing slash matters: links that do not end with the file identifier and a slash make
    // the worker ask nothing (see linkWithoutTrailingSlash).
    QString Link(const QString& slug) { return Emu().BaseUrl() + "/file/" + slug + "/"; }

    // A listed download whose worker was started; waits until it has ended.
    TDownloadPtr Fetched(const QString& link, const QString& account) {
        TDownloadPtr download = AddListedDownload(link, account);
        download->p_LaunchDownFileInfoThread();
        // Polls for up to 30 seconds; on timeout qFatal ends the whole test program, not just the
        // current test function.
        if (!QTest::qWaitFor([&] { return !download->DownFileInfoThreadRunning(); }, 30000)) {
            qFatal("the information worker did not end");
        }
        return download;
    }

    // Counts the journal entries JournalOf returns for a path; some callers pass paths ending in
    // "*".
    int Requests(const QString& path) { return JournalOf(Emu(), path).size(); }

private slots:
    void initTestCase() {
        // Seeds the emulator and signs in both accounts before any test runs.
        QVERIFY(FService.Start(Seed(), {{"alice", "alice-pw"}, {"bob", "bob-pw"}}));
        FAliceToken = GetAccounts()->p_GetUser_Token_ID("alice");
        // The hook only records; the tests compare the recorded list with the downloads they
        // expect to have been notified.
        DownloadHooks().FileInfoChanged = [this](const TDownloadPtr& download) { FChanged.append(download); };
        TThreadEx::SetExceptionHandler([this](std::exception_ptr, const QString&) { ++FCrashReports; });
    }

    // Clears the hooks before stopping the service, so no callback into this object outlives the
    // test run.
    void cleanupTestCase() {
        GetDownloadList().clear();
        DownloadHooks().FileInfoChanged = nullptr;
        TThreadEx::SetExceptionHandler({});
        FService.Stop();
    }

    void init() {
        // Restores the seeded state and empties the journal, so request counts start at zero in
        // every test.
        FService.Reset();
        FChanged.clear();
        FCrashReports = 0;
    }

    void cleanup() {
        // Drops the list's references and the view rows; records still held by a running worker
        // live on until it ends.
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
    }

    // One row per HTTP stack; the test body selects that stack with UseStack.
    void publicFile_data() { AddStackRows("public"); }
    void publicFile() {
        QFETCH(int, impl);
        UseStack(impl);
        const TDownloadPtr download = Fetched(Link("pub"), "alice");

        QVERIFY(download->DownFileInfo());
        QCOMPARE(download->DownFileInfo()->slug(), QStringLiteral("pub"));
        QCOMPARE(download->DownFileInfo()->name(), QStringLiteral("pub.txt"));
        // 1234 bytes show as "1.2 kB": 1234 / 1000 = 1.234, rounded to one decimal place.
        QCOMPARE(download->FPersistedDownFileInfo.Get().filesize, 1234);
        QCOMPARE(download->fnFileSizeDisplayValue(), QStringLiteral("1.2 kB"));
        QVERIFY(download->DownFileCapability());
        QCOMPARE(download->DownFileCapability()->fileslug(), QStringLiteral("pub"));

        // A successful fetch leaves exactly one terminal line: text 623 with value 55, kind 41,
        // marked expert. Failures below use kind 50 and are not expert.
        const QList<TLogLine> lines = TerminalLines(*download);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].Msg, s_LangText(623));
        QCOMPARE(lines[0].Value, s_LangText(55));
        QCOMPARE(lines[0].Kind, 41);
        QVERIFY(lines[0].Expert);
        QCOMPARE(FChanged, QList<TDownloadPtr>{download});

        // When the public view answers, the private view is never asked.
        QCOMPARE(Requests("/v6/file/pub/public"), 1);
        QCOMPARE(Requests("/v6/file/pub/private"), 0);
        // The capabilities are asked under the owner's path, with the session token of the
        // download's account.
        const QJsonArray capabilities = JournalOf(Emu(), "/v5/user/alice/files/pub/capabilities");
        QCOMPARE(capabilities.size(), 1);
        QCOMPARE(JournalHeader(capabilities[0], "x-user-token"), FAliceToken);
    }

    // The public view is refused; the owner's account gets its own view.
    void privateFileOfTheAccount_data() { AddStackRows("private"); }
    void privateFileOfTheAccount() {
        QFETCH(int, impl);
        UseStack(impl);
        const TDownloadPtr download = Fetched(Link("priv"), "alice");

        // The owner's private view installs a TServerFile, whose privacy field shows it came from
        // that view and not from the public one.
        const auto own = std::dynamic_pointer_cast<TServerFile>(download->DownFileInfo());
        QVERIFY(own);
        QCOMPARE(own->privacy(), FilePrivacyEnum::private_file);
        QCOMPARE(download->FPersistedDownFileInfo.Get().filesize, 777);
        QVERIFY(download->DownFileCapability());
        const QList<TLogLine> lines = TerminalLines(*download);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].Value, s_LangText(55));

        // The order is public view first (refused), then the private view with Alice's token, then
        // the capabilities: one request each.
        QCOMPARE(Requests("/v6/file/priv/public"), 1);
        const QJsonArray privateView = JournalOf(Emu(), "/v6/file/priv/private");
        QCOMPARE(privateView.size(), 1);
        QCOMPARE(JournalHeader(privateView[0], "x-user-token"), FAliceToken);
        QCOMPARE(Requests("/v5/user/alice/files/priv/capabilities"), 1);
    }

    // Neither view: the second refusal is logged and nothing is installed.
    void privateFileOfAnotherAccount_data() { AddStackRows("foreign private"); }
    void privateFileOfAnotherAccount() {
        QFETCH(int, impl);
        UseStack(impl);
        // Bob is signed in but does not own "priv", so both views are refused.
        const TDownloadPtr download = Fetched(Link("priv"), "bob");

        QVERIFY(!download->DownFileInfo());
        QVERIFY(!download->DownFileCapability());
        // Nothing was learned, so the persisted size stays at its default of 0.
        QCOMPARE(download->FPersistedDownFileInfo.Get().filesize, 0);
        const QList<TLogLine> lines = TerminalLines(*download);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].Msg, s_LangText(623));
        // The line's value carries the service's refusal message; only the second refusal, from
        // the private view, is logged.
        QVERIFY2(lines[0].Value.contains("Not your file"), qPrintable(lines[0].Value));
        QCOMPARE(lines[0].Kind, 50);
        QVERIFY(!lines[0].Expert);
        // The private view is tried exactly once, with no retry after it is refused.
        QCOMPARE(Requests("/v6/file/priv/private"), 1);
        // A refused request is an ordinary answer, so it is not reported as a crash.
        QCOMPARE(FCrashReports.load(), 0);
    }

    // A refused capabilities request is a service answer like the others:
    // logged, the information kept, nothing for the crash reporter.
    void capabilitiesRefused_data() {
        // Two cases per stack: a fault makes the emulator answer 404 to every capabilities
        // request, and the account "nobody" has no session, so the service answers 401.
        QTest::addColumn<int>("impl");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("fault");
        QTest::addColumn<QString>("status");
        for (auto impl : AllStacks) {
            StackRow(impl, "not found") << "alice" << true << "404";
            StackRow(impl, "no session") << "nobody" << false << "401";
        }
    }
    void capabilitiesRefused() {
        QFETCH(int, impl);
        QFETCH(QString, account);
        QFETCH(bool, fault);
        QFETCH(QString, status);
        UseStack(impl);
        if (fault) {
            // The wildcards cover every user and file, so the fault holds whichever account the
            // row uses.
            Emu().SetFault("/v5/user/*/files/*/capabilities", {{"status", 404}});
        }
        const TDownloadPtr download = Fetched(Link("pub"), account);

        QVERIFY(download->DownFileInfo());
        QCOMPARE(download->DownFileInfo()->slug(), QStringLiteral("pub"));
        QCOMPARE(download->FPersistedDownFileInfo.Get().filesize, 1234);
        // The file information is installed although the capability is missing; the two results
        // are kept apart.
        QVERIFY(!download->DownFileCapability());
        const QList<TLogLine> lines = TerminalLines(*download);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].Msg, s_LangText(623));
        QVERIFY2(lines[0].Value.contains(status), qPrintable(lines[0].Value));
        QCOMPARE(lines[0].Kind, 50);
        // The request path carries the download's account name, so the "nobody" row is counted
        // under /v5/user/nobody/.
        QCOMPARE(Requests(QStringLiteral("/v5/user/%1/files/pub/capabilities").arg(account)), 1);
        QCOMPARE(FCrashReports.load(), 0);
    }

    // A link that names no file identifier asks nothing and logs nothing.
    void linkWithoutTrailingSlash_data() {
        // Each path lacks a "/file/<slug>/" ending: one has a file name after the slug, one is
        // empty, one is only the root.
        QTest::addColumn<QString>("path");
        QTest::newRow("file name at the end") << "/file/pub/pub-txt";
        QTest::newRow("no path") << "";
        QTest::newRow("root only") << "/";
    }
    void linkWithoutTrailingSlash() {
        QFETCH(QString, path);
        // No UseStack here: these rows run on whatever stack is current.
        const TDownloadPtr download = Fetched(Emu().BaseUrl() + path, "alice");
        QVERIFY(!download->DownFileInfo());
        QVERIFY(TerminalLines(*download).isEmpty());
        // An empty journal shows that not a single request was sent for such a link.
        QVERIFY(Emu().Journal().isEmpty());
    }

    // The row is removed while the worker waits for the service: nothing is
    // installed or logged, and the record lives until the worker is done.
    void rowRemovedWhileRunning_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<bool>("keepRecord");
        for (auto impl : AllStacks) {
            StackRow(impl, "record still held") << true;
            StackRow(impl, "record released") << false;
        }
    }
    void rowRemovedWhileRunning() {
        QFETCH(int, impl);
        QFETCH(bool, keepRecord);
        UseStack(impl);
        // The public view hangs until the faults are cleared.
        Emu().SetFault("/v6/file/pub/public", {{"stall_after", 0}, {"stall_ms", 30000}});
        TDownloadPtr download = AddListedDownload(Link("pub"), "alice");
        // The weak pointer watches the record's lifetime without keeping it alive.
        const TDownloadWeakPtr weak = download;
        download->p_LaunchDownFileInfoThread();
        // Waits until the request has reached the emulator, so the row is removed while the worker
        // is blocked on it.
        QTRY_COMPARE_WITH_TIMEOUT(Requests("/v6/file/pub/public"), 1, 30000);

        GetDownloadList().clear();
        if (!keepRecord) {
            // After the test drops its own pointer, the record is still alive, which shows the
            // worker holds a reference of its own.
            download.reset();
            QVERIFY(!weak.expired()); // the worker's own reference
        }
        Emu().ClearFaults();
        // The worker goes on with the owner's view and the capabilities.
        QTRY_COMPARE_WITH_TIMEOUT(Requests("/v5/user/alice/files/pub/capabilities"), 1, 30000);
        if (!keepRecord) {
            // The record is freed once the worker ends, and the change hook is never called for a
            // removed row.
            QTRY_VERIFY_WITH_TIMEOUT(weak.expired(), 30000);
            QVERIFY(FChanged.isEmpty());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!download->DownFileInfoThreadRunning(), 30000);
        // The record outlived the worker, yet nothing was installed, persisted or logged on it.
        QVERIFY(!download->DownFileInfo());
        QVERIFY(!download->DownFileCapability());
        QCOMPARE(download->FPersistedDownFileInfo.Get().filesize, 0);
        QVERIFY(TerminalLines(*download).isEmpty());
        QVERIFY(FChanged.isEmpty());
        QCOMPARE(FCrashReports.load(), 0);
    }

    // A new request (the account changed) drops the running one's results.
    void newerRequestWins_data() { AddStackRows("relaunch"); }
    void newerRequestWins() {
        QFETCH(int, impl);
        UseStack(impl);
        // "times" 1 limits the stall to the first public-view request, so the relaunched request
        // gets an answer.
        Emu().SetFault("/v6/file/priv/public", {{"stall_after", 0}, {"stall_ms", 30000}, {"times", 1}});
        // The first run uses Bob, whose request hangs.
        const TDownloadPtr download = AddListedDownload(Link("priv"), "bob");
        download->p_LaunchDownFileInfoThread();
        QTRY_COMPARE_WITH_TIMEOUT(Requests("/v6/file/priv/public"), 1, 30000);

        // A changed account followed by a new launch replaces the running request.
        download->fvAccount.Set("alice");
        download->p_LaunchDownFileInfoThread();
        QTRY_VERIFY_WITH_TIMEOUT(!download->DownFileInfoThreadRunning(), 30000);
        // Releasing the stall lets Bob's old request come back; its answer must be dropped.
        Emu().ClearFaults();
        // The replaced request has ended too.
        QTRY_COMPARE_WITH_TIMEOUT(TDownFileInfoQueue::Running(), 0, 30000);

        QVERIFY(std::dynamic_pointer_cast<TServerFile>(download->DownFileInfo()));
        const QList<TLogLine> lines = TerminalLines(*download);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].Value, s_LangText(55));
        // Only the newer request notifies; the replaced one neither installs nor notifies.
        QCOMPARE(FChanged.size(), 1);
        // The first worker, asked to stop, asked nothing more.
        QCOMPARE(Requests("/v5/user/bob/files/priv/capabilities"), 0);
        QCOMPARE(Requests("/v6/file/priv/private"), 1);
    }

    // A long list asks about its entries a few at a time: never more
    // workers than the bound, and every entry gets its size in the end.
    void longListIsBounded_data() { AddStackRows("200 entries"); }
    void longListIsBounded() {
        QFETCH(int, impl);
        UseStack(impl);
        // Slow answers, so that requests overlap wherever the list lets them.
        Emu().SetFault("/v6/file/*", {{"delay_ms", 20}});
        // Every thread made from here on (a few others may start meanwhile).
        std::atomic<int> threadsMade{0};
        // The hook counts thread starts from here on; threads unrelated to the queue may be
        // counted too, so the later bound allows 2 extra.
        TThreadEx::SetStartedHook([&] { ++threadsMade; });
        QList<TDownloadPtr> downloads;
        for (int i = 0; i < 200; ++i) {
            downloads.append(AddListedDownload(Link("pub"), "alice"));
        }
        for (const TDownloadPtr& download : downloads) {
            download->p_LaunchDownFileInfoThread();
        }
        // Right after 200 launches, exactly MaxRunning requests are active and the rest wait in
        // the queue.
        QCOMPARE(TDownFileInfoQueue::Running(), TDownFileInfoQueue::MaxRunning);
        QVERIFY(TDownFileInfoQueue::Workers() <= TDownFileInfoQueue::MaxRunning);
        int mostWorkers = 0;
        // Each poll records the largest number of workers seen, and the poll ends once no download
        // reports a running worker.
        const auto allDone = [&] {
            mostWorkers = std::max(mostWorkers, TDownFileInfoQueue::Workers());
            return std::none_of(downloads.cbegin(), downloads.cend(),
                                [](const TDownloadPtr& d) { return d->DownFileInfoThreadRunning(); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(allDone(), 120000);
        TThreadEx::SetStartedHook({});
        QVERIFY(mostWorkers <= TDownFileInfoQueue::MaxRunning);
        // The workers take one request after another: a thread per request
        // would have made 200.
        QVERIFY2(threadsMade.load() <= TDownFileInfoQueue::MaxRunning + 2,
                 qPrintable(QString::number(threadsMade.load())));
        int mostInFlight = 0;
        // The emulator records in each journal entry how many requests were open at that moment;
        // the largest value must show overlap (at least 2) and stay within the bound.
        for (const QJsonValue& entry : JournalOf(Emu(), "/v6/file/pub/public")) {
            mostInFlight = std::max(mostInFlight, entry.toObject().value("in_flight").toInt());
        }
        QVERIFY2(mostInFlight >= 2 && mostInFlight <= TDownFileInfoQueue::MaxRunning,
                 qPrintable(QString::number(mostInFlight)));
        // Each of the 200 downloads asked the public view exactly once.
        QCOMPARE(Requests("/v6/file/pub/public"), 200);
        for (const TDownloadPtr& download : downloads) {
            QCOMPARE(download->FPersistedDownFileInfo.Get().filesize, 1234);
        }
        QCOMPARE(FChanged.size(), 200);
        QCOMPARE(TDownFileInfoQueue::Running(), 0);
    }

    // A list file read at start-up: a finished entry whose size the list
    // knows is not asked about; the others are, a few at a time, and get
    // their sizes.
    void listLoadAsksOnlyWhatItShows_data() { AddStackRows("load"); }
    void listLoadAsksOnlyWhatItShows() {
        QFETCH(int, impl);
        UseStack(impl);
        Emu().SetFault("/v6/file/*", {{"delay_ms", 20}});
        // status, the size the list remembers, whether the service is asked
        const struct {
            int Status;
            qint64 Remembered;
            bool Asked;
        } kinds[] = {{0, 0, true}, {1, 99, true}, {2, 0, true}, {2, 5000, false}};
        QByteArray text;
        QList<bool> asked;
        for (int n = 0; n < 60; ++n) {
            const auto& kind = kinds[n % 4];
            // Skipped entries get unique slugs "done<n>" that the emulator does not know, so any
            // request for them would show up in the journal under "/done".
            const QString slug = kind.Asked ? QStringLiteral("pub") : QStringLiteral("done%1").arg(n);
            // Each entry is a "[n]" section with status, address and account, followed by a
            // "[DFIn]" section holding the remembered file size.
            text += QStringLiteral(
                        "[%1]\r\nstatus=%2\r\naddress=%3\r\naccount=alice\r\n[DFI%1]\r\nfilesize=%4\r\n")
                        .arg(n)
                        .arg(kind.Status)
                        .arg(Link(slug))
                        .arg(kind.Remembered)
                        .toUtf8();
            asked.append(kind.Asked);
        }
        // Overwrites the list file in the user application-data folder that the list load reads.
        QFile file(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("downloads.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();

        // Loading the list starts the workers for the entries that need one; the test itself
        // launches nothing.
        TuDownloadViews::DOWNW_ListViewLoad();
        const QList<TDownloadPtr> loaded = GetDownloadList();
        QCOMPARE(loaded.size(), 60);
        QTRY_VERIFY_WITH_TIMEOUT(
            std::none_of(loaded.cbegin(), loaded.cend(),
                         [](const TDownloadPtr& d) { return d->DownFileInfoThreadRunning(); }),
            120000);
        int mostInFlight = 0;
        int toFinished = 0;
        // Reads the whole journal, so requests to any path can be inspected.
        const QJsonArray journal = Emu().Control("GET", QStringLiteral("journal")).toArray();
        for (const QJsonValue& entry : journal) {
            mostInFlight = std::max(mostInFlight, entry.toObject().value("in_flight").toInt());
            toFinished += entry.toObject().value("path").toString().contains(QLatin1String("/done")) ? 1 : 0;
        }
        QCOMPARE(toFinished, 0);
        QVERIFY2(mostInFlight >= 2 && mostInFlight <= TDownFileInfoQueue::MaxRunning,
                 qPrintable(QString::number(mostInFlight)));
        // 45 = 60 − 15 skipped finished entries.
        QCOMPARE(Requests("/v6/file/pub/public"), 45);
        for (int n = 0; n < 60; ++n) {
            // Asked entries take the service's 1234, replacing a remembered 0 or 99; skipped ones
            // keep the 5000 read from the file.
            QCOMPARE(loaded[n]->FPersistedDownFileInfo.Get().filesize, asked[n] ? 1234 : 5000);
        }
    }

    // Every slot held by a hanging request: what comes next waits without a
    // thread, a newer request of a waiting entry keeps its one place, and an
    // entry removed while it waits is never asked about.
    void waitingRequests() {
        // No "times" limit: every public request for "pub" hangs until the faults are cleared.
        Emu().SetFault("/v6/file/pub/public", {{"stall_after", 0}, {"stall_ms", 30000}});
        QList<TDownloadPtr> busy;
        // Fills every running slot with a hanging request.
        for (int i = 0; i < TDownFileInfoQueue::MaxRunning; ++i) {
            busy.append(AddListedDownload(Link("pub"), "alice"));
            busy.last()->p_LaunchDownFileInfoThread();
        }
        // "gone" is not seeded; it must never be requested at all.
        TDownloadPtr removed = AddListedDownload(Link("gone"), "alice");
        const TDownloadWeakPtr removedWeak = removed;
        const TDownloadPtr kept = AddListedDownload(Link("priv"), "alice");
        removed->p_LaunchDownFileInfoThread();
        kept->p_LaunchDownFileInfoThread();
        // A second launch of an entry that is already waiting does not take a second place:
        // Waiting stays at 2 for the two entries.
        kept->p_LaunchDownFileInfoThread();
        QCOMPARE(TDownFileInfoQueue::Waiting(), 2);
        QVERIFY(TDownFileInfoQueue::Workers() <= TDownFileInfoQueue::MaxRunning);
        // A waiting entry already reports its worker as running.
        QVERIFY(removed->DownFileInfoThreadRunning() && kept->DownFileInfoThreadRunning());
        QTRY_COMPARE_WITH_TIMEOUT(Requests("/v6/file/pub/public"), TDownFileInfoQueue::MaxRunning, 30000);

        GetDownloadList().removeOne(removed);
        // Dropping the test's last reference frees the record at once, so the waiting request
        // holds no strong reference to it.
        removed.reset();
        QVERIFY(removedWeak.expired()); // the waiting request holds no record
        Emu().ClearFaults();
        QTRY_VERIFY_WITH_TIMEOUT(!kept->DownFileInfoThreadRunning(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(TDownFileInfoQueue::Running(), 0, 30000);
        // The removed entry's turn came and was skipped without a request.
        QCOMPARE(Requests("/v6/file/gone/*"), 0);
        // The double launch of "kept" led to a single request.
        QCOMPARE(Requests("/v6/file/priv/public"), 1);
        // 777 comes from Alice's private view of "priv", reached after the public view was
        // refused.
        QCOMPARE(kept->FPersistedDownFileInfo.Get().filesize, 777);
        // One notification per hanging "pub" request plus one for "kept".
        QCOMPARE(FChanged.size(), TDownFileInfoQueue::MaxRunning + 1);
    }

    // Closing joins the running workers and drops the waiting requests.
    void closingDropsTheWaiting() {
        // The stall is short, so StopAndJoinAll does not wait long for the running workers.
        Emu().SetFault("/v6/file/pub/public", {{"stall_after", 0}, {"stall_ms", 500}});
        QList<TDownloadPtr> downloads;
        // The first MaxRunning entries fill the slots with "pub"; the last three, on "priv", have
        // to wait.
        for (int i = 0; i < TDownFileInfoQueue::MaxRunning + 3; ++i) {
            downloads.append(
                AddListedDownload(Link(i < TDownFileInfoQueue::MaxRunning ? "pub" : "priv"), "alice"));
            downloads.last()->p_LaunchDownFileInfoThread();
        }
        // Waits until every slot's request has reached the emulator before closing.
        QTRY_COMPARE_WITH_TIMEOUT(Requests("/v6/file/pub/public"), TDownFileInfoQueue::MaxRunning, 30000);
        // Joins the running workers; the waiting requests are dropped, not started.
        TWorkerRegistry::StopAndJoinAll();
        QCOMPARE(TDownFileInfoQueue::Workers(), 0);
        QCOMPARE(TDownFileInfoQueue::Running(), 0);
        QCOMPARE(TDownFileInfoQueue::Waiting(), 0);
        for (const TDownloadPtr& download : downloads) {
            QVERIFY(!download->DownFileInfoThreadRunning());
            QVERIFY(!download->DownFileInfo());
        }
        // None of the waiting "priv" entries was ever asked.
        QCOMPARE(Requests("/v6/file/priv/*"), 0);
    }

    // Closing stops and joins a running worker; it installs nothing.
    void closingStopsTheWorker() {
        Emu().SetFault("/v6/file/pub/public", {{"stall_after", 0}, {"stall_ms", 500}});
        const TDownloadPtr download = AddListedDownload(Link("pub"), "alice");
        download->p_LaunchDownFileInfoThread();
        QTRY_COMPARE_WITH_TIMEOUT(Requests("/v6/file/pub/public"), 1, 30000);
        // The worker is stopped mid-request; after the join it has installed nothing, logged
        // nothing and asked nothing further.
        TWorkerRegistry::StopAndJoinAll();
        QVERIFY(!download->DownFileInfoThreadRunning());
        QVERIFY(!download->DownFileInfo());
        QVERIFY(TerminalLines(*download).isEmpty());
        QCOMPARE(Requests("/v6/file/pub/private"), 0);
        QCOMPARE(Requests("/v5/user/alice/files/pub/capabilities"), 0);
    }
};

// Starts the test without creating a GUI application object.
QTEST_GUILESS_MAIN(TestDownFileInfo)
#include "tst_DownFileInfo.moc"
