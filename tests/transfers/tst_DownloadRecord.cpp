/*
 * Tests a download record's own routines: the values the list shows (size, expected location,
 * progress icon, account), the answer to the file-exists question with its reservation of a
 * numbered name, and the redirect check against an HTTP client. initTestCase builds a throwaway
 * home with a language file, a default save folder and a debug log, and cleanup resets the shared
 * download list, queue pointer, dialog hook, conflict setting and save folder, so each test starts
 * from the same state. TFileExistsAsker puts the question on a worker thread while the main thread
 * pumps events. Qt Test runs slots in declaration order, so pendingQuestionAtClosing, which
 * switches the question broker to closing for the rest of the run, is declared last.
 */
#include "DownloadTestSupport.h"
#include "Emulator.h"
#include "HttpTestSupport.h"
#include "TestSupport.h"
#include "uDownload.FileExists.h"
#include "uDownload.Hooks.h"
#include "uDownload.h"
#include "uGlobalQDVLog.h"
#include "uQDVHTTPClient.h"
#include "uQuestionBroker.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uSettings.h"
#include "uShared.HTTP.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include <unistd.h>

// These let the test data columns and QFETCH carry the two enums.
Q_DECLARE_METATYPE(TDownloadStatus)
Q_DECLARE_METATYPE(TFileExistsAction)

namespace {

// Asks the file-exists question from a thread of its own, as the engine does.
class TFileExistsAsker {
public:
    // Members are built in declaration order and FThread comes last, so FStop, FDone and FAnswer
    // exist before the lambda can touch them.
    explicit TFileExistsAsker(TDownloadPtr download)
        : FThread([this, download] {
              // The answer is stored in an atomic so Answer() can read it from the main thread;
              // the second argument is the stop predicate, read from FStop.
              FAnswer = AskFileExists(download, [this] { return FStop.load(); });
              // Set after FAnswer, and both atomics use sequentially consistent order, so a thread
              // that sees Done() true also sees the final answer.
              FDone = true;
          }) {}
    // The main thread serves its events while it waits, as the program's does.
    ~TFileExistsAsker() {
        // Events are served in 50 ms slices until the worker finishes, so any question the worker
        // hands to the main thread can be answered before the join.
        while (!Done()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        // Reached only once Done() is true, so the join returns at once; a std::thread still
        // joinable at destruction would call std::terminate.
        FThread.join();
    }
    bool Done() const { return FDone.load(); }
    TFileExistsAction Answer() const { return FAnswer.load(); }

private:
    std::atomic<bool> FStop{false};
    std::atomic<bool> FDone{false};
    // feaResume is only seen if Answer() is read before the worker has stored its result.
    std::atomic<TFileExistsAction> FAnswer{TFileExistsAction::feaResume};
    std::thread FThread;
};

// Truncates any old content; qFatal stops the whole run, since every caller relies on the file
// being there afterwards.
void WriteFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qFatal("cannot write a test file");
    }
    file.write(content);
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened yields the "<missing>" marker, so it never matches expected
    // content, not even an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// The record's own routines: what the list shows of a download, the answer
// to the file-exists question with its reservation of a new name, and the
// redirect check of the engine's requests.
class TestDownloadRecord : public QObject {
    Q_OBJECT

    TTestHome FHome;
    // The default save folder, set in initTestCase; cleanup empties it after every test.
    QString FSaveDir;
    // Where the global logger writes; DebugLog reads it back.
    QString FLogPath;
    // Created only on first use through Emu(), so only the redirect tests start it.
    std::unique_ptr<TEmulator> FEmulator;

    // A download in the list whose target exists in the save folder.
    TDownloadPtr TargetDownload(const QString& fileName) {
        // The download is added to the shared list, which cleanup clears;
        // removedDownloadIsCancelled clears it early to take the download out.
        TDownloadPtr download = AddListedDownload(QStringLiteral("https://kavrin.cz/file/a/"), "alice");
        download->fvFileName.Set(fileName);
        // The target lies in the default save folder, e.g. "x.zip" gives FSaveDir + "/x.zip",
        // which the file-exists tests create or leave absent.
        download->fvSavePath.Set(FSaveDir + QLatin1Char('/') + fileName);
        // Its run wants the file, as a run that asks about its target does.
        download->fvWantDownload.store(true);
        return download;
    }

