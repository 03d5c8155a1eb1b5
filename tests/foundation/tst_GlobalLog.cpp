/*
 * Exercises the process-wide logger from GetGlobalLogger: its line format, thread tags, buffering
 * and flush rules, byte order mark, behaviour when switched on and off or when a write fails,
 * copying to another folder, the printf-like pattern formatter, making the single instance from
 * several threads, and unique private file names. Each test gets a fresh logger through logTo,
 * which releases the old instance, switches the new one on, points it at a file in the logs folder
 * and fixes its clock, so every line carries the same timestamp; cleanup releases it again.
 */
#include "TestSupport.h"
#include "uGlobalQDVLog.h"
#include "uTempFolder.h"

#include <QtTest>

#include <sys/stat.h>

#include <latch>
#include <thread>

namespace {

// UTF-8 byte order mark, expected at the start of a new or empty log file.
const QByteArray cBom("\xEF\xBB\xBF");

// A missing or unreadable file reads as empty bytes.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A failing QVERIFY here returns only from this helper; the calling test goes on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestGlobalLog : public QObject {
    Q_OBJECT

    TTestHome FHome;
    QString FFolder;
    TQDVGlobalLogger* FLog = nullptr;

    // A fresh active logger writing to "name" in the test folder.
    TQDVGlobalLogger* logTo(const QString& name) {
        // Releasing first makes GetGlobalLogger build a new instance, so no buffer, path or state
        // from the previous test carries over.
        TQDVGlobalLogger::ReleaseInstance();
        FLog = GetGlobalLogger();
        FLog->SetActive(true);
        FLog->SetLogFilePath(FFolder + QLatin1Char('/') + name);
        // Fixed clock, so the timestamp in every line is known in advance.
        FLog->SetClock([] { return QDateTime(QDate(2024, 3, 7), QTime(9, 5, 3)); });
        return FLog;
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("TMPDIR", (FHome.Path() + QStringLiteral("/tmp")).toUtf8());
        QDir().mkpath(FHome.Path() + QStringLiteral("/tmp"));
        FFolder = FHome.Path() + QStringLiteral("/logs");
        QVERIFY(QDir().mkpath(FFolder));
    }
    void cleanup() { TQDVGlobalLogger::ReleaseInstance(); }

