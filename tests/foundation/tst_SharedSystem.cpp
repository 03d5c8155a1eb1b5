/*
 * Exercises the shared system helpers against a temporary folder and a test home. It covers file
 * size and search, unique file names (also from many threads) and moving files to the recycle bin.
 * It also covers executable extensions, user folders, shell and web-link opening through a fake
 * opener, version parsing with its note sink, and program version strings. The remaining slots
 * test the cached IP lookup, the diagnostic report and main-thread detection. initTestCase
 * installs a version-note sink and a worker exception handler that feed FVersionNotes and
 * FWorkerErrors, and cleanupTestCase removes them again. Qt runs the slots in declaration order,
 * which the three IP tests rely on because the IP cache lives for the whole process.
 */
#include "TestOpener.h"
#include "TestSupport.h"
#include "uExceptions.h"
#include "uSettings.Params.h"
#include "uSettings.h"
#include "uShared.System.h"
#include "uThreadEx.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Creates the parent folders, then writes content to the file, replacing any earlier content; a
// failed open is reported by QVERIFY, which returns only from this helper, not from the calling
// test.
void touch(const QString& path, const QByteArray& content = {}) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Builds the fully percent-encoded file URI the fake opener is expected to receive, so that the
// space and the '#' in a name such as "report #2.log" appear encoded rather than as raw
// characters.
QString fileUri(const QString& path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

} // namespace

class tst_SharedSystem : public QObject {
    Q_OBJECT

    TTestHome FHome;
    // Every path() name resolves under this folder, which lives for the whole test case, so files
    // made by one slot or data row are still there for the next.
    QTemporaryDir FDir;
    // Collects each note handed to the version-note sink; the version tests clear it before the
    // call they check.
    QStringList FVersionNotes;
    // Counts exceptions reported through the TThreadEx handler; atomic so a test can poll it while
    // the handler increments it.
    std::atomic<int> FWorkerErrors{0};

    QString path(const QString& name) const { return FDir.filePath(name); }

private slots:
    // The sink and the handler both capture this object, so they must be removed again before the
    // test object goes away.
    void initTestCase() {
        QVERIFY(FDir.isValid());
        s_SetVersionNoteSink([this](const QString& note) { FVersionNotes.append(note); });
        TThreadEx::SetExceptionHandler([this](std::exception_ptr, const QString&) { ++FWorkerErrors; });
    }

    // Registered workers are stopped and joined before the handler and sink are cleared, so no
    // worker can still report through them afterwards.
    void cleanupTestCase() {
        TWorkerRegistry::StopAndJoinAll();
        TThreadEx::SetExceptionHandler(nullptr);
        s_SetVersionNoteSink(nullptr);
        s_SetIPLookup(nullptr);
        TSettings::ReleaseInstance();
    }

    // A missing file and a folder both report size 0 rather than failing.
    void fileSize() {
        touch(path(QStringLiteral("size/five.bin")), "12345");
        QCOMPARE(s_GetFileSize(path(QStringLiteral("size/five.bin"))), 5);
        QCOMPARE(s_GetFileSize(path(QStringLiteral("size/missing.bin"))), 0);
        QCOMPARE(s_GetFileSize(path(QStringLiteral("size"))), 0);
    }

