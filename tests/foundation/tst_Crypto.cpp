/*
 * Tests the text cipher, the MD5 and hash-to-hex helpers and the code-page conversions.
 * EncryptText returns Base64, and the cipher and MD5Hex both work on the text's bytes in the code
 * page taken from settings. For that reason the settings instance is made once for the case, and
 * cleanup resets the code page after every test. Fixed vectors check exact output, while round
 * trips and failure rows check unusual input.
 */
#include "TestSupport.h"
#include "uCodePage.h"
#include "uExceptions.h"
#include "uSettings.h"
#include "uShared.Crypto.h"

#include <QBuffer>
#include <QTest>

#include <botan/hash.h>

// The enciphered vectors below were made with a separate Twofish written from
// the published algorithm (checked against its official known answers,
// including the iterated 192-bit table), SHA-1 and CFB-8 by hand and the
// windows-1250 codec of Python: none of it shares code with Botan.
class TestCrypto : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TSettings::Instance(); }
    void cleanupTestCase() { TSettings::ReleaseInstance(); }
    // An empty setting gives the default conversion, which, like windows-1250, turns ř into the
    // byte 0xF8, as codePageSetting checks.
    void cleanup() { GetSettings()->SetAnsiCodePage(QString()); }

    void knownAnswers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("enciphered");
        QTest::newRow("ascii") << "password"
                               << "key"
                               << "fUGscXPzhro=";
        // One byte of text gives four Base64 characters holding one byte, so the output keeps the
        // text's length, as the eight-byte ascii row also shows.
        QTest::newRow("one byte") << "a"
                                  << "key"
                                  << "bA==";
        QTest::newRow("text and key with diacritics")
            << QStringLiteral("Příliš žluťoučký kůň úpěl ďábelské ódy") << QStringLiteral("klíč")
            << "0reyeM8V1m7Ddb9mqQ9VRnMJjkEmbgojhniYCWdhIRN1Th+rQMs=";
        QTest::newRow("longer than a block, empty key")
            << "The quick brown fox jumps over the lazy dog"
            << ""
            << "l6lgyt5PNWFc0ZhF176mlYrMbvpQUY0rD8jNLk1QdD7vkTkKA0yWNPRy8w==";
        // Empty text gives empty output, while roundTrip expects non-empty text to give non-empty
        // output.
        QTest::newRow("empty text") << ""
                                    << "key"
                                    << "";
    }
    void knownAnswers() {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, enciphered);
        QCOMPARE(EncryptText(text, key), enciphered);
        QCOMPARE(DecryptText(enciphered, key), text);
    }

    void roundTrip_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        // Collects each byte from 1 to 255 that the current code page decodes to a character other
        // than U+FFFD, so every defined character must survive the cycle. A zero is covered by the
        // next row.
        QTest::newRow("every code page byte") << [] {
            QString all;
            for (int b = 1; b < 256; ++b) {
                const QString c = s_AnsiToText(QByteArray(1, char(b)));
                if (c != QChar(0xFFFD)) {
                    all += c;
                }
            }
            return all;
        }() << "k";
        // QStringLiteral keeps the zero, so both the text and the key carry it through.
        QTest::newRow("embedded zero") << QStringLiteral("a\0b") << QStringLiteral("k\0ey");
        QTest::newRow("long") << QString(5000, QLatin1Char('x')) << "key";
    }
    void roundTrip() {
        QFETCH(QString, text);
        QFETCH(QString, key);
        const QString enciphered = EncryptText(text, key);
        QVERIFY(!enciphered.isEmpty());
        QCOMPARE(DecryptText(enciphered, key), text);
    }

    // Characters the code page lacks are stored as "?", like the platform's
    // default character.
    void roundTripOutsideCodePage() {
        // The emoji is a surrogate pair, yet it becomes a single '?', as the MD5 surrogate-pair
        // row also expects.
        QCOMPARE(DecryptText(EncryptText(QStringLiteral("a日😀b"), "k"), "k"), "a??b");
    }

    // Each malformed input decrypts to an empty string rather than raising.
    void decryptFailures_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("not Base64") << "fUGscX*zhro=";
        QTest::newRow("non-ASCII") << QStringLiteral("fUGscXPzhró=");
        // Ten characters, so the last group of four is incomplete.
        QTest::newRow("truncated group") << "fUGscXPzhr";
    }
    void decryptFailures() {
        QFETCH(QString, text);
        QCOMPARE(DecryptText(text, "key"), QString());
    }

    // A stored text broken over lines or padded with blanks reads the same.
    void decryptIgnoresBlanks_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("line breaks") << "l6lgyt5PNWFc0ZhF176mlYrMbvpQUY0r\r\nD8jNLk1QdD7vkTkKA0yWNPRy8w==\n";
        QTest::newRow("blanks and tabs")
            << " l6lgyt5PNWFc0ZhF176mlYrM\tbvpQUY0rD8jNLk1QdD7vkTkKA0yWNPRy8w== ";
        QTest::newRow("no-break space")
            << QStringLiteral("l6lgyt5PNWFc0ZhF176mlYrMbvpQUY0rD8jNLk1QdD7vkTkKA0yWNPRy8w==\u00A0");
    }
    void decryptIgnoresBlanks() {
        QFETCH(QString, text);
        QCOMPARE(DecryptText(text, QString()), "The quick brown fox jumps over the lazy dog");
    }

    // A wrong key is not detected and gives other text of the same eight characters.
    void decryptWithWrongKey() {
        QVERIFY(DecryptText("fUGscXPzhro=", "key2") != "password");
        QCOMPARE(DecryptText("fUGscXPzhro=", "key2").size(), 8);
    }

    void md5Hex_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << ""
                               << "d41d8cd98f00b204e9800998ecf8427e";
        QTest::newRow("rfc 1321") << "abc"
                                  << "900150983cd24fb0d6963f7d28e17f72";
        // The digest is taken over the code-page bytes, so it differs from a digest of the UTF-8
        // form.
        QTest::newRow("code page bytes, not utf-8")
            << QStringLiteral("Příliš žluťoučký kůň") << "ce11a458ec58da96d08601be7898b729";
        QTest::newRow("replacement bytes") << QStringLiteral("日本 €") << "ca3a4e5f030c0614d42e8db0785eb30e";
        QTest::newRow("surrogate pair is one character")
            << QStringLiteral("a😀b") << "0166d849f21a9d699d896ea2a79a375f";
    }
    void md5Hex() {
        QFETCH(QString, text);
        QFETCH(QString, digest);
        QCOMPARE(MD5Hex(text), digest);
    }

    // A null device gives an empty string. Otherwise the hash covers the bytes from the current
    // position to the end, so after seek(6) only world is hashed.
    void md5StreamFromCurrentPosition() {
        QCOMPARE(MD5StreamHex(nullptr), QString());
        QByteArray data("hello world");
        QBuffer buffer(&data);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QCOMPARE(MD5StreamHex(&buffer), "5eb63bbbe01eeed093cb22bb8f5acdc3");
        QVERIFY(buffer.seek(6));
        QCOMPARE(MD5StreamHex(&buffer), "7d793037a0760186574b0282f2f435e7");
    }

    // s_HashToHex raises for output over 1024 bits. 1024 bits is 128 bytes, or 256 hex digits.
    void hashTooBig() {
        const auto big = Botan::HashFunction::create_or_throw("SHAKE-128(1032)");
        try {
            s_HashToHex(*big);
            QFAIL("no exception");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), "hash size too big (SHAKE-128(1032), 1032 bits)");
        }
        const auto largest = Botan::HashFunction::create_or_throw("SHAKE-128(1024)");
        QCOMPARE(s_HashToHex(*largest).size(), 256);
    }

    // Setting the code page takes effect at once: windows-1252 lacks ř and gives ?. An unknown
    // name falls back to windows-1250, which s_AnsiCodePage then reports.
    void codePageSetting() {
        const QString text = QStringLiteral("ř");
        QCOMPARE(s_TextToAnsi(text), QByteArray("\xF8"));
        GetSettings()->SetAnsiCodePage("windows-1252");
        QCOMPARE(s_AnsiCodePage(), "windows-1252");
        QCOMPARE(s_TextToAnsi(text), QByteArray("?"));
        GetSettings()->SetAnsiCodePage("no-such-code-page");
        QCOMPARE(s_AnsiCodePage(), "windows-1250");
        QCOMPARE(s_TextToAnsi(text), QByteArray("\xF8"));
    }

    void undefinedBytesDecode() {
        // 0x81 has no character in windows-1250.
        QCOMPARE(s_AnsiToText(QByteArray("a\x81z")), QStringLiteral("a\uFFFDz"));
        QCOMPARE(s_AnsiToText(QByteArray("\x8A\x9A\x80")), QStringLiteral("Šš€"));
        // s_TextToCodePage raises for an unknown name instead of falling back as the setting does.
        QVERIFY_THROWS_EXCEPTION(Exception, s_TextToCodePage("x", "no-such-code-page"));
    }

private:
    TTestHome FHome;
};

QTEST_GUILESS_MAIN(TestCrypto)
#include "tst_Crypto.moc"
