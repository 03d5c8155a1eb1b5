/*
 * Tests the list helpers of TJXVObjectListLib, the locked TJXVThreadSafeObjectList,
 * TJXVThreadSafeStringList and TStringList. Items are shared_ptr to TItem, whose static Live count
 * lets each test see whether an operation copied, kept or freed items. init checks that the count
 * is zero before every test, so an item leaked by one test fails the next. The threaded tests use
 * std::async and timed waits to see whether a lock was released and whether two predicates ran at
 * once.
 */
#include "JXV.LIB.Containers.h"

#include <QtTest>

#include <future>

namespace {

// Counts live instances, so a test sees when the list frees an item.
struct TItem {
    static inline int Live = 0;
    explicit TItem(QString name) : Name(std::move(name)) { ++Live; }
    ~TItem() { --Live; }
    QString Name;
};
using Item = std::shared_ptr<TItem>;
using Lib = TJXVObjectListLib<TItem>;

Item make(const char* name) {
    return std::make_shared<TItem>(QString::fromLatin1(name));
}

QStringList names(const TObjectList<TItem>& list) {
    QStringList result;
    for (const auto& item : list) {
        result.append(item->Name);
    }
    return result;
}

TObjectList<TItem> listOf(std::initializer_list<const char*> items) {
    TObjectList<TItem> list;
    for (const char* name : items) {
        list.Add(make(name));
    }
    return list;
}

} // namespace