    QStringList DebugLog() {
        // Flushed first so the lines the tested code just wrote are on disk when the file is read;
        // lines are split on CRLF.
        GetGlobalLogger()->Flush();
        return QString::fromUtf8(ReadFile(FLogPath)).split(QStringLiteral("\r\n"));
    }

    TEmulator& Emu() {
        if (!FEmulator) {
            FEmulator = std::make_unique<TEmulator>();
            // Registered with UseEmulator right after creation, before any test sends a request to
            // it.
            UseEmulator(*FEmulator);
        }
        return *FEmulator;
    }

private slots:
    void initTestCase() {
        // The language file is copied into the folder the start-folder override points at, so the
        // manager can load it by its bare name; failedReservationCancels compares log lines with
        // its translated text.
        const QString program = FHome.Path() + QStringLiteral("/program");
        QVERIFY(QDir().mkpath(program));
        QVERIFY(QFile::copy(QStringLiteral(KAVRIN_LANG_DIR "/english.lng"), program + "/english.lng"));
        TFoldersManager::SetStartFolderOverride(program);
        TSettings::Instance();
        GetLanguageManager()->SetLanguageFile(QStringLiteral("english.lng"));
        GetLanguageManager()->LoadLanguageFile();
        FSaveDir = FHome.Path() + QStringLiteral("/save");
        QVERIFY(QDir().mkpath(FSaveDir));
        GetSettings()->Folders()->SetDefaultSaveDir(FSaveDir);

        FLogPath = FHome.Path() + QStringLiteral("/debug.log");
        TQDVGlobalLogger* log = GetGlobalLogger();
        // The log path is changed while logging is off and logging is switched on again
        // afterwards; DebugLog reads from this same path.
        log->SetActive(false);
        log->SetLogFilePath(FLogPath);
        log->SetActive(true);

        // The broker is created here, on the main thread, before any test's worker thread asks
        // through it.
        TQuestionBroker::Instance();
        RegisterDefaultFileExistsAnswerer();
    }

    void cleanupTestCase() {
        // The list is emptied before the settings are released, so no listed download outlives
        // them.
        GetDownloadList().clear();
        FEmulator.reset();
        TSettings::ReleaseInstance();
    }

    void cleanup() {
        // Tests set the conflict action, the dialog hook, the queue pointer and files in the save
        // folder; each is reset so counts of files and dialogs in the next test start from
        // nothing.
        GetDownloadList().clear();
        SetDownloadQueuePointer(nullptr);
        DownloadHooks().ShowFileExistsDialog = nullptr;
        // 0 is the value the worker test data names "ask".
        GetSettings()->SetDownloadConflictAction(0);
        QDir(FSaveDir).removeRecursively();
        QDir().mkpath(FSaveDir);
    }

    // ---- display ----------------------------------------------------------

    void displayedFileSize_data() {
        QTest::addColumn<qint64>("fileLength");
        QTest::addColumn<qint64>("remembered");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("text");
        // Rows: a negative or zero remembered size with no length gives 0 and empty text; 5500000
        // remembered gives "5.5 MB"; a known length of 1500 wins over the remembered size and
        // gives "1.5 kB".
        QTest::newRow("negative remembered size") << qint64(0) << qint64(-5) << qint64(0) << "";
        QTest::newRow("nothing known") << qint64(0) << qint64(0) << qint64(0) << "";
        QTest::newRow("remembered size") << qint64(0) << qint64(5500000) << qint64(5500000) << "5.5 MB";
        QTest::newRow("size query wins") << qint64(1500) << qint64(5500000) << qint64(1500) << "1.5 kB";
    }
    void displayedFileSize() {
        QFETCH(qint64, fileLength);
        QFETCH(qint64, remembered);
        QFETCH(qint64, size);
        QFETCH(QString, text);
        TDownloadClass download;
        download.fvFileLength = fileLength;
        // The remembered size reaches the record through its persisted file info, not through
        // fvFileLength.
        download.FPersistedDownFileInfo.Set({remembered});
        QCOMPARE(download.fnDisplayedFileSize(), size);
        QCOMPARE(download.fnFileSizeDisplayValue(), text);
    }