    void lineFormat() {
        auto* log = logTo(QStringLiteral("format.txt"));
        // The CR LF inside the message becomes one space in the file, keeping one entry per line.
        log->qdvSendDebug(QStringLiteral("first\r\nsecond"));
        log->qdvSendMethodEnter(QStringLiteral("TMain.Run"));
        log->qdvSendMethodExit(QStringLiteral("TMain.Run"));
        log->qdvSendDebugFmt(QStringLiteral("GET \"%s\", Response Code: %d"),
                             {QStringLiteral("https://x/"), 200});
        log->Flush();
        // Each line is timestamp, tab, thread tag, tab, text, CR LF; the main thread is tagged
        // <MAIN>; Flush ends the block with an empty line; the file starts with the byte order
        // mark.
        QCOMPARE(readFile(log->LogFilePath()),
                 cBom + "07.03.2024 09:05:03\tTHREAD <MAIN>\tfirst second\r\n"
                        "07.03.2024 09:05:03\tTHREAD <MAIN>\tENTERING TMain.Run\r\n"
                        "07.03.2024 09:05:03\tTHREAD <MAIN>\tEXITING TMain.Run\r\n"
                        "07.03.2024 09:05:03\tTHREAD <MAIN>\tGET \"https://x/\", "
                        "Response Code: 200\r\n"
                        "\r\n");
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(log->LogFilePath()).constData(), &st), 0);
        // Readable and writable by its owner only.
        QCOMPARE(st.st_mode & 0777, 0600u);
    }

    void workerThreadTag() {
        auto* log = logTo(QStringLiteral("thread.txt"));
        std::thread([log] { log->qdvSendDebugWarning(QStringLiteral("from a worker")); }).join();
        log->Flush();
        // mid(3) drops the byte order mark; a worker's tag is a number of six or more digits in
        // place of <MAIN>.
        const QString text = QString::fromUtf8(readFile(log->LogFilePath()).mid(3));
        QVERIFY2(
            QRegularExpression(QStringLiteral("^07\\.03\\.2024 09:05:03\tTHREAD \\d{6,}\tfrom a worker\r\n"))
                .match(text)
                .hasMatch(),
            qPrintable(text));
    }

    void bufferedUntilLimit() {
        auto* log = logTo(QStringLiteral("buffer.txt"));
        // Half the buffer limit stays in memory, so no file exists yet.
        const QString half(TQDVGlobalLogger::cMaxBufferedChars / 2, QLatin1Char('x'));
        log->qdvSendDebug(half);
        QVERIFY(!QFile::exists(log->LogFilePath()));
        log->qdvSendDebug(half); // now above the limit with the time stamps
        const QByteArray bytes = readFile(log->LogFilePath());
        // Two line ends and no empty line after them: reaching the limit writes the buffer out
        // without the block end that Flush adds.
        QCOMPARE(bytes.count("\r\n"), 2);
        QVERIFY(bytes.startsWith(cBom));
    }

    void byteOrderMarkOnlyForNewOrEmptyFile_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("bom");
        QTest::newRow("new file") << false << QByteArray() << true;
        QTest::newRow("empty file") << true << QByteArray() << true;
        QTest::newRow("file with text") << true << QByteArray("earlier\r\n") << false;
    }
    void byteOrderMarkOnlyForNewOrEmptyFile() {
        QFETCH(bool, exists);
        QFETCH(QByteArray, before);
        QFETCH(bool, bom);
        // Name from the data tag with blanks as dashes, e.g. "bom-new-file.txt", so rows never
        // share a file.
        const QString name = QStringLiteral("bom-%1.txt")
                                 .arg(QTest::currentDataTag())
                                 .replace(QLatin1Char(' '), QLatin1Char('-'));
        QFile::remove(FFolder + QLatin1Char('/') + name);
        if (exists) {
            writeFile(FFolder + QLatin1Char('/') + name, before);
        }
        auto* log = logTo(name);
        log->qdvSendDebug(QStringLiteral("line"));
        log->Flush();
        const QByteArray after = readFile(log->LogFilePath());
        // Earlier text is kept and the new block appended after it; the mark follows only when
        // nothing was there before.
        QVERIFY(after.startsWith(before));
        QCOMPARE(after.mid(before.size()).startsWith(cBom), bom);
    }

    // Switching the log on starts a fresh file; switching it off keeps the
    // file.  A flush with nothing buffered writes nothing: its empty line
    // goes out with the next block.
    void switchingOnStartsAFreshFile() {
        auto* log = logTo(QStringLiteral("fresh.txt"));
        log->qdvSendDebug(QStringLiteral("old"));
        log->Flush();
        // While off, "while off" is dropped and the file stays.
        log->SetActive(false);
        log->qdvSendDebug(QStringLiteral("while off"));
        QVERIFY(QFile::exists(log->LogFilePath()));
        log->SetActive(true);
        // Switching on again deletes the old file.
        QVERIFY(!QFile::exists(log->LogFilePath()));
        log->qdvSendDebug(QStringLiteral("a"));
        log->Flush();
        // This second Flush finds nothing buffered.
        log->Flush();
        QCOMPARE(readFile(log->LogFilePath()), cBom + "07.03.2024 09:05:03\tTHREAD <MAIN>\ta\r\n\r\n");
        log->qdvSendDebug(QStringLiteral("b"));
        log->Flush();
        // The "\r\n" held back by the empty flush now leads the block of "b".
        QCOMPARE(readFile(log->LogFilePath()), cBom + "07.03.2024 09:05:03\tTHREAD <MAIN>\ta\r\n\r\n"
                                                      "\r\n07.03.2024 09:05:03\tTHREAD <MAIN>\tb\r\n\r\n");
    }

    void failedWriteSwitchesLogOff() {
        // "missing-folder" does not exist, so the first flush fails.
        auto* log = logTo(QStringLiteral("missing-folder/log.txt"));
        log->qdvSendDebug(QStringLiteral("lost"));
        log->Flush();
        QVERIFY(!log->Active());
        // A valid path alone does not switch the log back on: later lines are dropped and nothing
        // is written.
        log->SetLogFilePath(FFolder + QStringLiteral("/after-failure.txt"));
        log->qdvSendDebug(QStringLiteral("dropped"));
        log->Flush();
        QVERIFY(!QFile::exists(log->LogFilePath()));
    }

    void linkIsNotFollowed() {
        const QString target = FFolder + QStringLiteral("/victim.txt");
        writeFile(target, "keep");
        QVERIFY(QFile::link(target, FFolder + QStringLiteral("/link.txt")));
        // The log path is a symbolic link to an existing file; the logger refuses to write through
        // it, the target keeps its bytes and the logger switches itself off.
        auto* log = logTo(QStringLiteral("link.txt"));
        log->qdvSendDebug(QStringLiteral("line"));
        log->Flush();
        QCOMPARE(readFile(target), QByteArray("keep"));
        QVERIFY(!log->Active());
    }

    void flushToTempDir_data() {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("copied");
        // A limit of 0 means no limit; otherwise the log is copied only when its size is within
        // the limit, and the single line below is longer than 10 bytes.
        QTest::newRow("no limit") << qint64(0) << true;
        QTest::newRow("limit above size") << qint64(1 << 20) << true;
        QTest::newRow("limit below size") << qint64(10) << false;
    }
    void flushToTempDir() {
        QFETCH(qint64, limit);
        QFETCH(bool, copied);
        QTemporaryDir target;
        auto* log = logTo(QStringLiteral("copy.txt"));
        log->qdvSendDebug(QStringLiteral("a line longer than ten bytes"));
        // The buffered line is flushed first, then the file is copied under its own name into the
        // target folder; the copy's path comes back, empty when nothing was copied.
        const QString copy = log->FlushToTempDir(target.path(), limit);
        QCOMPARE(!copy.isEmpty(), copied);
        QCOMPARE(QFile::exists(target.path() + QStringLiteral("/copy.txt")), copied);
        if (copied) {
            QCOMPARE(readFile(copy), readFile(log->LogFilePath()));
        }
    }

    void patterns_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text and number") << "%s=%d" << QVariantList{QStringLiteral("a"), 5} << "a=5";
        // "%.6d" pads 42 to 000042, "%3d" right-aligns 7 in three places and "%-3d" left-aligns
        // it; "%x" prints 255 as upper-case FF and "%%" one percent sign.
        QTest::newRow("zero padded") << "%.6d|%3d|%-3d|" << QVariantList{42, 7, 7} << "000042|  7|7  |";
        QTest::newRow("hex and percent") << "%x %%" << QVariantList{255} << "FF %";
        // When the arguments fit the pattern neither in count nor in kind, the pattern comes back
        // unchanged.
        QTest::newRow("too few arguments") << "%s %s" << QVariantList{QStringLiteral("a")} << "%s %s";
        QTest::newRow("wrong kind") << "%d" << QVariantList{QStringLiteral("a")} << "%d";
        QTest::newRow("too many arguments") << "%d" << QVariantList{1, 2} << "%d";
    }
    void patterns() {
        QFETCH(QString, pattern);
        QFETCH(QVariantList, args);
        QFETCH(QString, expected);
        QCOMPARE(FormatLogPattern(pattern, args), expected);
    }

    // Threads that ask for the logger at once, before anyone made it, all
    // get the same one.
    void oneLoggerForThreadsAskingAtOnce() {
        constexpr int cThreads = 8;
        // Fifty rounds give the race many chances to show.
        for (int round = 0; round < 50; ++round) {
            TQDVGlobalLogger::ReleaseInstance();
            // The latch holds each thread until all eight have arrived, so they ask for the logger
            // together.
            std::latch ready(cThreads);
            std::vector<TQDVGlobalLogger*> seen(cThreads, nullptr);
            std::vector<std::thread> threads;
            for (int i = 0; i < cThreads; ++i) {
                threads.emplace_back([&, i] {
                    ready.arrive_and_wait();
                    seen[i] = GetGlobalLogger();
                });
            }
            for (auto& thread : threads) {
                thread.join();
            }
            // All eight pointers must equal the instance the main thread gets after the joins.
            QCOMPARE(std::count(seen.begin(), seen.end(), GetGlobalLogger()), cThreads);
        }
    }

    void uniqueLogNameInOneSecond() {
        const QString folder = PrivateTemp::PrivateTempFolder();
        QVERIFY(!folder.isEmpty());
        const QString first = PrivateTemp::CreateUniquePrivateFile(
            folder, QStringLiteral("QDV20240307090503"), QStringLiteral(".txt"));
        // A name already taken in the same folder gets "(1)" before the extension.
        const QString second = PrivateTemp::CreateUniquePrivateFile(
            folder, QStringLiteral("QDV20240307090503"), QStringLiteral(".txt"));
        QCOMPARE(QFileInfo(first).fileName(), QStringLiteral("QDV20240307090503.txt"));
        QCOMPARE(QFileInfo(second).fileName(), QStringLiteral("QDV20240307090503(1).txt"));
    }
};

QTEST_GUILESS_MAIN(TestGlobalLog)
#include "tst_GlobalLog.moc"
