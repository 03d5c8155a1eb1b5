/*
 * Checks TLargePageBuffer::Reserve. Every size yields page-aligned memory at least as large as
 * asked. Requests below cHugePage stay inside existing memory in whole pages, while larger ones
 * get a map of their own in whole huge pages. Capacity only ever grows. /proc/self/maps is read to
 * tell whether the buffer begins its own mapping.
 */
#include "uLargePageBuffer.h"

#include <QFile>
#include <QTest>

#include <cstring>

namespace {

// Sizes in bytes: 4 KiB and 2 MiB.
constexpr size_t cPage = 4096;
constexpr size_t cHugePage = 2 * 1024 * 1024;

// Whether a map of the process's address space begins at aAddress.
bool AMapBeginsAt(const void* aAddress) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) {
        return false;
    }
    // maps lines begin with the start address in lowercase hex without "0x", then '-';
    // QByteArray::number in base 16 writes the same form, e.g. "7f0000200000-".
    const QByteArray start = QByteArray::number(reinterpret_cast<quintptr>(aAddress), 16) + '-';
    for (const QByteArray& line : maps.readAll().split('\n')) {
        if (line.startsWith(start)) {
            return true;
        }
    }
    return false;
}

} // namespace

class TestLargePageBuffer : public QObject {
    Q_OBJECT

private slots:
    void holdsWhatIsAskedAligned_data() {
        QTest::addColumn<qulonglong>("size");
        QTest::addColumn<bool>("mapOfItsOwn");
        QTest::newRow("one byte") << qulonglong(1) << false;
        QTest::newRow("a page") << qulonglong(cPage) << false;
        // 65537 bytes must round up to whole 4 KiB pages, so the capacity is at least 69632.
        QTest::newRow("a short download") << qulonglong(65536 + 1) << false;
        QTest::newRow("just below a huge page") << qulonglong(cHugePage - 1) << false;
        QTest::newRow("a huge page") << qulonglong(cHugePage) << true;
        // 10 MiB + 3 bytes must round up to whole huge pages, so the capacity is at least 6 × 2
        // MiB = 12582912.
        QTest::newRow("a long segment") << qulonglong(5 * cHugePage + 3) << true;
    }

    // Direct writes need page-aligned memory of every size; a short download
    // must not cost a map of its own (and a huge page zeroed whole), while a
    // long segment gets one in whole huge pages.
    void holdsWhatIsAskedAligned() {
        QFETCH(qulonglong, size);
        QFETCH(bool, mapOfItsOwn);
        TLargePageBuffer buffer;
        buffer.Reserve(size);
        QVERIFY(buffer.Data());
        QCOMPARE(reinterpret_cast<quintptr>(buffer.Data()) % cPage, quintptr(0));
        QVERIFY(buffer.Capacity() >= size);
        QCOMPARE(buffer.Capacity() % (mapOfItsOwn ? cHugePage : cPage), size_t(0));
        // Writing the whole capacity shows all of it is usable, not only the requested size.
        std::memset(buffer.Data(), 0x5a, buffer.Capacity());
        QCOMPARE(buffer.Data()[buffer.Capacity() - 1], char(0x5a));
        // A buffer sharing an existing map starts inside it, so no map begins exactly at its
        // address.
        QCOMPARE(AMapBeginsAt(buffer.Data()), mapOfItsOwn);
    }

    void growsButNeverShrinks() {
        TLargePageBuffer buffer;
        buffer.Reserve(65536);
        const size_t small = buffer.Capacity();
        // A smaller request keeps the capacity unchanged.
        buffer.Reserve(1000);
        QCOMPARE(buffer.Capacity(), small);
        buffer.Reserve(3 * cHugePage);
        // A large request lands exactly on three huge pages, with no extra.
        QCOMPARE(buffer.Capacity(), 3 * cHugePage);
        buffer.Reserve(65536);
        QCOMPARE(buffer.Capacity(), 3 * cHugePage);
        std::memset(buffer.Data(), 1, buffer.Capacity());
    }
};

QTEST_GUILESS_MAIN(TestLargePageBuffer)
#include "tst_LargePageBuffer.moc"
