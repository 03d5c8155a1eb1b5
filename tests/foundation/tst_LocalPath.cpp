/*
 * Checks that s_LocalPathFromBytes and s_LocalPathBytes give back any path's bytes unchanged,
 * whether or not they are valid UTF-8, and that s_HasEscapedBytes agrees with whether a strict
 * UTF-8 decoder reports an error.
 */
#include "uShared.LocalPath.h"

#include <QStringDecoder>
#include <QTest>

class TestLocalPath : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void validTextIsPlainUtf8();
};

void TestLocalPath::roundTrip_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << QByteArray("/home/u/file.bin");
    // Valid multibyte text; each row below is malformed in the way its name gives.
    QTest::newRow("utf-8") << QByteArray(
        "/home/u/\xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd k\xc5\xaf\xc5\x88.zip");
    QTest::newRow("latin-1 byte") << QByteArray("/tmp/caf\xe9.txt");
    QTest::newRow("lone continuation") << QByteArray("/tmp/\x80\xbf");
    QTest::newRow("truncated sequence at end") << QByteArray("/tmp/a\xe2\x82");
    QTest::newRow("overlong slash") << QByteArray("/tmp/\xc0\xaf");
    QTest::newRow("encoded surrogate") << QByteArray("/tmp/\xed\xb2\x80");
    QTest::newRow("beyond unicode") << QByteArray("/tmp/\xf4\x90\x80\x80");
    QTest::newRow("astral then stray") << QByteArray("/tmp/\xf0\x9f\x98\x80\xff");
    // Every byte from 0x80 to 0xFF, none of them valid alone.
    QTest::newRow("all high bytes") << [] {
        QByteArray all;
        for (int b = 0x80; b <= 0xFF; ++b) {
            all += char(b);
        }
        return all;
    }();
}

void TestLocalPath::roundTrip() {
    QFETCH(QByteArray, bytes);
    const QString text = s_LocalPathFromBytes(bytes);
    QCOMPARE(s_LocalPathBytes(text), bytes);
    // Stateless, so hasError speaks for this input alone.
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = strict.decode(bytes);
    QCOMPARE(s_HasEscapedBytes(text), strict.hasError());
    if (!strict.hasError()) {
        // Valid bytes must give the same text as plain decoding.
        QCOMPARE(text, decoded);
    }
}

void TestLocalPath::validTextIsPlainUtf8() {
    // A real low surrogate of a pair is not an escaped byte.
    const QString emoji = QString::fromUtf8("/tmp/\xf0\x9f\x98\x80.txt");
    QVERIFY(!s_HasEscapedBytes(emoji));
    QCOMPARE(s_LocalPathBytes(emoji), emoji.toUtf8());
    QCOMPARE(s_LocalPathFromBytes(emoji.toUtf8()), emoji);
}

QTEST_GUILESS_MAIN(TestLocalPath)
#include "tst_LocalPath.moc"
