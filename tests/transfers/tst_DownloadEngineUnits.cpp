// The engine's routines that need no service: segment sizing, the split of
// a segment into parts, the judgement of a range answer, file names, and
// the locked writer.
#include "TestSupport.h"
#include "uDownload.Engine.Log.h"
#include "uDownload.JobWorker.h"
#include "uDownload.Parts.h"
#include "uDownload.Thread.h"
#include "uDownload.Writer.h"
#include "uQDVHTTPClient.h"
#include "uThreadEx.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <set>
#include <thread>

#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// Status and headers of an answer, as a client shows them.
class TAnswer : public IqdvHttpResponse {
public:
    // Keeps the status and the header list exactly as given, so a test row controls every header
    // the range check can see.
    TAnswer(int aStatus, QList<QPair<QString, QString>> aHeaders)
        : FStatus(aStatus), FHeaders(std::move(aHeaders)) {}
    // Compares names without regard to case and returns the first match; a header left out of the
    // list comes back as an empty QString.
    QString HeaderValue(const QString& name) const override {
        for (const auto& [key, value] : FHeaders) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                return value;
            }
        }
        return {};
    }
    int ResponseCode() const override { return FStatus; }

private:
    int FStatus;
    QList<QPair<QString, QString>> FHeaders;
};

} // namespace

// QtTest runs each private slot as a test, and a slot ending in _data supplies the named rows that
// its partner slot reads with QFETCH.
class TestDownloadEngineUnits : public QObject {
    Q_OBJECT

private slots:
    void autoSegmentSize_data() {
        QTest::addColumn<qint64>("previous");
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<int>("running");
        QTest::addColumn<quint32>("expected");
        // The first two rows show 52,428,800 (50 MiB) as the ceiling for one running fetch; with
        // four running, 13,107,200 is that ceiling divided by four.
        QTest::newRow("10 MiB in 2 s: capped")
            << qint64(10485760) << qint64(2000) << 1 << quint32(51200 * 1024);
        QTest::newRow("10 MiB in 2 s, 4 running")
            << qint64(10485760) << qint64(2000) << 4 << quint32(13107200);
        // The expected size fits 50,000 B/s over 60 s: 3,000,000 bytes, rounded up to whole KiB,
        // is 2,930 × 1,024 = 3,000,320.
        QTest::newRow("50,000 B in 1 s") << qint64(50000) << qint64(1000) << 1 << quint32(3000320);
        // The rows from here down show 102,400 (100 KiB) as the floor, used also when no time or
        // no bytes were measured, so a zero rate never yields a zero size.
        QTest::newRow("1,000 B in 1 s: below 100 KiB")
            << qint64(1000) << qint64(1000) << 1 << quint32(102400);
        QTest::newRow("no time measured") << qint64(1000000) << qint64(0) << 1 << quint32(102400);
        QTest::newRow("nothing fetched") << qint64(0) << qint64(1000) << 1 << quint32(102400);
        // 50 MiB shared among 1000 fetches is about 51 KiB, so the 100 KiB floor wins.
        QTest::newRow("many running: below 100 KiB")
            << qint64(10485760) << qint64(2000) << 1000 << quint32(102400);
    }
    void autoSegmentSize() {
        QFETCH(qint64, previous);
        QFETCH(qint64, ms);
        QFETCH(int, running);
        QFETCH(quint32, expected);
        QCOMPARE(AutoSegmentSize(previous, ms, running), expected);
    }