    // The found lists are compared as ordered lists, so they spell out the exact order s_FindFiles
    // appends in: a folder's own files first, then the contents of its subfolders. "*.*" also
    // matches names without a dot, such as "noext", and the dot-file; the non-recursive row keeps
    // only the first four, which sit at the top level.
    void findFiles_data() {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<bool>("recursive");
        QTest::addColumn<QStringList>("found");
        const QStringList everything{"find/.hidden", "find/a.txt",     "find/b.lng",
                                     "find/noext",   "find/sub/c.TXT", "find/sub/deeper/d.lng"};
        QTest::newRow("every name, recursive") << "*.*" << true << everything;
        QTest::newRow("every name, this folder") << "*.*" << false << everything.mid(0, 4);
        QTest::newRow("mask ignores letter case")
            << "*.txt" << true << QStringList{"find/a.txt", "find/sub/c.TXT"};
        // The subfolder names do not match "*.lng", yet both levels below are still searched.
        QTest::newRow("subfolders entered whatever the mask")
            << "*.lng" << true << QStringList{"find/b.lng", "find/sub/deeper/d.lng"};
    }
    // The list starts with "kept" to show that results are appended to what the caller passes, not
    // put in its place.
    void findFiles() {
        QFETCH(QString, mask);
        QFETCH(bool, recursive);
        QFETCH(QStringList, found);
        for (const char* name : {"find/.hidden", "find/a.txt", "find/b.lng", "find/noext", "find/sub/c.TXT",
                                 "find/sub/deeper/d.lng"}) {
            touch(path(QString::fromLatin1(name)));
        }
        // A link back up is not followed, so the walk ends.
        QFile::link(path(QStringLiteral("find")), path(QStringLiteral("find/sub/loop")));
        QStringList list{QStringLiteral("kept")};
        s_FindFiles(path(QStringLiteral("find")), mask, recursive, &list);
        QStringList expected{QStringLiteral("kept")};
        for (const QString& name : found) {
            expected.append(path(name));
        }
        QCOMPARE(list, expected);
        // A null list must be accepted; the test only requires that the call returns.
        s_FindFiles(path(QStringLiteral("find")), mask, recursive, nullptr);
    }

    // An entry ending in '/' is created as a folder. The expected names show the rules: a number
    // in parentheses goes before the last extension only, counting starts at 1 and takes the first
    // free number, and a folder holding a candidate name makes that name taken. A dot inside the
    // folder part does not count as an extension.
    void uniqueFileName_data() {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first free number") << QStringList{"a.txt", "a(1).txt"} << "a.txt"
                                           << "a(2).txt";
        QTest::newRow("free name unchanged") << QStringList{} << "a.txt"
                                             << "a.txt";
        QTest::newRow("last extension only") << QStringList{"x.tar.gz"} << "x.tar.gz"
                                             << "x.tar(1).gz";
        QTest::newRow("no extension") << QStringList{"README"} << "README"
                                      << "README(1)";
        QTest::newRow("dot in the folder is no extension") << QStringList{"v1.0/notes"} << "v1.0/notes"
                                                           << "v1.0/notes(1)";
        QTest::newRow("a folder takes the name") << QStringList{"f.bin", "f(1).bin/"} << "f.bin"
                                                 << "f(2).bin";
    }
    // Each row runs twice, without and with reservation, each time in a fresh folder. For example,
    // with a.txt and a(1).txt present, wanting a.txt gives a(2).txt, which exists afterwards only
    // when reserved and then has size 0.
    void uniqueFileName() {
        QFETCH(QStringList, existing);
        QFETCH(QString, wanted);
        QFETCH(QString, expected);
        for (bool reserve : {false, true}) {
            QTemporaryDir folder;
            for (const QString& name : existing) {
                if (name.endsWith(QLatin1Char('/'))) {
                    QVERIFY(QDir().mkpath(folder.filePath(name)));
                } else {
                    touch(folder.filePath(name), "taken");
                }
            }
            const QString result = s_GetUniqueFileName(folder.filePath(wanted), reserve);
            QCOMPARE(result, folder.filePath(expected));
            // Reserving creates the name empty; otherwise nothing is made.
            QCOMPARE(QFileInfo::exists(result), reserve || existing.contains(expected));
            if (reserve) {
                QCOMPARE(s_GetFileSize(result), 0);
            }
        }
    }