    void expectedFileLocation_data() {
        QTest::addColumn<TDownloadStatus>("status");
        QTest::addColumn<QString>("savePath");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("expected"); // "<save>" stands for the default save folder
        // A new download is always expected in the default folder under its name, even with an old
        // path; part and full keep their stored path and fall back to the default folder only when
        // it is empty.
        QTest::newRow("new without a name") << TDownloadStatus::dsNew << ""
                                            << ""
                                            << "<save>/";
        QTest::newRow("new ignores an old path") << TDownloadStatus::dsNew << "/elsewhere/a.zip"
                                                 << "a.zip"
                                                 << "<save>/a.zip";
        QTest::newRow("part at its path") << TDownloadStatus::dsPart << "/elsewhere/a.zip"
                                          << "a.zip"
                                          << "/elsewhere/a.zip";
        QTest::newRow("full at its path") << TDownloadStatus::dsFull << "/elsewhere/a.zip"
                                          << "a.zip"
                                          << "/elsewhere/a.zip";
        QTest::newRow("part without a path") << TDownloadStatus::dsPart << ""
                                             << "a.zip"
                                             << "<save>/a.zip";
    }
    void expectedFileLocation() {
        QFETCH(TDownloadStatus, status);
        QFETCH(QString, savePath);
        QFETCH(QString, fileName);
        QFETCH(QString, expected);
        TDownloadClass download;
        download.fvStatus = status;
        download.fvSavePath.Set(savePath);
        download.fvFileName.Set(fileName);
        // replace() changes expected in place, turning "<save>/a.zip" into FSaveDir + "/a.zip".
        QCOMPARE(download.ExpectedFileLocation(), expected.replace(QStringLiteral("<save>"), FSaveDir));
    }

    void progressIcon_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("queuePointer");
        QTest::addColumn<TDownloadStatus>("status");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<int>("icon");
        // Running rows differ only by queue pointer and pause; stopped rows depend on status and
        // on whether the file is at its save path, and a part or full download whose file is gone
        // expects the same index as a new one.
        const auto part = TDownloadStatus::dsPart;
        QTest::newRow("running") << true << false << false << part << true << 2;
        QTest::newRow("running queue pointer") << true << false << true << part << true << 5;
        QTest::newRow("paused") << true << true << false << part << true << 7;
        QTest::newRow("paused queue pointer") << true << true << true << part << true << 8;
        QTest::newRow("new, file there") << false << false << false << TDownloadStatus::dsNew << true << 1;
        QTest::newRow("part, file there") << false << false << false << part << true << 0;
        QTest::newRow("full, file there") << false << false << false << TDownloadStatus::dsFull << true << 3;
        QTest::newRow("part, file gone") << false << false << false << part << false << 1;
        QTest::newRow("full, file gone") << false << false << false << TDownloadStatus::dsFull << false << 1;
        // Not running: a queue pointer or a pause request does not matter.
        QTest::newRow("stopped queue pointer") << false << true << true << part << true << 0;
    }
    void progressIcon() {
        QFETCH(bool, running);
        QFETCH(bool, paused);
        QFETCH(bool, queuePointer);
        QFETCH(TDownloadStatus, status);
        QFETCH(bool, fileExists);
        QFETCH(int, icon);
        TDownloadPtr download = TargetDownload(QStringLiteral("icon.bin"));
        download->fvDownloadRunning = running;
        download->fvPaused = paused;
        download->fvStatus = status;
        if (queuePointer) {
            // Cleanup sets the pointer back to nullptr, so only rows that ask for it have one.
            SetDownloadQueuePointer(download);
        }
        if (fileExists) {
            // The save folder is empty at the start of each row, so the target exists only when
            // the row says so.
            WriteFile(download->fvSavePath.Get(), "x");
        }
        QCOMPARE(download->p_GetProgressIconIndex(), icon);
    }

