/*
 * Tests how links reach the download list through TuDownload::DOWN_AddLinks and
 * DOWN_LoadLinksFromFile. Each test compares the returned TAddLinksResult counts with the global
 * download list, the view model, and the analytics, messages and questions that the fixture F
 * records. F is started once with the accounts alice, bob and dave and is reset before every test
 * function and data row, so each test starts from an empty list. The helpers read back the added
 * links in list order and write link files into the fixture's home folder.
 */
#include "DownloadListTestSupport.h"
#include "uCodePage.h"

#include <QFile>
#include <QTest>

// Adding links to the download list: the host check, the account and
// credit check, the four add actions and ".qdv" link-list files.
class TestDownloadListLinks : public QObject {
    Q_OBJECT

    TDownloadListFixture F;

    // Reads fvURL of each download in list order, so a comparison checks which links were added
    // and also their order and repeats.
    static QStringList AddedLinks() {
        QStringList links;
        for (const TDownloadPtr& download : GetDownloadList()) {
            links.append(download->fvURL.Get());
        }
        return links;
    }

    // Returns an empty string if the file cannot be opened or if fewer bytes are written than
    // given; callers test for empty before using the path.
    QString WriteFile(const QString& name, const QByteArray& bytes) {
        const QString path = F.Home() + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            return {};
        }
        return path;
    }

    // The built-in hosts of the service instead of the test's closed port.
    struct TBuiltInHosts {
        // The member initializer runs before the constructor body, so the current value is saved
        // before it is unset; the destructor writes it back when the test function returns.
        QByteArray Saved = qgetenv("KAVRIN_SERVICE_HOST");
        TBuiltInHosts() { qunsetenv("KAVRIN_SERVICE_HOST"); }
        ~TBuiltInHosts() { qputenv("KAVRIN_SERVICE_HOST", Saved); }
    };