class TestContainers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QCOMPARE(TItem::Live, 0); }

    void firstAndLastThat() {
        TObjectList<TItem> empty;
        int calls = 0;
        // It returns true on every call and counts the call, so calls staying at 0 shows that
        // FirstThat and LastThat call no predicate on an empty list.
        auto counting = [&](const Item&) { return ++calls > 0; };
        QVERIFY(!Lib::FirstThat(empty, counting));
        QVERIFY(!Lib::LastThat(empty, counting));
        QCOMPARE(calls, 0);

        auto list = listOf({"a1", "b", "a2"});
        auto startsWithA = [](const Item& i) { return i->Name.startsWith(QLatin1Char('a')); };
        QCOMPARE(Lib::FirstThat(list, startsWithA)->Name, QStringLiteral("a1"));
        QCOMPARE(Lib::LastThat(list, startsWithA)->Name, QStringLiteral("a2"));
        QVERIFY(!Lib::FirstThat(list, [](const Item& i) { return i->Name == QLatin1String("z"); }));
    }

    // Append moves rather than copies: A, B, C after x end as x, C, B, A, the source is empty, and
    // Live stays at 4.
    void appendMovesInReverseOrder() {
        auto destination = listOf({"x"});
        auto source = listOf({"A", "B", "C"});
        Lib::Append(destination, source);
        QCOMPARE(names(destination), (QStringList{"x", "C", "B", "A"}));
        QVERIFY(source.IsEmpty());
        QCOMPARE(TItem::Live, 4);

        TObjectList<TItem> none;
        Lib::Append(destination, none);
        QCOMPARE(destination.Count(), 4);
    }

    void walkOrderAndRemovalWhileWalking() {
        auto list = listOf({"a", "b", "c"});
        QStringList seen;
        Lib::ForEach(list, [&](const Item& i) { seen << i->Name; });
        Lib::ReverseForEach(list, [&](const Item& i) { seen << i->Name; });
        QCOMPARE(seen, (QStringList{"a", "b", "c", "c", "b", "a"}));

        Lib::ReverseForEach(list, [&](const Item& i) { list.Remove(i.get()); });
        QVERIFY(list.IsEmpty());
        QCOMPARE(TItem::Live, 0);

        // A forward walk that removes the current item is expected to raise
        // EArgumentOutOfRangeException after the first item is gone. The removal already made is
        // not undone.
        auto two = listOf({"a", "b"});
        QVERIFY_THROWS_EXCEPTION(EArgumentOutOfRangeException,
                                 Lib::ForEach(two, [&](const Item& i) { two.Remove(i.get()); }));
        QCOMPARE(two.Count(), 1); // what the action did stays
    }

    void sortByComparison() {
        auto list = listOf({"c", "a", "b"});
        Lib::SortList(list, [](const Item& x, const Item& y) { return x->Name.compare(y->Name); });
        QCOMPARE(names(list), (QStringList{"a", "b", "c"}));

        // A comparison that raises, at whatever step of the sort, reaches the
        // caller and costs no item.
        const QStringList unsorted{"d", "b", "e", "a", "c"};
        const int liveBefore = TItem::Live;
        // Each pass makes comparison number failAt throw. Each pass that throws must leave all
        // five items alive and in their first order. The first failAt beyond the sort's number of
        // comparisons lets the sort finish, which ends the loop. shuffled is made anew and freed
        // in each pass, so Live is liveBefore plus 5 each time.
        for (int failAt = 1;; ++failAt) {
            auto shuffled = listOf({"d", "b", "e", "a", "c"});
            int calls = 0;
            bool raised = false;
            try {
                Lib::SortList(shuffled, [&](const Item& x, const Item& y) {
                    if (++calls == failAt) {
                        throw Exception(QStringLiteral("boom"));
                    }
                    return x->Name.compare(y->Name);
                });
            } catch (const Exception&) {
                raised = true;
            }
            QCOMPARE(TItem::Live, liveBefore + 5);
            if (!raised) {
                QCOMPARE(names(shuffled), (QStringList{"a", "b", "c", "d", "e"}));
                break;
            }
            QCOMPARE(names(shuffled), unsorted);
        }
    }

    // LockedRemove matches by address, not by name, so a third item with the same name removes
    // nothing. After first.reset() the list holds the only reference, so removing raw frees that
    // item and leaves Live at 2.
    void lockedRemoveByIdentity() {
        TJXVThreadSafeObjectList<TItem> list;
        auto first = make("same");
        list.Items().Add(first);
        list.Items().Add(make("same"));
        const auto stranger = make("same");

        list.LockedRemove(stranger.get());
        QCOMPARE(list.Items().Count(), 2);

        TItem* raw = first.get();
        first.reset();
        list.LockedRemove(raw);
        QCOMPARE(list.Items().Count(), 1);
        QCOMPARE(TItem::Live, 2); // the stranger and the one left
    }

    void foundItemOutlivesItsRemoval() {
        TJXVThreadSafeObjectList<TItem> list;
        list.Items().Add(make("kept"));
        // The returned shared_ptr is the caller's own reference. The false argument takes the read
        // side of the lock.
        Item found = list.LockedFirstThat([](const Item&) { return true; }, false);
        list.LockedRemove(found.get());
        QCOMPARE(list.Items().Count(), 0);
        QCOMPARE(found->Name, QStringLiteral("kept")); // still alive for its caller
    }

    void lockedOperationsReleaseTheLockOnException() {
        TJXVThreadSafeObjectList<TItem> list;
        list.Items().Add(make("a"));
        // The predicate throws while the write side is held. A writer on another thread can get
        // the lock within 5 seconds only if that exception released it.
        QVERIFY_THROWS_EXCEPTION(Exception,
                                 list.LockedForEach([](const Item&) { throw Exception("boom"); }, true));
        auto writer = std::async(std::launch::async, [&] {
            list.WriteLock();
            list.WriteUnlock();
        });
        QVERIFY(writer.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
    }

    void readPredicatesRunTogetherWritePredicatesAlone() {
        TJXVThreadSafeObjectList<TItem> list;
        list.Items().Add(make("a"));
        std::atomic<int> inside{0};
        std::atomic<int> most{0};
        // Runs LockedFirstThat on a new thread. Its predicate counts the threads inside it,
        // records the peak in most, and waits up to about 200 ms for a partner. Two read probes
        // must reach a peak of 2, while two write probes reach only 1.
        auto probe = [&](bool write) {
            return std::async(std::launch::async, [&, write] {
                list.LockedFirstThat(
                    [&](const Item&) {
                        most = std::max(most.load(), ++inside);
                        // Wait a little for a partner so overlap can be observed.
                        for (int i = 0; i < 200 && inside.load() < 2; ++i) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        }
                        --inside;
                        return false;
                    },
                    write);
            });
        };
        auto r1 = probe(false), r2 = probe(false);
        r1.wait();
        r2.wait();
        QCOMPARE(most.load(), 2);
        most = 0;
        auto w1 = probe(true), w2 = probe(true);
        w1.wait();
        w2.wait();
        QCOMPARE(most.load(), 1);
    }

    void stringLists() {
        // The number of lists is fixed at construction, so index 5 of 5 raises. Clear empties each
        // list but keeps the count, and zero or negative counts give no lists.
        TJXVThreadSafeStringList lists(5);
        QCOMPARE(lists.ListCount(), 5);
        lists.Lines(4).Add(QStringLiteral("last"));
        QVERIFY_THROWS_EXCEPTION(EArgumentOutOfRangeException, lists.Lines(5));
        lists.Clear();
        QCOMPARE(lists.ListCount(), 5);
        QCOMPARE(lists.Lines(4).Count(), 0);
        QCOMPARE(TJXVThreadSafeStringList(0).ListCount(), 0);
        QCOMPARE(TJXVThreadSafeStringList(-3).ListCount(), 0);
    }

    // Lookups ignore case. Values splits at the first equals sign, so later ones stay in the
    // value. SetValue rewrites the existing line in place with the key spelled as passed.
    void stringListLookupsIgnoreCase() {
        TStringList list;
        list.Add(QStringLiteral("Key=Value=With=Equals"));
        list.Add(QStringLiteral("plain"));
        QCOMPARE(list.IndexOf(QStringLiteral("PLAIN")), 1);
        QCOMPARE(list.Values(QStringLiteral("KEY")), QStringLiteral("Value=With=Equals"));
        list.SetValue(QStringLiteral("key"), QStringLiteral("new"));
        QCOMPARE(list.Count(), 2);
        QCOMPARE(list[0], QStringLiteral("key=new"));
    }

    // With a null list pointer, the lock calls return null and the unlocks and guards do nothing.
    // The test passes by running through.
    void missingObjectsLockWithoutEffect() {
        TJXVThreadSafeObjectList<TItem>* missing = nullptr;
        QVERIFY(JXVReadLock(missing) == nullptr);
        QVERIFY(JXVWriteLock(missing) == nullptr);
        JXVReadUnlock(missing);
        JXVWriteUnlock(missing);
        TJXVReadGuard readGuard(missing);
        TJXVWriteGuard writeGuard(missing);
    }
};

QTEST_GUILESS_MAIN(TestContainers)
#include "tst_Containers.moc"