    void accountDisplay_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<bool>("html");
        QTest::addColumn<QString>("expected");
        QTest::newRow("by hand") << "alice" << false << false << "alice";
        QTest::newRow("by hand, html") << "alice" << false << true << "alice";
        QTest::newRow("automatic") << "alice" << true << false << "alice (A)";
        // In HTML the marker is red italics and the login is escaped, e.g. "<b>a&b" becomes
        // "&lt;b&gt;a&amp;b"; in plain text it is left as typed, and downloads added by hand get
        // no marker.
        QTest::newRow("automatic, html")
            << "alice" << true << true << "alice (<FONT color=\"#FF0000\"><i>A</i></FONT>)";
        QTest::newRow("markup in a login")
            << "<b>a&b" << true << true << "&lt;b&gt;a&amp;b (<FONT color=\"#FF0000\"><i>A</i></FONT>)";
        QTest::newRow("markup as plain text") << "<b>a&b" << true << false << "<b>a&b (A)";
    }
    void accountDisplay() {
        QFETCH(QString, account);
        QFETCH(bool, automatic);
        QFETCH(bool, html);
        QFETCH(QString, expected);
        TDownloadClass download;
        download.fvAccount.Set(account);
        download.fvDownloadAuto = automatic;
        QCOMPARE(download.fnAccountDisplayValue(html), expected);
    }

    // ---- the file-exists answer --------------------------------------------

    void changeNameReservesTheNextFreeName_data() {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // Numbering starts at (1) and skips taken names: with x.zip, x(1).zip and x(2).zip
        // present, x(3).zip is chosen; without an extension the number goes at the end.
        QTest::newRow("first free") << QStringList{"x.zip"} << "x.zip"
                                    << "x(1).zip";
        QTest::newRow("past taken names") << QStringList{"x.zip", "x(1).zip", "x(2).zip"} << "x.zip"
                                          << "x(3).zip";
        QTest::newRow("no extension") << QStringList{"readme"} << "readme"
                                      << "readme(1)";
    }
    void changeNameReservesTheNextFreeName() {
        QFETCH(QStringList, taken);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        for (const QString& file : taken) {
            // Each taken file holds its own name as content, so the check below proves none was
            // overwritten.
            WriteFile(FSaveDir + QLatin1Char('/') + file, file.toUtf8());
        }
        TDownloadPtr download = TargetDownload(name);
        // On success the change-name answer comes back unchanged, and both the save path and the
        // file name move to the reserved name.
        QCOMPARE(download->p_ProcessFileExists(TFileExistsAction::feaChangeName),
                 TFileExistsAction::feaChangeName);
        const QString reserved = FSaveDir + QLatin1Char('/') + expected;
        QCOMPARE(download->fvSavePath.Get(), reserved);
        QCOMPARE(download->fvFileName.Get(), expected);
        // Reserved empty before any byte is fetched; the taken files untouched.
        QVERIFY(QFileInfo(reserved).isFile());
        QCOMPARE(QFileInfo(reserved).size(), 0);
        for (const QString& file : taken) {
            QCOMPARE(ReadFile(FSaveDir + QLatin1Char('/') + file), file.toUtf8());
        }
    }

    // Three ways the reservation can fail: no write access, a folder that does not exist, and a
    // name already at its longest.
    void failedReservationCancels_data() {
        QTest::addColumn<QString>("situation");
        QTest::newRow("read-only folder") << "read-only";
        QTest::newRow("folder gone") << "gone";
        QTest::newRow("no longer name possible") << "long";
    }
    void failedReservationCancels() {
        QFETCH(QString, situation);
        QString name = QStringLiteral("x.zip");
        QString folder = FSaveDir;
        if (situation == QLatin1String("read-only")) {
            // The superuser ignores permission bits, so the reservation would not fail there.
            if (geteuid() == 0) {
                QSKIP("the superuser writes into read-only folders");
            }
            folder = FSaveDir + QStringLiteral("/locked");
            QVERIFY(QDir().mkpath(folder));
            WriteFile(folder + QLatin1Char('/') + name, "old");
            // Read and execute only: the old file can still be listed, but no new file can be
            // created beside it.
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        } else if (situation == QLatin1String("gone")) {
            // This folder is never created, so the download points into a folder that does not
            // exist.
            folder = FSaveDir + QStringLiteral("/removed");
        } else {
            // The longest name a folder holds: "(1)" makes it too long.
            name = QString(251, QLatin1Char('n')) + QStringLiteral(".zip");
            WriteFile(folder + QLatin1Char('/') + name, "old");
        }
        TDownloadPtr download = TargetDownload(name);
        const QString path = folder + QLatin1Char('/') + name;
        // TargetDownload put the path in the save folder itself; two of the situations use a
        // subfolder instead.
        download->fvSavePath.Set(path);

        // A failed reservation turns the change-name answer into cancel.
        QCOMPARE(download->p_ProcessFileExists(TFileExistsAction::feaChangeName),
                 TFileExistsAction::feaCancel);
        // Write access is given back before the checks, because a failing QCOMPARE returns at once
        // and a locked folder could not then be emptied by cleanup.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(download->fvSavePath.Get(), path);
        QCOMPARE(download->fvFileName.Get(), name);
        // Nothing was reserved: the missing folder lists no files, and the others still hold only
        // the old file.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), situation == QLatin1String("gone") ? 0 : 1);

        // Exactly one terminal line, carrying the translated "changenamefailed" text; checking it
        // is not "<?>" keeps the comparison from passing when both sides are that same text.
        const QList<TLogLine> lines = TerminalLines(*download);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].Msg, GetLanguageManager()->GetTranslatedText2(QStringLiteral("changenamefailed")));
        QVERIFY(lines[0].Msg != QLatin1String("<?>"));
        QVERIFY(!lines[0].Value.isEmpty());
        QCOMPARE(lines[0].Kind, 50);
        QVERIFY(!lines[0].Expert);
        const QStringList debug = DebugLog();
        // The debug log has to name both the failure and the full path that was tried.
        QVERIFY(std::any_of(debug.begin(), debug.end(), [&](const QString& line) {
            return line.contains(QStringLiteral("no new name could be reserved")) && line.contains(path);
        }));
    }

    // Every answer other than change name has to pass through unchanged, touching neither name nor
    // files and writing no terminal line.
    void otherAnswersChangeNothing_data() {
        QTest::addColumn<TFileExistsAction>("answer");
        QTest::newRow("resume") << TFileExistsAction::feaResume;
        QTest::newRow("overwrite") << TFileExistsAction::feaOverwrite;
        QTest::newRow("cancel") << TFileExistsAction::feaCancel;
    }
    void otherAnswersChangeNothing() {
        QFETCH(TFileExistsAction, answer);
        WriteFile(FSaveDir + QStringLiteral("/x.zip"), "old");
        TDownloadPtr download = TargetDownload(QStringLiteral("x.zip"));
        QCOMPARE(download->p_ProcessFileExists(answer), answer);
        QCOMPARE(download->fvSavePath.Get(), FSaveDir + QStringLiteral("/x.zip"));
        QCOMPARE(download->fvFileName.Get(), QStringLiteral("x.zip"));
        QCOMPARE(QDir(FSaveDir).entryList(QDir::Files), QStringList{"x.zip"});
        QCOMPARE(ReadFile(FSaveDir + QStringLiteral("/x.zip")), QByteArray("old"));
        QVERIFY(TerminalLines(*download).isEmpty());
    }

    // ---- the question from the engine's threads ----------------------------

    void twoWorkersAnsweredOneAfterTheOther_data() {
        QTest::addColumn<int>("setting");
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<TFileExistsAction>("answer");
        // Setting 0 with no dialog hook expects cancel, and with the hook expects the hook's
        // resume; the other settings give their answer without calling the hook.
        QTest::newRow("ask, no dialog yet") << 0 << false << TFileExistsAction::feaCancel;
        QTest::newRow("ask, the dialog answers") << 0 << true << TFileExistsAction::feaResume;
        QTest::newRow("cancel") << 1 << true << TFileExistsAction::feaCancel;
        QTest::newRow("resume") << 2 << false << TFileExistsAction::feaResume;
        QTest::newRow("overwrite") << 3 << true << TFileExistsAction::feaOverwrite;
        QTest::newRow("change name") << 4 << false << TFileExistsAction::feaChangeName;
    }
    void twoWorkersAnsweredOneAfterTheOther() {
        QFETCH(int, setting);
        QFETCH(bool, dialog);
        QFETCH(TFileExistsAction, answer);
        GetSettings()->SetDownloadConflictAction(setting);
        int dialogs = 0;
        if (dialog) {
            // Captured by reference; the askers finish within this test and cleanup clears the
            // hook before the counter goes out of scope.
            DownloadHooks().ShowFileExistsDialog = [&dialogs](const TDownloadPtr&) {
                ++dialogs;
                return TFileExistsAction::feaResume;
            };
        }
        WriteFile(FSaveDir + QStringLiteral("/x.zip"), "old");
        const TDownloadPtr first = TargetDownload(QStringLiteral("x.zip"));
        // Two downloads with the same target stand for two workers meeting the same existing file.
        const TDownloadPtr second = TargetDownload(QStringLiteral("x.zip"));
        {
            // The inner block makes the destructors join both threads before the checks below read
            // the downloads.
            TFileExistsAsker askFirst(first);
            TFileExistsAsker askSecond(second);
            // QTRY_VERIFY spins the event loop until both are done, or fails when it times out.
            QTRY_VERIFY(askFirst.Done() && askSecond.Done());
            QCOMPARE(askFirst.Answer(), answer);
            QCOMPARE(askSecond.Answer(), answer);
        }
        // The dialog is expected once per worker, and only when setting 0 has a hook to show it.
        QCOMPARE(dialogs, dialog && setting == 0 ? 2 : 0);
        QCOMPARE(ReadFile(FSaveDir + QStringLiteral("/x.zip")), QByteArray("old"));
        if (answer == TFileExistsAction::feaChangeName) {
            // Each got a name of its own, reserved in the order of asking.
            const QStringList names{first->fvFileName.Get(), second->fvFileName.Get()};
            // Compared as a set because which thread asks first varies; the two names differ, and
            // the folder then holds the old file and two reserved ones.
            QCOMPARE(QSet<QString>(names.begin(), names.end()), (QSet<QString>{"x(1).zip", "x(2).zip"}));
            QCOMPARE(QDir(FSaveDir).entryList(QDir::Files).size(), 3);
        } else {
            QCOMPARE(first->fvSavePath.Get(), FSaveDir + QStringLiteral("/x.zip"));
            QCOMPARE(second->fvSavePath.Get(), FSaveDir + QStringLiteral("/x.zip"));
            QCOMPARE(QDir(FSaveDir).entryList(QDir::Files), QStringList{"x.zip"});
        }
    }

    // A download removed from the list while its worker waited gets no new name.
    void removedDownloadIsCancelled() {
        // 4 is the setting the worker test data pairs with change name.
        GetSettings()->SetDownloadConflictAction(4);
        WriteFile(FSaveDir + QStringLiteral("/x.zip"), "old");
        const TDownloadPtr download = TargetDownload(QStringLiteral("x.zip"));
        // After this the download is no longer listed when its worker asks; the test's own pointer
        // keeps it alive.
        GetDownloadList().clear();
        {
            TFileExistsAsker asker(download);
            QTRY_VERIFY(asker.Done());
            QCOMPARE(asker.Answer(), TFileExistsAction::feaCancel);
        }
        QCOMPARE(download->fvFileName.Get(), QStringLiteral("x.zip"));
        QCOMPARE(QDir(FSaveDir).entryList(QDir::Files), QStringList{"x.zip"});
    }

    // ---- redirects -----------------------------------------------------------

    void redirectLoggedWithoutItsQuery_data() { AddStackRows("redirect"); }
    void redirectLoggedWithoutItsQuery() {
        // AddStackRows gives one row per HTTP stack, and UseStack selects it, so each check runs
        // once per implementation.
        QFETCH(int, impl);
        UseStack(impl);
        const QString secret = QStringLiteral("sig=S3CR3T");
        const QString fileUrl = Emu().AddFile(QStringLiteral("r.bin"), "redirected");
        const QString target = fileUrl + QLatin1Char('?') + secret;
        // The start address is the emulator's redirect route with the whole target, query
        // included, percent-encoded into its "to" parameter.
        const QString start = Emu().BaseUrl() + QStringLiteral("/redirect?to=") +
                              QString::fromLatin1(QUrl::toPercentEncoding(target));
        TDownloadPtr download = TargetDownload(QStringLiteral("r.bin"));
        download->fvDownloadAddress.Set(start);

        const IqdvHTTPClientPtr client = CreateDefaultHTTPClient();
        QBuffer body;
        body.open(QIODevice::WriteOnly);
        // The client follows the redirect, so the body holds the target file's content;
        // p_CheckRedirect then compares the client's final address with the stored one.
        client->Get(start, &body);
        QCOMPARE(body.data(), QByteArray("redirected"));
        download->p_CheckRedirect(*client);

        QVERIFY(download->fvRedirected.load());
        // The engine requests the address whole.
        QCOMPARE(download->fvDownloadAddress.Get(), target);
        const QList<TLogLine> lines = TerminalLines(*download);
        QCOMPARE(lines.size(), 1);
        // The terminal line joins translated text 74 with the address stripped of its query; it
        // has kind 30 and shows only in expert mode.
        QCOMPARE(lines[0].Msg,
                 QStringLiteral("%1 %2").arg(GetLanguageManager()->GetTranslatedText(74), fileUrl));
        QCOMPARE(lines[0].Kind, 30);
        QVERIFY(lines[0].Expert);
        const QString debug = DebugLog().join(QLatin1Char('\n'));
        QVERIFY(debug.contains(fileUrl));
        // The debug log names the file address but never the query value.
        QVERIFY(!debug.contains(QStringLiteral("S3CR3T")));

        // The same address again is no redirect.
        download->fvRedirected = false;
        download->p_CheckRedirect(*client);
        QVERIFY(!download->fvRedirected.load());
        QCOMPARE(TerminalLines(*download).size(), 1);
    }

    void noRedirectNoLine_data() { AddStackRows("direct"); }
    void noRedirectNoLine() {
        QFETCH(int, impl);
        UseStack(impl);
        const QString fileUrl = Emu().AddFile(QStringLiteral("d.bin"), "direct");
        TDownloadPtr download = TargetDownload(QStringLiteral("d.bin"));
        download->fvDownloadAddress.Set(fileUrl);
        const IqdvHTTPClientPtr client = CreateDefaultHTTPClient();
        // A client that made no request yet names no address.
        download->p_CheckRedirect(*client);
        // A HEAD request to the stored address leaves the client's last address equal to it, so no
        // redirect is found.
        client->Head(fileUrl);
        download->p_CheckRedirect(*client);
        QVERIFY(!download->fvRedirected.load());
        QCOMPARE(download->fvDownloadAddress.Get(), fileUrl);
        QVERIFY(TerminalLines(*download).isEmpty());
    }

    // Last: closing is for the rest of the run.  A question still waiting
    // when the program closes is answered cancel without asking.
    void pendingQuestionAtClosing() {
        int dialogs = 0;
        GetSettings()->SetDownloadConflictAction(0);
        // The hook would answer change name; a count of 0 afterwards shows it was never called.
        DownloadHooks().ShowFileExistsDialog = [&dialogs](const TDownloadPtr&) {
            ++dialogs;
            return TFileExistsAction::feaChangeName;
        };
        WriteFile(FSaveDir + QStringLiteral("/x.zip"), "old");
        const TDownloadPtr download = TargetDownload(QStringLiteral("x.zip"));
        auto asker = std::make_unique<TFileExistsAsker>(download);
        // Called right after the worker starts, before the main thread has served any event, so
        // the question is still pending.
        TQuestionBroker::Instance()->SetClosing(); // before the main thread served it
        while (!asker->Done()) {
            // The main thread yields instead of processing events, so the question is never
            // served; the answer has to come from the closing broker.
            std::this_thread::yield();
        }
        QCOMPARE(asker->Answer(), TFileExistsAction::feaCancel);
        // The destructor's wait ends at once, since the worker is done, and then joins the thread.
        asker.reset();
        // Any event posted in the meantime is processed now, so a late dialog would still show in
        // the count.
        QCoreApplication::processEvents();
        QCOMPARE(dialogs, 0);
        QCOMPARE(QDir(FSaveDir).entryList(QDir::Files), QStringList{"x.zip"});
    }
};

// A QCoreApplication without widgets, which processEvents and QTRY_VERIFY need.
QTEST_GUILESS_MAIN(TestDownloadRecord)
#include "tst_DownloadRecord.moc"