    // Eight threads each reserve ten names for the same wanted path. The test requires all 80
    // results to differ and 80 files to exist, so choosing a name and creating it must happen as
    // one step with respect to other threads.
    void uniqueFileNameFromManyThreads() {
        QTemporaryDir folder;
        const QString wanted = folder.filePath(QStringLiteral("same.bin"));
        constexpr int Threads = 8;
        constexpr int Calls = 10;
        std::vector<QStringList> results(Threads);
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back([&results, &wanted, t] {
                for (int i = 0; i < Calls; ++i) {
                    results[static_cast<size_t>(t)].append(s_GetUniqueFileName(wanted, true));
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        QSet<QString> names;
        for (const QStringList& list : results) {
            for (const QString& name : list) {
                names.insert(name);
            }
        }
        // A duplicate name handed to two threads would shrink the set below 80.
        QCOMPARE(names.size(), Threads * Calls);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), Threads * Calls);
    }

    // Without reservation the wanted name comes back unchanged even though its folder does not
    // exist. Reserving has to create the file, which fails there and raises EFileError.
    void reservingInAMissingFolderRaises() {
        const QString wanted = path(QStringLiteral("no-such-folder/a.txt"));
        QCOMPARE(s_GetUniqueFileName(wanted, false), wanted);
        QVERIFY_THROWS_EXCEPTION(EFileError, s_GetUniqueFileName(wanted, true));
    }

    // A trashed file must reappear under the test home's data/Trash/files. Deleting it a second
    // time, when it is gone, returns false, and so does an empty path.
    void recycleBin() {
        const QString file = path(QStringLiteral("trash/old.txt"));
        touch(file, "old");
        QVERIFY(s_DeleteToRecycleBin(file));
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(QFileInfo::exists(FHome.Path() + QStringLiteral("/data/Trash/files/old.txt")));
        QVERIFY(!s_DeleteToRecycleBin(file));
        QVERIFY(!s_DeleteToRecycleBin(QString()));

        // Appends "/0123456789" segments until the path is longer than 254 characters; moving such
        // a file to the bin must fail and leave it where it was.
        QString deep = path(QStringLiteral("trash"));
        while (deep.size() <= 254) {
            deep += QStringLiteral("/0123456789");
        }
        touch(deep);
        QVERIFY(!s_DeleteToRecycleBin(deep));
        QVERIFY(QFileInfo::exists(deep));
    }

    // Matching ignores letter case but needs the leading dot; an empty text is not executable.
    void executableExtensions_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("executable");
        QTest::newRow(".exe") << ".exe" << true;
        QTest::newRow(".EXE") << ".EXE" << true;
        QTest::newRow(".Bat") << ".Bat" << true;
        QTest::newRow(".scr") << ".scr" << true;
        QTest::newRow("without dot") << "exe" << false;
        QTest::newRow(".txt") << ".txt" << false;
        QTest::newRow("empty") << "" << false;
    }
    void executableExtensions() {
        QFETCH(QString, extension);
        QFETCH(bool, executable);
        QCOMPARE(s_IsExecutableExt(extension), executable);
    }

    // The app data folder must equal the test home's config folder; the other two folders are only
    // required to be non-empty.
    void userFolders() {
        QCOMPARE(s_GetAppDataFolder(), FHome.ConfigFolder());
        QVERIFY(!s_GetMyDocumentsFolder().isEmpty());
        QVERIFY(!s_GetDownloadsFolder().isEmpty());
    }