private slots:
    // Each pair is a login and its credit number; the tests below rely on these three accounts and
    // on carol being absent.
    void initTestCase() { QVERIFY(F.Start({{"alice", 5}, {"bob", 0}, {"dave", -1}})); }
    void init() { F.Reset(); }
    void cleanupTestCase() { F.Stop(); }

    void hostCheck_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<int>("rejected");
        // A link on a service host that is accepted unchanged, apart from trimming.
        const QString file = QStringLiteral("https://kavrin.cz/file/abc/name-zip/");
        QTest::newRow("service host") << QStringList{file} << QStringList{file} << 0;
        // Surrounding spaces and tabs are stripped before the check, and the stored URL is the
        // trimmed text.
        QTest::newRow("trimmed") << QStringList{"  " + file + "\t"} << QStringList{file} << 0;
        QTest::newRow("www. form gets http://")
            << QStringList{"www.kavrin.sk/file/abc/"} << QStringList{"http://www.kavrin.sk/file/abc/"} << 0;
        // These rows require the URL's own host to be a service host: a prefix match, a glued-on
        // name, a service URL in the query or in the user-info part are each rejected.
        QTest::newRow("look-alike prefix")
            << QStringList{"https://kavrin.cz.evil.com/file/abc/"} << QStringList{} << 1;
        QTest::newRow("glued on") << QStringList{"https://evilkavrin.cz/file/abc/"} << QStringList{} << 1;
        QTest::newRow("service in a foreign query")
            << QStringList{"https://evil.com/get?u=https://kavrin.cz/file/abc/"} << QStringList{} << 1;
        QTest::newRow("service in user-info")
            << QStringList{"https://kavrin.cz@evil.com/file/"} << QStringList{} << 1;
        QTest::newRow("www. of a foreign host")
            << QStringList{"www.evil.com/kavrin.cz/"} << QStringList{} << 1;
        QTest::newRow("no scheme") << QStringList{"kavrin.cz/file/abc/"} << QStringList{} << 1;
        // Empty and whitespace-only lines are skipped silently, so they count in neither Accepted
        // nor Rejected.
        QTest::newRow("blanks are neither added nor rejected")
            << QStringList{"", "   ", "\t", file} << QStringList{file} << 0;
        // No de-duplication: each copy becomes its own row.
        QTest::newRow("duplicates are each added") << QStringList{file, file} << QStringList{file, file} << 0;
        // Traced: the foreign host is rejected, the service link is added, the blank is skipped
        // and the ftp scheme is rejected, giving 1 accepted and 2 rejected.
        QTest::newRow("mixed") << QStringList{"https://evil.com/", file, "", "ftp://kavrin.cz/x/"}
                               << QStringList{file} << 2;
    }
    void hostCheck() {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, added);
        QFETCH(int, rejected);
        // Kept alive to the end of the test so the environment is restored only after all checks.
        TBuiltInHosts hosts;
        const TAddLinksResult result =
            TuDownload::DOWN_AddLinks(lines, "alice", tWhenDownloadItemAddedAction::wdaNone, false);
        QCOMPARE(result.Refused, false);
        QCOMPARE(result.Accepted, added.size());
        QCOMPARE(result.Rejected, rejected);
        QCOMPARE(AddedLinks(), added);
        // The model gains one row per accepted link, in step with the list.
        QCOMPARE(TuDownloadViews::Model()->rowCount(), added.size());
        for (const TDownloadPtr& download : GetDownloadList()) {
            QCOMPARE(download->fvStatus.load(), TDownloadStatus::dsNew);
            QCOMPARE(download->fvAccount.Get(), QStringLiteral("alice"));
            // A new row has no file name until its file information is fetched.
            QVERIFY(download->fvFileName.Get().isEmpty());
        }
        // The analytics hear of accepted links only.
        if (added.isEmpty()) {
            QVERIFY(F.Analytics.isEmpty());
        } else {
            // A single event carries the number of accepted links, rather than one event per link.
            QCOMPARE(F.Analytics, (QList<std::pair<QString, qint64>>{{"Add new download", added.size()}}));
        }
        // Rejected links are counted but produce no message.
        QVERIFY(F.Messages.isEmpty());
    }

    void addedAtTheClocksTime() {
        // A fixed clock makes the stored date and time exact values that can be compared.
        TuDownload::SetClock([] { return QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6)); });
        TuDownload::DOWN_AddLinks({TDownloadListFixture::Link(1)}, "alice",
                                  tWhenDownloadItemAddedAction::wdaNone, false);
        QCOMPARE(GetDownloadList().size(), 1);
        QCOMPARE(GetDownloadList()[0]->fvDateAdded.Get(), QDate(2026, 2, 3));
        QCOMPARE(GetDownloadList()[0]->fvTimeAdded.Get(), QTime(4, 5, 6));
        // Adding clears the sort column, so the new rows stay at the bottom.
        QCOMPARE(GetSettings()->DownViewSort().Column, -1);
    }

    // Without an account of that login, or without its credit, nothing is
    // added and the user is told (text 137); the caller can tell this from
    // an empty list of links.
    void accountWithoutCredit_data() {
        QTest::addColumn<QString>("account");
        QTest::newRow("no credit") << "bob";
        QTest::newRow("unknown account") << "carol";
    }
    // Both rows also pass a foreign link, and Rejected stays 0: the account refusal comes before
    // any host check, even when the action asks to run.
    void accountWithoutCredit() {
        QFETCH(QString, account);
        const TAddLinksResult result =
            TuDownload::DOWN_AddLinks({TDownloadListFixture::Link(1), "https://evil.com/"}, account,
                                      tWhenDownloadItemAddedAction::wdaRun, true);
        QVERIFY(result.Refused);
        QCOMPARE(result.Accepted, 0);
        QCOMPARE(result.Rejected, 0);
        QVERIFY(GetDownloadList().isEmpty());
        QCOMPARE(F.Messages, QStringList{s_LangText(137)});
        QVERIFY(F.Analytics.isEmpty());
    }

    // An account whose sign-in has not answered (or failed, or told nothing
    // of the credit) has credit not known, which is not "no credit": the
    // links are added without a message.
    void creditNotKnownIsNoRefusal() {
        // Credit that is not known does not block adding.
        const TAddLinksResult result =
            TuDownload::DOWN_AddLinks({TDownloadListFixture::Link(1), TDownloadListFixture::Link(2)}, "dave",
                                      tWhenDownloadItemAddedAction::wdaNone, false);
        QVERIFY(!result.Refused);
        QCOMPARE(result.Accepted, 2);
        QCOMPARE(AddedLinks(), (QStringList{TDownloadListFixture::Link(1), TDownloadListFixture::Link(2)}));
        QVERIFY(F.Messages.isEmpty());
    }

    // Three links added to run as a queue while none runs: the first becomes
    // the queue pointer, the others wait as new rows.
    void runQueueStartsOnlyTheFirst() {
        const QStringList links{TDownloadListFixture::Link(1), TDownloadListFixture::Link(2),
                                TDownloadListFixture::Link(3)};
        const TAddLinksResult result =
            TuDownload::DOWN_AddLinks(links, "alice", tWhenDownloadItemAddedAction::wdaRunQueue, true);
        QCOMPARE(result.Accepted, 3);
        // With no queue running, the first added row becomes the queue pointer.
        QCOMPARE(DownloadQueuePointer(), GetDownloadList()[0]);
        for (int i = 1; i < 3; ++i) {
            QCOMPARE(GetDownloadList()[i]->fvStatus.load(), TDownloadStatus::dsNew);
            QVERIFY(!GetDownloadList()[i]->fvDownloadRunning.load());
        }
    }

    void runQueueKeepsARunningQueue() {
        // The running download is placed directly in the list, ahead of the links added next.
        const TDownloadPtr running = TDownloadListFixture::Add(TDownloadListFixture::Link(9));
        running->fvDownloadRunning.store(true);
        SetDownloadQueuePointer(running);
        TuDownload::DOWN_AddLinks({TDownloadListFixture::Link(1), TDownloadListFixture::Link(2)}, "alice",
                                  tWhenDownloadItemAddedAction::wdaRunQueue, true);
        // A queue that is already running is not restarted on new links.
        QCOMPARE(DownloadQueuePointer(), running);
    }

    // From the first new link on: the pointer moves there; the former
    // pointer's download keeps running as a plain download.
    void runQueueFromItemMovesThePointer() {
        const TDownloadPtr running = TDownloadListFixture::Add(TDownloadListFixture::Link(9));
        running->fvDownloadRunning.store(true);
        SetDownloadQueuePointer(running);
        TuDownload::DOWN_AddLinks(
            {"https://evil.com/", TDownloadListFixture::Link(1), TDownloadListFixture::Link(2)}, "alice",
            tWhenDownloadItemAddedAction::wdaRunQueueFromItem, true);
        // Traced: row 0 is the running Link(9), the foreign link is rejected, and Link(1) becomes
        // row 1, which is where the pointer moves.
        QCOMPARE(DownloadQueuePointer(), GetDownloadList()[1]);
        QVERIFY(running->fvDownloadRunning.load());
    }

    // ".qdv" files: a byte-order mark names the encoding, text without one
    // is UTF-8 when it reads as UTF-8, else the legacy code page.
    void linkFileEncodings_data() {
        QTest::addColumn<QByteArray>("bytes");
        // Non-ASCII letters make any wrong decoding visible, and the host is the test's own
        // service host, so the link is accepted.
        const QString link = QStringLiteral("https://127.0.0.1:1/file/id1/žluťoučký-kůň-zip/");
        // CRLF, a blank line, a lone LF, a lone CR and leading spaces all split or trim, giving
        // two links, a blank line and one foreign link: 2 accepted and 1 rejected.
        const QString text =
            link + QStringLiteral("\r\n\r\nhttps://evil.com/file/\n  ") + link + QStringLiteral("\r");
        QTest::newRow("UTF-8 without a mark") << text.toUtf8();
        QTest::newRow("UTF-8 with a mark") << QByteArray("\xEF\xBB\xBF") + text.toUtf8();
        QByteArray utf16("\xFF\xFE");
        // The QString's UTF-16 code units are appended as raw bytes, two per unit, after the FF FE
        // mark.
        utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        QTest::newRow("UTF-16 with a mark") << utf16;
        // The Czech letters become single bytes that do not read as UTF-8, so the legacy code page
        // path is taken.
        QTest::newRow("windows-1250") << s_TextToCodePage(text, QStringLiteral("windows-1250"));
    }
    void linkFileEncodings() {
        QFETCH(QByteArray, bytes);
        const QString path = WriteFile(QStringLiteral("links.qdv"), bytes);
        QVERIFY(!path.isEmpty());
        // No account or action is passed: the load chooses the account itself.
        const TAddLinksResult result = TuDownload::DOWN_LoadLinksFromFile(path);
        const QString link = QStringLiteral("https://127.0.0.1:1/file/id1/žluťoučký-kůň-zip/");
        QCOMPARE(result.Accepted, 2);
        QCOMPARE(result.Rejected, 1);
        QCOMPARE(AddedLinks(), (QStringList{link, link}));
        // For the first account, without starting anything.
        QCOMPARE(GetDownloadList()[0]->fvAccount.Get(), QStringLiteral("alice"));
        QVERIFY(!DownloadQueuePointer());
    }

    void linkFileSizeLimit_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("read");
        // The limit lies between these two sizes: 10,239 bytes are read and 10,240 bytes are
        // refused.
        QTest::newRow("10,239 bytes") << 10239 << true;
        QTest::newRow("10,240 bytes") << 10240 << false;
        QTest::newRow("a megabyte") << 1048576 << false;
    }
    void linkFileSizeLimit() {
        QFETCH(int, size);
        QFETCH(bool, read);
        QByteArray bytes = TDownloadListFixture::Link(1).toUtf8() + "\n";
        // Pads with spaces to exactly size bytes; after the newline they form one blank line, so
        // only the size decides the outcome.
        bytes.append(QByteArray(size - bytes.size(), ' '));
        QCOMPARE(bytes.size(), size);
        const QString path = WriteFile(QStringLiteral("big.qdv"), bytes);
        const TAddLinksResult result = TuDownload::DOWN_LoadLinksFromFile(path);
        QCOMPARE(result.Accepted, read ? 1 : 0);
        QCOMPARE(GetDownloadList().size(), read ? 1 : 0);
        // An oversized file adds nothing and shows text 387 instead.
        QCOMPARE(F.Messages, read ? QStringList() : QStringList{s_LangText(387)});
    }

    void missingLinkFileAddsNothing() {
        // A file that does not exist yields no links and no rows.
        const TAddLinksResult result =
            TuDownload::DOWN_LoadLinksFromFile(F.Home() + QStringLiteral("/none.qdv"));
        QCOMPARE(result.Accepted, 0);
        QVERIFY(GetDownloadList().isEmpty());
    }
};

// Runs the tests with a non-GUI application object.
QTEST_GUILESS_MAIN(TestDownloadListLinks)
#include "tst_DownloadListLinks.moc"