    void splitSegment_data() {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<int>("parts");
        // Bounds are flattened to first,last pairs so that one comparison catches any gap, overlap
        // or wrong part count.
        QTest::addColumn<QList<qint64>>("bounds"); // first, last, first, last...
        // Every row fits a part length of (end − start) / parts truncated, with the last part
        // taking what is left: 9 / 3 = 3 gives 3, 3 and 4 bytes.
        QTest::newRow("10 bytes in 3 parts at 1000")
            << qint64(1000) << qint64(1009) << 3 << QList<qint64>{1000, 1002, 1003, 1005, 1006, 1009};
        QTest::newRow("one part") << qint64(0) << qint64(99) << 1 << QList<qint64>{0, 99};
        // A start past 2^32 checks that offsets wrap nowhere in 32 bits; 99 / 2 = 49 gives parts
        // of 49 and 51 bytes.
        const qint64 high = (qint64(1) << 32) + 7;
        QTest::newRow("above 4 GiB") << high << high + 99 << 2
                                     << QList<qint64>{high, high + 48, high + 49, high + 99};
    }
    void splitSegment() {
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(int, parts);
        QFETCH(QList<qint64>, bounds);
        QList<qint64> got;
        for (const TPartRange& r : SplitSegment(start, end, parts)) {
            got << r.First << r.Last;
        }
        QCOMPARE(got, bounds);
    }

    void splitTenParts() {
        // 102,399 / 10 = 10,239, so nine parts hold 10,239 bytes each and the last holds 102,400 −
        // 92,151 = 10,249.
        const QList<TPartRange> ranges = SplitSegment(0, 102399, 10);
        QCOMPARE(ranges.size(), 10);
        for (int i = 0; i < 9; ++i) {
            QCOMPARE(ranges[i].Size(), qint64(10239));
            // Each part must begin right after the previous one ends, so no byte is fetched twice
            // or skipped.
            QCOMPARE(ranges[i + 1].First, ranges[i].Last + 1);
        }
        QCOMPARE(ranges[9].Size(), qint64(10249));
        QCOMPARE(ranges[9].Last, qint64(102399));
    }

    // However small the segment, no part asks for a range that ends before it begins.
    void partsNeverEmpty() {
        for (qint64 size = 1; size <= 40; ++size) {
            for (int wanted = 1; wanted <= 10; ++wanted) {
                // With 5 bytes the first parts get 4 / n bytes, which is zero once n exceeds 4, so
                // PartsForSegment must lower the count to 4, as checked below.
                const int n = PartsForSegment(size, wanted);
                QVERIFY(n >= 1 && n <= wanted);
                qint64 total = 0;
                for (const TPartRange& r : SplitSegment(500, 500 + size - 1, n)) {
                    QVERIFY2(r.Size() >= 1,
                             qPrintable(QStringLiteral("%1 bytes, %2 parts").arg(size).arg(n)));
                    total += r.Size();
                }
                // Summing the sizes proves the parts cover the segment exactly, which also shows
                // Size() counts both ends.
                QCOMPARE(total, size);
            }
        }
        QCOMPARE(PartsForSegment(5, 10), 4);
        QCOMPARE(PartsForSegment(102400, 10), 10);
    }