    // The https row shows the target being percent-encoded before opening, so the space becomes
    // %20.
    void shellOpen_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("webLinkOnly");
        QTest::addColumn<QString>("opened"); // empty: refused
        QTest::newRow("https link") << "https://example.com/a b?q=1" << true
                                    << "https://example.com/a%20b?q=1";
        QTest::newRow("mailto link") << "mailto:info@example.com" << true << "mailto:info@example.com";
        // A mail link carries its address, subject and body only.
        QTest::newRow("mailto with subject and body")
            << "mailto:info@example.com?subject=Hi%20there&body=Line%0D%0A2" << true
            << "mailto:info@example.com?subject=Hi%20there&body=Line%0D%0A2";
        // Of the query fields only subject and body survive, in their original order; the attach
        // field is removed.
        QTest::newRow("mailto with an attachment")
            << "mailto:info@example.com?subject=Hi&attach=/home/u/.ssh/id_rsa&body=b" << true
            << "mailto:info@example.com?subject=Hi&body=b";
        // The expected result shows that field names are compared after percent-decoding, with
        // Sub%6Aect kept as Subject and the encoded attach name removed.
        QTest::newRow("mailto with an encoded field name")
            << "mailto:info@example.com?%61ttach=%2Fetc%2Fpasswd&Sub%6Aect=S" << true
            << "mailto:info@example.com?Subject=S";
        // Extra recipients in cc, bcc and to are dropped, subject is matched ignoring case, and
        // only its first occurrence is kept.
        QTest::newRow("mailto with more recipients and a repeated subject")
            << "mailto:info@example.com?cc=x@y.z&bcc=q@r.s&to=t@u.v&SUBJECT=one&subject=two" << true
            << "mailto:info@example.com?SUBJECT=one";
        // The fragment is cut off whole, together with any field text inside it.
        QTest::newRow("mailto with a fragment")
            << "mailto:info@example.com?body=x#attach=y" << true << "mailto:info@example.com?body=x";
        // A file scheme, other schemes, http without a host, text starting with dashes and a
        // missing local file are all refused.
        QTest::newRow("file link") << "file:///etc/passwd" << false << "";
        QTest::newRow("other scheme") << "javascript:alert(1)" << false << "";
        QTest::newRow("http without host") << "http:/etc/passwd" << false << "";
        QTest::newRow("option-like text") << "--help" << false << "";
        QTest::newRow("missing file") << "/no/such/file.txt" << false << "";
        // An existing local file opens through s_ShellOpen as its file URI, but the web-link
        // routine refuses the same text.
        QTest::newRow("existing file") << "<local>" << false << "<local>";
        QTest::newRow("existing file as an outside text") << "<local>" << true << "";
    }
    // The local file has a space and a '#' in its name, so the expected URI shows that both are
    // encoded. QTRY_COMPARE is used because the fake opener may record the target only after the
    // call returns.
    void shellOpen() {
        QFETCH(QString, target);
        QFETCH(bool, webLinkOnly);
        QFETCH(QString, opened);
        const QString local = path(QStringLiteral("open/report #2.log"));
        touch(local);
        target.replace(QStringLiteral("<local>"), local);
        opened.replace(QStringLiteral("<local>"), fileUri(local));
        TFakeOpener opener;
        const bool started = webLinkOnly ? s_OpenWebLink(target) : s_ShellOpen(target);
        QCOMPARE(started, !opened.isEmpty());
        if (started) {
            QTRY_COMPARE(opener.Opened(), QStringList{opened});
        }
        if (webLinkOnly && !opened.isEmpty()) {
            // What an outside text may open, the shell routine opens too.
            opener.Clear();
            QVERIFY(s_ShellOpen(target));
            QTRY_COMPARE(opener.Opened(), QStringList{opened});
        }
    }

    void readFileVersion_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shortForm");
        QTest::addColumn<QString>("longForm");
        QTest::addColumn<QString>("note");
        QTest::newRow("own version") << "2.8.4.17"
                                     << "2.84"
                                     << "2.8.4.17"
                                     << "";
        QTest::newRow("no version") << ""
                                    << "2.84"
                                    << "2.8.4.0"
                                    << "VersionInfo not available";
        QTest::newRow("not a version") << "2.8.x"
                                       << "2.84"
                                       << "2.8.4.0"
                                       << "VersionInfo not available";
        QTest::newRow("other version") << "2.8.3"
                                       << "2.84"
                                       << "2.8.4.0"
                                       << "VersionInfo mismatch 2.8.3.0";
        QTest::newRow("other version keeps its build") << "3.1.0.5"
                                                       << "2.84"
                                                       << "2.8.4.5"
                                                       << "VersionInfo mismatch 3.1.0.5";
    }
    void readFileVersion() {
        QFETCH(QString, text);
        QFETCH(QString, shortForm);
        QFETCH(QString, longForm);
        QFETCH(QString, note);
        // Clearing first means only the note from this row's call is compared.
        FVersionNotes.clear();
        QString readShort;
        QString readLong;
        s_ReadFileVersion(text, readShort, readLong);
        QCOMPARE(readShort, shortForm);
        QCOMPARE(readLong, longForm);
        QCOMPARE(FVersionNotes, note.isEmpty() ? QStringList() : QStringList{note});
    }

    // With no sink installed, the note from an unreadable version is held back. It is delivered as
    // soon as a sink is set. The list is cleared just before the new sink goes in, so the compared
    // note can only come from that delivery.
    void versionNoteWaitsForTheAnalytics() {
        s_SetVersionNoteSink(nullptr);
        QString readShort;
        QString readLong;
        s_ReadFileVersion(QString(), readShort, readLong);
        FVersionNotes.clear();
        s_SetVersionNoteSink([this](const QString& note) { FVersionNotes.append(note); });
        QCOMPARE(FVersionNotes, QStringList{QStringLiteral("VersionInfo not available")});
    }

    // With the first argument 0 the result is four dotted numbers; with true the same string gets
    // "(x64)" appended.
    void programVersionForms() {
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"))
                    .match(s_GetProgramVersion(0, false))
                    .hasMatch());
        QCOMPARE(s_GetProgramVersion(1, true), s_GetProgramVersion(1, false) + QStringLiteral("(x64)"));
    }

    // The order of these three matters: the cache is process-wide.
    void ipWithoutLookupIsNotAvailable() { QCOMPARE(s_GetIP(false), QStringLiteral("n/a")); }

    // Passing true starts the installed lookup and returns an empty string at once instead of its
    // result.
    void ipLookupFillsTheCache() {
        s_SetIPLookup([] { return QStringLiteral("192.0.2.7"); });
        QCOMPARE(s_GetIP(true), QString());
        // Asked right away: waits for the running lookup instead of taking "n/a".
        QCOMPARE(s_GetIP(false), QStringLiteral("192.0.2.7"));
    }

    // A throwing lookup leaves the cached address from the previous slot in place and still ends
    // the wait. Its exception reaches the TThreadEx handler exactly once, which QTRY_COMPARE polls
    // for because the report may arrive after s_GetIP returns.
    void failedIpLookupEndsTheWait() {
        s_SetIPLookup([]() -> QString { throw Exception(QStringLiteral("no route")); });
        s_GetIP(true);
        QCOMPARE(s_GetIP(false), QStringLiteral("192.0.2.7"));
        QTRY_COMPARE(FWorkerErrors.load(), 1);
    }

    // Settings are given known values, then the report is checked line by line in a fixed order
    // with an exact line count. The IP line reuses whatever the earlier IP slots left in the
    // cache.
    void diagnosticReport() {
        TSettings* settings = GetSettings();
        settings->APISManager()->SetClock({[](int) {}, nullptr, nullptr}); // no 4 s wait for a measurement
        settings->SetdownHTTP_Timeout(77);
        settings->SetupHTTP_Timeout(88);
        settings->SetHTTPClientImplementation(tHTTPClientImplementation::httpWinOS);
        settings->SetPROXY(
            {QStringLiteral("proxy.example"), 3128, QStringLiteral("user"), QStringLiteral("secret")});
        const QStringList report = BuildDiagnosticReport();
        const QStringList patterns{
            QStringLiteral("DATE=.+"),
            QStringLiteral("TIME=\\d\\d:\\d\\d:\\d\\d"), // C locale, no time zone
            QStringLiteral("APIS_TIME_DIFFERENCE=0"),
            QStringLiteral("IP=") + QRegularExpression::escape(s_GetIP(false)),
            QStringLiteral("QDV_VERSION=") + QRegularExpression::escape(s_GetProgramVersion(1, true)),
            QStringLiteral("HTTP_IMPL=httpWinOS"),
            QStringLiteral("WIN_VERSION=\\d+\\.\\d+\\.\\d+"),
            QStringLiteral("WIN_NAME=.+"),
            QStringLiteral("SETTINGS_DOWNLOAD_HTTP_TIMEOUT=77"),
            QStringLiteral("SETTINGS_UPLOAD_HTTP_TIMEOUT=88"),
            QStringLiteral("SETTINGS_PROXY_SERVER=proxy.example"),
            QStringLiteral("SETTINGS_PROXY_TIMEOUT=3128"),
        };
        QCOMPARE(report.size(), patterns.size());
        for (qsizetype i = 0; i < patterns.size(); ++i) {
            // anchoredPattern makes each pattern cover the whole line, so extra text on a line
            // fails the test.
            const QRegularExpression line(QRegularExpression::anchoredPattern(patterns[i]));
            QVERIFY2(line.match(report[i]).hasMatch(), qPrintable(report[i]));
        }
        // The proxy password set above must not appear anywhere in the report.
        QVERIFY(!report.join(QLatin1Char('\n')).contains(QStringLiteral("secret")));
    }

    // The thread running the tests counts as the main thread, but a freshly started std::thread
    // does not.
    void mainThread() {
        QVERIFY(s_IsMainThread());
        bool onWorker = true;
        std::thread([&onWorker] { onWorker = s_IsMainThread(); }).join();
        QVERIFY(!onWorker);
    }
};

QTEST_GUILESS_MAIN(tst_SharedSystem)
#include "tst_SharedSystem.moc"
