/*
 * Tests the multi-read exclusive-write lock: re-entrant writes, shared reads, writers waiting out
 * readers, and a waiting writer going ahead of newly arriving readers. It also covers turning a
 * read into a write and keeping writes exclusive under contention. Each slot builds its own lock
 * and runs its other threads through std::async. A thread counts as blocked when its future is
 * still pending after 50 ms, and as having made progress when it is ready within a few seconds.
 */
#include "JXV.LIB.Sync.h"

#include <QtTest>

#include <atomic>
#include <future>
#include <thread>

using namespace std::chrono_literals;

// Waits on a condition instead of sleeping a fixed time.
template <class F> bool eventually(F&& condition) {
    // Polls up to 5000 times with 1 ms sleeps, about five seconds, before giving up.
    for (int i = 0; i < 5000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

class TestSync : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The thread holding the write lock may take it again and may also read. It must release as
    // many times as it took before another thread can write.
    void writerReenters() {
        TMultiReadExclusiveWriteSynchronizer lock;
        lock.BeginWrite();
        lock.BeginWrite();
        lock.BeginRead();
        lock.EndRead();
        lock.EndWrite();
        lock.EndWrite();
        // Free again: another thread gets in.
        auto other = std::async(std::launch::async, [&] {
            lock.BeginWrite();
            lock.EndWrite();
        });
        QVERIFY(other.wait_for(5s) == std::future_status::ready);
    }

    // Two readers hold the lock at the same time, while a writer blocks until the last read ends.
    void readersShareAndWriterWaitsForThem() {
        TMultiReadExclusiveWriteSynchronizer lock;
        lock.BeginRead();
        auto secondReader = std::async(std::launch::async, [&] {
            lock.BeginRead();
            lock.EndRead();
        });
        QVERIFY(secondReader.wait_for(5s) == std::future_status::ready);

        std::atomic<bool> written{false};
        auto writer = std::async(std::launch::async, [&] {
            lock.BeginWrite();
            written = true;
            lock.EndWrite();
        });
        QVERIFY(writer.wait_for(50ms) == std::future_status::timeout);
        QVERIFY(!written);
        lock.EndRead();
        QVERIFY(writer.wait_for(5s) == std::future_status::ready);
        QVERIFY(written);
    }

    // Once a writer waits, a reader arriving after it is held back, so the writer gets order 1 and
    // the reader order 2.
    void waitingWriterKeepsNewReadersOut() {
        TMultiReadExclusiveWriteSynchronizer lock;
        lock.BeginRead();
        std::atomic<int> order{0};
        std::atomic<int> writerAt{0}, readerAt{0};
        auto writer = std::async(std::launch::async, [&] {
            lock.BeginWrite();
            writerAt = ++order;
            lock.EndWrite();
        });
        // Waiting until the writer is counted ensures it is queued before the reader thread
        // starts.
        QVERIFY(eventually([&] { return lock.WaitingWriterCount() == 1; }));
        auto reader = std::async(std::launch::async, [&] {
            lock.BeginRead();
            readerAt = ++order;
            lock.EndRead();
        });
        QVERIFY(reader.wait_for(50ms) == std::future_status::timeout);
        lock.EndRead();
        writer.wait();
        reader.wait();
        QCOMPARE(writerAt.load(), 1);
        QCOMPARE(readerAt.load(), 2);
    }

    // A reader may take the write lock without ending its read. Other readers block while it
    // writes.
    void readerUpgradesToWriter() {
        TMultiReadExclusiveWriteSynchronizer lock;
        lock.BeginRead();
        lock.BeginWrite();
        std::atomic<bool> otherRead{false};
        auto reader = std::async(std::launch::async, [&] {
            lock.BeginRead();
            otherRead = true;
            lock.EndRead();
        });
        QVERIFY(reader.wait_for(50ms) == std::future_status::timeout);
        lock.EndWrite();
        // Still a reader: others may read alongside.
        QVERIFY(reader.wait_for(5s) == std::future_status::ready);
        QVERIFY(otherRead);
        lock.EndRead();
    }

    // Both threads hold a read before either asks to write, so each upgrade faces the other's
    // read. The test requires both to finish within 10 s and never two writers at once, which
    // means maxInWrite must be 1.
    void twoUpgradingReadersDoNotDeadlock() {
        TMultiReadExclusiveWriteSynchronizer lock;
        std::atomic<int> inWrite{0};
        std::atomic<int> maxInWrite{0};
        std::atomic<int> readersIn{0};
        auto upgrader = [&] {
            lock.BeginRead();
            ++readersIn;
            while (readersIn.load() < 2) {
                std::this_thread::yield();
            }
            lock.BeginWrite();
            const int now = ++inWrite;
            maxInWrite = std::max(maxInWrite.load(), now);
            std::this_thread::sleep_for(5ms);
            --inWrite;
            lock.EndWrite();
            lock.EndRead();
        };
        auto a = std::async(std::launch::async, upgrader);
        auto b = std::async(std::launch::async, upgrader);
        QVERIFY(a.wait_for(10s) == std::future_status::ready);
        QVERIFY(b.wait_for(10s) == std::future_status::ready);
        QCOMPARE(maxInWrite.load(), 1);
    }

    // Eight threads of 2000 iterations each write on the 500 iterations where (i + t) % 4 is 0 and
    // read otherwise, so the counter must end at 4000. A reader seeing two different values in a
    // row marks the run as torn.
    void contentionKeepsWritesExclusive() {
        TMultiReadExclusiveWriteSynchronizer lock;
        long long counter = 0; // guarded only by the lock under test
        std::atomic<bool> torn{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 2000; ++i) {
                    if ((i + t) % 4 == 0) {
                        lock.BeginWrite();
                        const long long before = counter;
                        counter = before + 1;
                        lock.EndWrite();
                    } else {
                        lock.BeginRead();
                        const long long a = counter;
                        const long long b = counter;
                        if (a != b) {
                            torn = true;
                        }
                        lock.EndRead();
                    }
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
        QVERIFY(!torn);
        QCOMPARE(counter, 8LL * 500);
    }
};

QTEST_GUILESS_MAIN(TestSync)
#include "tst_Sync.moc"
