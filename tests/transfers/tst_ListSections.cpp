/*
 * Checks that TListSections, which reads a list file's bytes directly, finds the same values as
 * TMemIniFile reading the same bytes from disk, and that Whole() turns false whenever a save would
 * drop part of the file. Each data row is parsed by both readers; for every entry number found,
 * the address and status keys of the numbered section and the filesize key of its DFI companion
 * are compared value by value, including whether they exist. A second test checks that path bytes
 * outside UTF-8 come back unchanged through s_LocalPathBytes.
 */
#include "TestSupport.h"
#include "uIniFile.h"
#include "uListFile.Sections.h"
#include "uShared.LocalPath.h"

#include <QStringEncoder>
#include <QTest>

// A list file is read straight from its bytes, without the memory INI file:
// it must find every value the memory INI file finds, by the same rules, and
// tell when something of the file would not be written back.
class TestListSections : public QObject {
    Q_OBJECT

    TTestHome FHome;

    // Value indices 0 and 1 refer to these keys in this order; the companion's keys follow them as
    // index 2.
    const QStringList FKeys{QStringLiteral("address"), QStringLiteral("status")};
    // Entry n has a companion section "DFI" + n holding filesize.
    const QList<TListSections::TCompanion> FCompanions{{QStringLiteral("DFI"), {QStringLiteral("filesize")}}};

    QString WriteFile(const QByteArray& aBytes) const {
        // Every row overwrites the same file, so the INI reader sees only the current row's bytes.
        const QString path = FHome.Path() + QStringLiteral("/list.dat");
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(aBytes);
        }
        return path;
    }

private slots:
    void sameValuesAsTheMemoryIniFile_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<int>>("numbers");
        QTest::addColumn<QString>("firstAddress");
        QTest::addColumn<bool>("whole");
        QTest::newRow("as written")
            << QByteArray("\xEF\xBB\xBF[0]\r\naddress=a\r\nstatus=2\r\n\r\n[DFI0]\r\nfilesize=7\r\n")
            << QList<int>{0} << "a" << true;
        // Qt's trimming takes these as blanks too: both readers trim alike.
        QTest::newRow("blanks beyond ASCII")
            << QByteArray("[0]\n \xC2\xA0 address \xE2\x80\x80= \xE3\x80\x80 a b\xC2\x85\t\n")
            << QList<int>{0} << "a b" << true;
        QTest::newRow("names ignore case")
            << QByteArray("[0]\nADDRESS=a\n[dfi0]\nFileSize=3\n") << QList<int>{0} << "a" << true;
        // The first address for [0] wins, and [0] appearing twice still yields entries 0 and 1
        // once each.
        QTest::newRow("first value counts, a section named twice is one")
            << QByteArray("[0]\naddress=first\n[1]\naddress=b\n[0]\naddress=second\nstatus=2\n")
            << QList<int>{0, 1} << "first" << true;
        QTest::newRow("a name without a value")
            << QByteArray("[0]\naddress\n") << QList<int>{0} << "" << true;
        // Entries come out in numeric order, so 2 precedes 10 although [10] comes first in the
        // file.
        QTest::newRow("ordered by number")
            << QByteArray("[10]\naddress=ten\n[2]\naddress=two\n") << QList<int>{2, 10} << "two" << true;
        QTest::newRow("bytes that are no UTF-8 stay")
            << QByteArray("[0]\naddress=/home/\xFF\xFEx\n") << QList<int>{0} << QString() << true;
        QTest::newRow("UTF-16") << QByteArray("\xFF\xFE") + QStringEncoder(QStringEncoder::Utf16LE)(
                                                                QString::fromUtf8("[0]\r\naddress=ž\r\n"))
                                << QList<int>{0} << QString::fromUtf8("ž") << true;
        // What the next save would drop makes the file not whole.
        QTest::newRow("keys under a damaged header")
            << QByteArray("[0]\naddress=a\n[1\naddress=b\n[2]\naddress=c\n") << QList<int>{0, 2} << "a"
            << false;
        QTest::newRow("a control character in a header")
            << QByteArray("[0]\naddress=a\n[1\x01]\naddress=b\n") << QList<int>{0} << "a" << false;
        QTest::newRow("text before the first header")
            << QByteArray("junk\n[0]\naddress=a\n") << QList<int>{0} << "a" << false;
        // "07" and "+8" do not read back as the numbers would be written, so both entries are
        // dropped and only 0 remains.
        QTest::newRow("numbers not as written")
            << QByteArray("[0]\naddress=a\n[07]\naddress=b\n[+8]\naddress=c\n") << QList<int>{0} << "a"
            << false;
        QTest::newRow("a companion of no entry")
            << QByteArray("[0]\naddress=a\n[DFI3]\nfilesize=5\n") << QList<int>{0} << "a" << false;
        QTest::newRow("a section that is none of the list's")
            << QByteArray("[0]\naddress=a\n[other]\naddress=b\n") << QList<int>{0} << "a" << false;
        // One stray byte after the UTF-16 text is half a code unit, so the file is not whole.
        QTest::newRow("UTF-16 cut off")
            << QByteArray("\xFF\xFE") +
                   QStringEncoder(QStringEncoder::Utf16LE)(QStringLiteral("[0]\r\naddress=a\r\n")) +
                   QByteArray("\x41")
            << QList<int>{0} << "a" << false;
    }
    void sameValuesAsTheMemoryIniFile() {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<int>, numbers);
        QFETCH(QString, firstAddress);
        QFETCH(bool, whole);
        const TListSections list(bytes, FKeys, FCompanions);
        const TMemIniFile ini(WriteFile(bytes));
        QList<int> read;
        for (qsizetype i = 0; i < list.Count(); ++i) {
            const int n = list.Number(i);
            read.append(n);
            // Parallel to keys: address and status are read in [n], filesize in [DFIn].
            const QStringList sections{QString::number(n), QString::number(n),
                                       QStringLiteral("DFI%1").arg(n)};
            const QStringList keys = FKeys + FCompanions.first().Keys;
            for (int k = 0; k < keys.size(); ++k) {
                // Absent keys map to nullopt, so "a name without a value" must give an empty
                // string, not an absent value.
                const std::optional<QString> expected =
                    ini.ValueExists(sections[k], keys[k])
                        ? std::optional(ini.ReadString(sections[k], keys[k], {}))
                        : std::nullopt;
                QCOMPARE(list.Value(i, k), expected);
            }
        }
        QCOMPARE(read, numbers);
        if (!firstAddress.isNull()) {
            // Entry 0 here is the lowest number found, not the first section in the file.
            QCOMPARE(list.Value(0, 0).value_or(QString()), firstAddress);
        }
        QCOMPARE(list.Whole(), whole);
    }

    // A path in no UTF-8 comes back as the same bytes.
    void strayBytesRoundTrip() {
        // Bytes 0xFF and 0xFE are not valid UTF-8.
        const QByteArray path = "/home/u/\xFF\xFE.bin";
        const TListSections list("[0]\naddress=" + path + "\n", FKeys);
        // Converting the read value back to local path bytes must restore exactly the bytes that
        // were written.
        QCOMPARE(s_LocalPathBytes(list.Value(0, 0).value_or(QString())), path);
    }
};

QTEST_MAIN(TestListSections)
#include "tst_ListSections.moc"