    void rangeAnswer_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("contentRange");
        QTest::addColumn<QString>("contentLength");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<bool>("accepted");
        // The whole-file row uses this to ask for bytes 0 to 4,999, the full length passed to
        // RangeAnswerProblem below.
        const qint64 len = 5000;
        QTest::newRow("206 exact") << 206 << "bytes 100-199/5000"
                                   << "100" << qint64(100) << qint64(199) << true;
        QTest::newRow("206 without length") << 206 << "bytes 100-199/5000"
                                            << "" << qint64(100) << qint64(199) << true;
        // A 206 whose Content-Range names other bytes than those asked for is refused even though
        // its length matches.
        QTest::newRow("206 shifted") << 206 << "bytes 105-204/5000"
                                     << "100" << qint64(100) << qint64(199) << false;
        QTest::newRow("206 other file length") << 206 << "bytes 100-199/5001"
                                               << "100" << qint64(100) << qint64(199) << false;
        QTest::newRow("206 no Content-Range") << 206 << ""
                                              << "100" << qint64(100) << qint64(199) << false;
        // A Content-Length of 101 for a 100-byte range is refused; a missing Content-Length, as in
        // the second row, is accepted.
        QTest::newRow("206 long body") << 206 << "bytes 100-199/5000"
                                       << "101" << qint64(100) << qint64(199) << false;
        // A 200 carries the whole file, which is acceptable only when the range asked for is the
        // whole file, as the next row shows.
        QTest::newRow("200 for a part") << 200 << ""
                                        << "5000" << qint64(100) << qint64(199) << false;
        QTest::newRow("200 for the whole file") << 200 << ""
                                                << "5000" << qint64(0) << len - 1 << true;
        // An error status is refused even when its length happens to equal the range's.
        QTest::newRow("503 with the range's length") << 503 << ""
                                                     << "100" << qint64(100) << qint64(199) << false;
        QTest::newRow("416") << 416 << "bytes */5000"
                             << "" << qint64(100) << qint64(199) << false;
    }
    void rangeAnswer() {
        QFETCH(int, status);
        QFETCH(QString, contentRange);
        QFETCH(QString, contentLength);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        QFETCH(bool, accepted);
        QList<QPair<QString, QString>> headers;
        // An empty string in the data means the header is absent, not present with an empty value.
        if (!contentRange.isEmpty()) {
            headers.append({QStringLiteral("Content-Range"), contentRange});
        }
        if (!contentLength.isEmpty()) {
            headers.append({QStringLiteral("Content-Length"), contentLength});
        }
        // An empty problem text means the answer was accepted; any other text names why it was
        // not.
        const QString problem = RangeAnswerProblem(TAnswer(status, headers), {first, last}, 5000);
        QCOMPARE(problem.isEmpty(), accepted);
    }

    void contentDisposition_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("name");
        // Only the extended filename* form with a UTF-8 charset is read; its percent escapes are
        // decoded, and the charset name may be in any case.
        QTest::newRow("utf-8 with apostrophes") << "attachment; filename*=utf-8''my%20file.zip"
                                                << "my file.zip";
        QTest::newRow("upper case, quoted")
            << "  attachment; filename*=\"UTF-8''a%C5%BE.txt\" " << QString::fromUtf8("až.txt");
        // A plain filename= parameter yields an empty name, leaving the caller to find a name
        // elsewhere.
        QTest::newRow("no utf-8") << "attachment; filename=\"plain.txt\""
                                  << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void contentDisposition() {
        QFETCH(QString, value);
        QFETCH(QString, name);
        QCOMPARE(TMainDownloadThread::FileNameFromContentDisposition(value), name);
    }

    void fileNameFromURL_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        // The last dash of the final path segment becomes the extension's dot, while earlier
        // dashes stay.
        QTest::newRow("last dash") << "https://kavrin.example/file/abc/my-file-zip"
                                   << "my-file.zip";
        // The query is dropped before the name is taken, and escapes are decoded.
        QTest::newRow("escaped") << "https://kavrin.example/x/report%202024-pdf?token=1"
                                 << "report 2024.pdf";
        QTest::newRow("no dash") << "https://kavrin.example/x/readme"
                                 << "readme";
        QTest::newRow("UTF-8 escapes")
            << "https://kavrin.example/x/%C5%BElut%C3%A1-txt" << QString::fromUtf8("žlutá.txt");
        // No UTF-8: the escapes are read in the single-byte code page, and
        // the name is taken as it is.
        QTest::newRow("code-page escapes")
            << "https://kavrin.example/x/%9Elut%E1-txt" << QString::fromUtf8("žlutá-txt");
        // With no final segment, or no address at all, the fallback name is "unknown-file".
        QTest::newRow("folder only") << "https://kavrin.example/x/"
                                     << "unknown-file";
        QTest::newRow("not an address") << "nothing"
                                        << "unknown-file";
    }
    void fileNameFromURL() {
        QFETCH(QString, address);
        QFETCH(QString, name);
        QCOMPARE(DOWN_GetFileNameFromURL(address), name);
    }

    // Failures reach the log and the error report without the queries of their addresses.
    void failureTextsLoseQueries_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        // Addresses keep their scheme, host and path; only what follows a question mark or hash is
        // removed, as the fragment row shows.
        QTest::newRow("Qt's wording")
            << "Error transferring https://node.example/f/a?token=s3cr3t - server replied: "
               "Forbidden"
            << "Error transferring https://node.example/f/a - server replied: Forbidden";
        QTest::newRow("fragment") << "at http://h/x#k=1 failed"
                                  << "at http://h/x failed";
        QTest::newRow("no address") << "Read timed out."
                                    << "Read timed out.";
    }
    void failureTextsLoseQueries() {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        // The text goes through an Exception so the same path the engine uses for failures is
        // tested.
        QCOMPARE(EngineMessage(Exception(text)), logged);
    }

    // ---- the writer ----

    void writesOnlyAtTheFileEnd() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.bin"));
        TSegmentFileWriter writer;
        QVERIFY(writer.Open(path));
        // A write is accepted only at an offset equal to the file's current size.
        QCOMPARE(writer.Write(0, "abc", 3), TSegmentFileWriter::TResult::Written);
        // Offset 0 would overwrite and offset 5 would leave a gap after 3 bytes; both are refused,
        // and the read-back shows no byte of either reached the file.
        QCOMPARE(writer.Write(0, "xyz", 3), TSegmentFileWriter::TResult::SizeMismatch);
        QCOMPARE(writer.Write(5, "xyz", 3), TSegmentFileWriter::TResult::SizeMismatch);
        QCOMPARE(writer.Write(3, "def", 3), TSegmentFileWriter::TResult::Written);
        writer.Close();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("abcdef"));
    }

    void writesAbove4GiB() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sparse.bin"));
        // 2^32 + 3 puts the append point past the range of a 32-bit offset.
        const qint64 offset = (qint64(1) << 32) + 3;
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Resizing makes the file that long without writing data, so Open must keep an
            // existing file's length rather than truncate it.
            QVERIFY(file.resize(offset)); // sparse
        }
        TSegmentFileWriter writer;
        QVERIFY(writer.Open(path));
        QCOMPARE(writer.Write(offset, "tail", 4), TSegmentFileWriter::TResult::Written);
        // Size() follows the file end, here the sparse length plus the four bytes.
        QCOMPARE(writer.Size(), offset + 4);
        writer.Close();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.seek(offset));
        QCOMPARE(file.read(4), QByteArray("tail"));
    }

    // Long runs go to the disk past the page cache (memory out of step with
    // the file through an aligned stage); the unaligned ends and short runs
    // go through the cache.  Every byte lands where it belongs either way.
    void directWritesKeepEveryByte_data() {
        QTest::addColumn<qint64>("before");  // bytes in the file already
        QTest::addColumn<qint64>("skew");    // memory offset against the file's
        QTest::addColumn<qint64>("size");    // bytes appended
        QTest::addColumn<bool>("pastCache"); // whether the middle bypasses the cache
        constexpr qint64 mib = 1024 * 1024;
        QTest::newRow("aligned") << qint64(0) << qint64(0) << mib << true;
        QTest::newRow("unaligned ends") << qint64(1000) << qint64(0) << mib + 4097 << true;
        QTest::newRow("memory out of step") << qint64(1000) << qint64(1) << 5 * mib + 3 << true;
        QTest::newRow("short run") << qint64(4096) << qint64(0) << qint64(64 * 1024) << false;
    }
    void directWritesKeepEveryByte() {
        QFETCH(qint64, before);
        QFETCH(qint64, skew);
        QFETCH(qint64, size);
        QFETCH(bool, pastCache);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.bin"));
        const qint64 page = 4096;
        // Memory aligned to a page, then moved to the file offset's step (plus the skew).
        QByteArray memory(before + size + 2 * page, Qt::Uninitialized);
        const auto base = reinterpret_cast<quintptr>(memory.data());
        // Rounds the address up to a page boundary, then adds the file offset's place within its
        // page plus the skew; with before 1000 and skew 1 the data starts 1001 bytes into a page
        // while the file position is 1000 into one.
        char* const data = memory.data() + (page - base % page) % page + (before + skew) % page;
        QByteArray expected(before + size, Qt::Uninitialized);
        for (qint64 i = 0; i < expected.size(); ++i) {
            // i * 7 alone repeats every 256 bytes, so every 4096-byte page would be identical;
            // adding i / 4096 makes each page differ, so a page written in the wrong place is
            // caught.
            expected[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
        }
        std::memcpy(data, expected.constData() + before, static_cast<size_t>(size));

        TSegmentFileWriter writer;
        QVERIFY(writer.Open(path));
        // The head goes in through Write so that the Append below starts at an unaligned file
        // offset when before is not a multiple of the page.
        QCOMPARE(writer.Write(0, expected.constData(), before), TSegmentFileWriter::TResult::Written);
        QCOMPARE(writer.Append(before, data, size), TSegmentFileWriter::TResult::Written);
        QCOMPARE(writer.Size(), before + size);

        // Which pages of the middle are in the cache; a tmpfs is all cache.
        struct statfs fs {};
        QCOMPARE(::statfs(QFile::encodeName(path).constData(), &fs), 0);
        // On tmpfs every page is in memory, so residency says nothing there and that check is
        // skipped; the byte check below still runs.
        if (fs.f_type != TMPFS_MAGIC) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(fd >= 0);
            // The mapping stays valid after the descriptor is closed, so the descriptor is closed
            // at once.
            void* map = ::mmap(nullptr, static_cast<size_t>(before + size), PROT_READ, MAP_SHARED, fd, 0);
            ::close(fd);
            QVERIFY(map != MAP_FAILED);
            // Checking starts one page past the head's page and stops one page short of the
            // tail's, so the unaligned ends, which go through the cache, are never counted; for
            // the aligned 1 MiB row that is pages 1 to 254 of 256.
            const qint64 first = (before + page - 1) / page + 1; // past the head's page
            const qint64 last = (before + size) / page - 1;      // before the tail's page
            std::vector<unsigned char> resident(static_cast<size_t>((before + size + page - 1) / page));
            QCOMPARE(::mincore(map, static_cast<size_t>(before + size), resident.data()), 0);
            ::munmap(map, static_cast<size_t>(before + size));
            qint64 cached = 0;
            for (qint64 i = first; i < last; ++i) {
                // mincore sets the low bit of a page's byte when that page is resident.
                cached += resident[static_cast<size_t>(i)] & 1;
            }
            // A run that bypassed the cache must leave none of the middle pages resident; the
            // short run must leave at least one.
            QCOMPARE(cached == 0, pastCache);
        }
        QCOMPARE(writer.Sync(before), TSegmentFileWriter::TResult::Written);
        writer.Close();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == expected);
    }

    void lockedAgainstOthers() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.bin"));
        TSegmentFileWriter first;
        QVERIFY(first.Open(path));
        TSegmentFileWriter second;
        // A second writer in the same process cannot open a file that the first still holds.
        QVERIFY(!second.Open(path));
        // Another process's lock works the same way (flock on its own open file).
        first.Close();
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
        QVERIFY(fd >= 0);
        // flock locks belong to the open file, so this descriptor's lock stands in for another
        // process's, and closing the descriptor drops it.
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        QVERIFY(!second.Open(path));
        ::close(fd);
        // Once no lock remains, the same writer object opens the path.
        QVERIFY(second.Open(path));
    }

    void refusesLinks() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("target"));
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile(target).open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(target, link));
        TSegmentFileWriter writer;
        // The link is refused even though its target exists and can be written.
        QVERIFY(!writer.Open(link));
    }

    // A hold keeps out only the parts of later fetches, and only from the
    // bytes not yet released; an abort ends a wait.
    void bufferGate() {
        TSegmentBufferGate gate;
        std::atomic<bool> abort{false};
        gate.Hold(100, 200, 5);
        // Own-fetch parts pass inside the held bytes; the call at 200 returns at once for fetch 6,
        // so the held bytes end before 200.
        QVERIFY(gate.WaitUntilFree(150, 10, 5, abort)); // the holding fetch's own parts
        QVERIFY(gate.WaitUntilFree(0, 100, 6, abort));
        QVERIFY(gate.WaitUntilFree(200, 50, 6, abort));

        // The wait counter grows only when a caller actually blocks, which lets the test know the
        // other thread is waiting before it releases.
        const int waitsBefore = SegmentBufferWaits();
        std::atomic<int> result{-1};
        // Bytes 140 to 159 of a later fetch lie inside the hold, so this thread blocks until they
        // are released.
        std::thread later([&] { result = gate.WaitUntilFree(140, 20, 6, abort) ? 1 : 0; });
        // Polls until the thread has blocked, so the Release below wakes a real waiter instead of
        // arriving first.
        QTRY_VERIFY(SegmentBufferWaits() > waitsBefore);
        // Releasing up to 160 frees bytes 140 to 159, so the waiter returns true.
        gate.Release(160);
        later.join();
        QCOMPARE(result.load(), 1);

        gate.Hold(0, 100, 7);
        std::thread aborted([&] { result = gate.WaitUntilFree(10, 10, 8, abort) ? 1 : 0; });
        QTRY_VERIFY(SegmentBufferWaits() > waitsBefore + 1);
        // The abort flag is set before Wake, so the woken waiter sees it and returns false instead
        // of waiting again.
        abort.store(true);
        gate.Wake();
        aborted.join();
        QCOMPARE(result.load(), 0);
    }

    void savePathClaimedOnce() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.bin"));
        auto claim = TSavePathClaim::Claim(path);
        QVERIFY(claim);
        // The same file spelled with "/./" is refused, so claims compare the path's resolved form,
        // not its text.
        QVERIFY(!TSavePathClaim::Claim(dir.path() + QStringLiteral("/./a.bin")));
        // Dropping the claim frees the path for a new claim.
        claim.reset();
        QVERIFY(TSavePathClaim::Claim(path));
    }

    // A job worker runs its jobs in order on one thread, kept between them;
    // shutdown ends it while it waits for work, and a later job starts a
    // thread again.
    void jobWorkerKeepsOneThread() {
        TJobWorker worker(QStringLiteral("test"));
        std::vector<int> order;
        std::set<std::thread::id> threads;
        for (int i = 0; i < 5; ++i) {
            QVERIFY(worker.Post([&, i] {
                order.push_back(i);
                threads.insert(std::this_thread::get_id());
            }));
            // Waiting after each post means every job has finished before the next is posted and
            // before the vectors are read.
            worker.Wait();
        }
        QCOMPARE(order, (std::vector<int>{0, 1, 2, 3, 4}));
        QCOMPARE(threads.size(), size_t(1));
        // The jobs ran off the test thread, on exactly one thread kept across all five.
        QVERIFY(!threads.contains(std::this_thread::get_id()));
        // Stops every registered worker, this one included, while its thread waits idle for work.
        TWorkerRegistry::StopAndJoinAll();
        worker.Stop(); // returns: the idle thread has ended
        // Posting after the stop starts a new thread, and the job still runs.
        QVERIFY(worker.Post([&] { order.push_back(5); }));
        worker.Wait();
        QCOMPARE(order.back(), 5);
    }

    // Workers that ended free themselves from the event loop.
    void cleanupTestCase() { TWorkerRegistry::StopAndJoinAll(); }
};

// Runs the tests with a QCoreApplication, giving an event loop but no GUI.
QTEST_GUILESS_MAIN(TestDownloadEngineUnits)
#include "tst_DownloadEngineUnits.moc"
