#include "JXV.LIB.ObjectList.h"
#include "uIniFile.h"
#include "uSettings.h"
#include "uShared.Format.h"

#include <QtTest>

class TestSharedFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formatSizeDecimal_data() {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("999") << qint64(999) << "999 B";
        QTest::newRow("1000") << qint64(1000) << "1 kB";
        QTest::newRow("1250 half to even") << qint64(1250) << "1.2 kB";
        QTest::newRow("1350 half to even") << qint64(1350) << "1.4 kB";
        QTest::newRow("1500000") << qint64(1500000) << "1.5 MB";
        QTest::newRow("2345678901") << qint64(2345678901) << "2.35 GB";
        QTest::newRow("tera") << qint64(1005000000000) << "1 TB";
        QTest::newRow("peta") << qint64(7250000000000000) << "7.25 PB";
        QTest::newRow("max") << std::numeric_limits<qint64>::max() << "9223.37 PB";
        QTest::newRow("negative") << qint64(-5) << "-5 B";
    }
    void formatSizeDecimal() {
        QFETCH(qint64, value);
        QFETCH(QString, text);
        QCOMPARE(s_FormatSizeDecimal(value), text);
    }
    // A credit not yet known never shows as a size of "-1 B".
    void formatCredit() {
        QCOMPARE(s_FormatCredit(-1), QStringLiteral("-"));
        QCOMPARE(s_FormatCredit(0), QStringLiteral("0 B"));
        QCOMPARE(s_FormatCredit(2345678901), QStringLiteral("2.35 GB"));
    }

    void formatSize_data() {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<int>("base");
        QTest::addColumn<QString>("text");
        QTest::newRow("1023 B") << qint64(1023) << 1024 << "1023 B";
        QTest::newRow("1536 KiB") << qint64(1536) << 1024 << "1.5 KiB";
        QTest::newRow("5.5 MB") << qint64(5500000) << 1000 << "5.5 MB";
        QTest::newRow("5.25 MB two decimals") << qint64(5250000) << 1000 << "5.25 MB";
        QTest::newRow("15.5 MB") << qint64(15500000) << 1000 << "15.5 MB";
        QTest::newRow("15.25 MB one decimal") << qint64(15250000) << 1000 << "15.2 MB";
        QTest::newRow("GiB") << qint64(3) * 1024 * 1024 * 1024 << 1024 << "3 GiB";
        QTest::newRow("GB tie to even") << qint64(12345000000) << 1000 << "12.34 GB";
        QTest::newRow("GB above the tie") << qint64(12345000001) << 1000 << "12.35 GB";
    }
    void formatSize() {
        QFETCH(qint64, value);
        QFETCH(int, base);
        QFETCH(QString, text);
        QCOMPARE(s_FormatSize(value, base), text);
    }

    void formatSizeRefusesTinyBase() {
        QVERIFY_THROWS_EXCEPTION(EArgumentOutOfRangeException, s_FormatSize(5, 0));
    }

    void formatPercent_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("12.34 to 1") << 12.34 << 1 << "12.3%";
        QTest::newRow("tie to even down") << 0.125 << 2 << "0.12%";
        QTest::newRow("tie to even up") << 0.375 << 2 << "0.38%";
        QTest::newRow("whole") << 100.0 << 1 << "100%";
        QTest::newRow("no decimals") << 2.5 << 0 << "2%";
        QTest::newRow("negative zero") << -0.01 << 1 << "0%";
    }
    void formatPercent() {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        QCOMPARE(s_FormatPercent(value, decimals), text);
    }

    void formatPercentIgnoresLocale() {
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::Czech));
        const QString text = s_FormatPercent(1.5, 1);
        QLocale::setDefault(saved);
        QCOMPARE(text, QStringLiteral("1.5%"));
    }

    void groupThousands_data() {
        QTest::addColumn<QString>("digits");
        QTest::addColumn<QString>("text");
        QTest::newRow("7 digits") << "1234567"
                                  << "1 234 567 ";
        QTest::newRow("2 digits") << "12"
                                  << "12 ";
        QTest::newRow("6 digits") << "123456"
                                  << "123 456 ";
        QTest::newRow("empty") << ""
                               << "";
    }
    void groupThousands() {
        QFETCH(QString, digits);
        QFETCH(QString, text);
        QCOMPARE(s_GroupThousands(digits), text);
    }

    void secondsToTimeStr_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("3725") << 3725 << "1:02:05";
        QTest::newRow("90000") << 90000 << "25:00:00";
        QTest::newRow("0") << 0 << "0:00:00";
        QTest::newRow("-5") << -5 << "0:00:00";
    }
    void secondsToTimeStr() {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(s_SecondsToTimeStr(seconds), text);
    }

    void combineDateTime() {
        const QDateTime a(QDate(2024, 3, 1), QTime(23, 59));
        const QDateTime b(QDate(1999, 1, 1), QTime(6, 7, 8, 9));
        QCOMPARE(s_CombineDateTime(a, b), QDateTime(QDate(2024, 3, 1), QTime(6, 7, 8, 9)));
    }

    void inRange() {
        QVERIFY(s_InRange(1, 1, 3));
        QVERIFY(s_InRange(3, 1, 3));
        QVERIFY(!s_InRange(4, 1, 3));
        QVERIFY(!s_InRange(2, 3, 1));
    }

    void tryStrToInt64_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("value");
        QTest::newRow("plain") << "42" << true << qint64(42);
        QTest::newRow("blanks") << "  -7 " << true << qint64(-7);
        QTest::newRow("max") << "9223372036854775807" << true << std::numeric_limits<qint64>::max();
        QTest::newRow("overflow") << "9223372036854775808" << false << qint64(0);
        QTest::newRow("trailing letter") << "12a" << false << qint64(0);
        QTest::newRow("inner blank") << "1 2" << false << qint64(0);
        QTest::newRow("empty") << "" << false << qint64(0);
        QTest::newRow("arabic digit") << QString::fromUtf8("\u0661") << false << qint64(0);
    }
    void tryStrToInt64() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(qint64, value);
        qint64 result = 0;
        QCOMPARE(s_TryStrToInt64(text, result), ok);
        QCOMPARE(result, value);
    }

    void readIniInt64() {
        TMemIniFile ini(QString{});
        ini.SetText("[DFI]\nsize0=5000000000\nsize1=abc\n");
        QCOMPARE(s_ReadIniInt64(ini, "DFI", "size0", 1), qint64(5000000000));
        QCOMPARE(s_ReadIniInt64(ini, "DFI", "size1", 1), qint64(1));
        QCOMPARE(s_ReadIniInt64(ini, "DFI", "missing", -3), qint64(-3));
    }

    void texts() {
        QCOMPARE(s_IfThen(true, "a", "b"), QStringLiteral("a"));
        QCOMPARE(s_IfThen(false, "a", "b"), QStringLiteral("b"));
        QCOMPARE(s_ReverseString("/v5/me"), QStringLiteral("em/5v/"));
        QCOMPARE(s_ReverseString("x"), QStringLiteral("x"));
        QCOMPARE(s_ComposeKey("slug", 7), QStringLiteral("slug:7"));
        QCOMPARE(s_ReplaceInvalidFileNameChars("a\\b/c:d*e?f\"g<h>i|j"),
                 QStringLiteral("a b c d e f g h i j"));
        QCOMPARE(s_EnumName(tHTTPClientImplementation::httpWinOS, ""), QStringLiteral("httpWinOS"));
        QCOMPARE(s_EnumName(tHTTPClientImplementation::httpIndy, "http"), QStringLiteral("Indy"));
    }

    void quoting_data() {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("simple") << "a b"
                                << "\"a b\"";
        QTest::newRow("inner quotes") << "say \"hi\""
                                      << "\"say \"\"hi\"\"\"";
        QTest::newRow("empty") << ""
                               << "\"\"";
    }
    void quoting() {
        QFETCH(QString, plain);
        QFETCH(QString, quoted);
        QCOMPARE(s_QuoteStr(plain), quoted);
        // Dequoting removes the outer pair only: inner doubled quotes stay doubled.
        QString inner = plain;
        QCOMPARE(s_DequoteStr(quoted), inner.replace("\"", "\"\""));
    }

    void dequoteLeavesOthers() {
        QCOMPARE(s_DequoteStr("\""), QStringLiteral("\""));
        QCOMPARE(s_DequoteStr("\"a"), QStringLiteral("\"a"));
        QCOMPARE(s_DequoteStr("a\""), QStringLiteral("a\""));
    }

    void countOccurrences_data() {
        QTest::addColumn<QString>("part");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ignoreCase");
        QTest::addColumn<int>("count");
        QTest::newRow("case sensitive") << "<li>"
                                        << "<li>a<LI>b<li>" << false << 2;
        QTest::newRow("ignore case") << "<li>"
                                     << "<li>a<LI>b<li>" << true << 3;
        QTest::newRow("non-overlapping") << "aa"
                                         << "aaaa" << false << 2;
        QTest::newRow("empty part") << ""
                                    << "abc" << false << 0;
        QTest::newRow("empty text") << "a"
                                    << "" << false << 0;
    }
    void countOccurrences() {
        QFETCH(QString, part);
        QFETCH(QString, text);
        QFETCH(bool, ignoreCase);
        QFETCH(int, count);
        QCOMPARE(s_CountOccurrences(part, text, ignoreCase), count);
    }

    void newGUIDString() {
        const QString bare = s_NewGUIDString(true);
        QCOMPARE(bare.length(), 36);
        QCOMPARE(bare, bare.toLower());
        const QString braced = s_NewGUIDString(false);
        QVERIFY(braced.startsWith('{') && braced.endsWith('}'));
        QVERIFY(bare != s_NewGUIDString(true));
    }

    void splitBySet_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("dropEmpty");
        QTest::addColumn<bool>("quoteAware");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("keep empty") << "a,,b" << false << false << QStringList{"a", "", "b"};
        QTest::newRow("drop empty") << "a,,b" << true << false << QStringList{"a", "b"};
        QTest::newRow("quote aware") << "x,\"y,z\"" << false << true << QStringList{"x", "\"y,z\""};
        QTest::newRow("quotes ignored") << "x,\"y,z\"" << false << false << QStringList{"x", "\"y", "z\""};
        QTest::newRow("two separators") << "a;b,c" << false << false << QStringList{"a", "b", "c"};
        QTest::newRow("empty text") << "" << false << false << QStringList{""};
        QTest::newRow("empty text dropped") << "" << true << false << QStringList{};
    }
    void splitBySet() {
        QFETCH(QString, text);
        QFETCH(bool, dropEmpty);
        QFETCH(bool, quoteAware);
        QFETCH(QStringList, parts);
        QStringList list{"stale"};
        QCOMPARE(s_SplitBySet(text, ",;", list, dropEmpty, quoteAware), parts.size());
        QCOMPARE(list, parts);
    }

    void prependStrings() {
        int object = 0;
        TStringList list;
        list.AddStrings(QStringList{"old1", "old2"});
        TStringList source;
        source.AddObject("new1", &object);
        source.Add("new2");
        s_PrependStrings(list, source);
        QCOMPARE(list.ToStringList(), (QStringList{"new1", "new2", "old1", "old2"}));
        QCOMPARE(list.Objects(0), static_cast<void*>(&object));
        QCOMPARE(list.Objects(1), nullptr);
    }

    void documentName_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("czech") << QString::fromUtf8("Příliš žluťoučký kůň.txt")
                               << QByteArray("prilis-zlutoucky-kun-txt");
        QTest::newRow("hyphens") << "--Ab--" << QByteArray("ab-");
        QTest::newRow("polish") << QString::fromUtf8("Łódź.mp3") << QByteArray("lodz-mp3");
        QTest::newRow("no letters") << QString::fromUtf8("日本") << QByteArray("");
        QTest::newRow("ligature") << QString::fromUtf8("ﬁle 2") << QByteArray("file-2");
    }
    void documentName() {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, document);
        QCOMPARE(TuSharedUtility::FileNameToKavrinDocumentName(fileName), document);
    }

    void sanitizeFileName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << "report.pdf"
                               << "report.pdf";
        QTest::newRow("separators") << "../../etc/passwd"
                                    << ".. .. etc passwd";
        QTest::newRow("dot") << "."
                             << "_";
        QTest::newRow("dot dot") << ".."
                                 << "_";
        QTest::newRow("slashes only") << "//"
                                      << "_";
        QTest::newRow("empty") << ""
                               << "_";
        QTest::newRow("controls") << QString("a\nb\tc\x7f") + QChar(0x85) + "d"
                                  << "a b c  d";
        QTest::newRow("right-to-left override") << QString::fromUtf8("f\u202Etxt.exe") << "f txt.exe";
        QTest::newRow("bidirectional marks, embeddings and isolates")
            << QString::fromUtf8("a\u200E\u200Fb\u202A\u202B\u202C\u202Dc\u2066\u2067\u2068\u2069d")
            << "a  b    c    d";
        QTest::newRow("format character beyond the basic plane")
            << QString::fromUtf8("a\U000E0001b") << "a b";
        QTest::newRow("joiners kept")
            << QString::fromUtf8("\u0645\u06CC\u200C\u062E\U0001F469\u200D\U0001F4BB")
            << QString::fromUtf8("\u0645\u06CC\u200C\u062E\U0001F469\u200D\U0001F4BB");
        QTest::newRow("windows characters") << "a:b?.txt"
                                            << "a b .txt";
        QTest::newRow("blanks at the ends") << "  name  "
                                            << "name";
    }
    void sanitizeFileName() {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(s_SanitizeFileName(name), safe);
    }

    void sanitizeFileNameBoundsLength() {
        const QString longName = QString(300, QChar(0x0159)) + ".txt"; // ř: two bytes each
        const QString safe = s_SanitizeFileName(longName);
        QVERIFY(safe.toUtf8().size() <= 255);
        QVERIFY(safe.endsWith(".txt"));
        QCOMPARE(safe.toUtf8().size(), 254); // 125 two-byte letters and ".txt"

        QString emoji;
        for (int i = 0; i < 100; ++i) {
            emoji += QString::fromUtf8("😀"); // four bytes, two UTF-16 units
        }
        const QString cut = s_SanitizeFileName(emoji);
        QVERIFY(cut.toUtf8().size() <= 255);
        QVERIFY(!cut.back().isHighSurrogate());
        QCOMPARE(QString::fromUtf8(cut.toUtf8()), cut);
    }

    void pathInsideFolder() {
        QTemporaryDir dir;
        const QString base = dir.path() + "/target";
        QVERIFY(QDir().mkpath(base + "/sub"));
        QVERIFY(QDir().mkpath(dir.path() + "/outside"));
        QVERIFY(QFile::link(dir.path() + "/outside", base + "/escape"));
        QVERIFY(QFile::link(dir.path() + "/outside/new.txt", base + "/dangling"));

        QVERIFY(s_IsPathInsideFolder(base, base + "/file.txt"));
        QVERIFY(s_IsPathInsideFolder(base, base + "/sub/file.txt"));
        QVERIFY(!s_IsPathInsideFolder(base, base));
        QVERIFY(!s_IsPathInsideFolder(base, base + "/../file.txt"));
        QVERIFY(!s_IsPathInsideFolder(base, base + "-other/file.txt"));
        QVERIFY(!s_IsPathInsideFolder(base, base + "/escape/file.txt"));
        QVERIFY(!s_IsPathInsideFolder(base, base + "/dangling"));

        QCOMPARE(s_SafeFilePath(base, "../x"), base + "/.. x");
        QVERIFY_THROWS_EXCEPTION(EFileError, s_SafeFilePath(base, "dangling"));
    }
};

QTEST_GUILESS_MAIN(TestSharedFormat)
#include "tst_SharedFormat.moc"
