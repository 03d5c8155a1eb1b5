/*
 * Checks colour text parsing, the message-string carrier and message-box formatting by calling the
 * helpers directly with literal inputs. Each slot is independent and no state is shared between
 * them.
 */
#include "uShared.Colors.h"
#include "uShared.MessageString.h"

#include <QtTest>

// Colour texts as colour values, the text carrier of worker messages and
// the texts of message boxes.
class TestSharedUIHelpers : public QObject {
    Q_OBJECT

private slots:
    // Exactly six hex digits, with at most one leading '#', are accepted; anything else gives the
    // fallback. The digits are read as red, green, blue and stored with red in the low byte, so
    // #990F6B becomes 0x006B0F99.
    void htmlColorToColor_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("colour");
        const quint32 fallback = 0x00123456;
        QTest::newRow("#990F6B") << "#990F6B" << 0x006B0F99u;
        QTest::newRow("without #") << "990F6B" << 0x006B0F99u;
        QTest::newRow("lower case") << "#2e8109" << 0x0009812Eu;
        QTest::newRow("white") << "#FFFFFF" << 0x00FFFFFFu;
        QTest::newRow("black") << "000000" << 0u;
        QTest::newRow("five digits") << "#990F6" << fallback;
        QTest::newRow("short form") << "#FFF" << fallback;
        QTest::newRow("seven digits") << "990F6B0" << fallback;
        QTest::newRow("not hexadecimal") << "#99GF6B" << fallback;
        QTest::newRow("signed") << "+90F6B" << fallback;
        QTest::newRow("0x prefix") << "0x0F6B" << fallback;
        QTest::newRow("blanks") << " 90F6B" << fallback;
        QTest::newRow("empty") << "" << fallback;
        QTest::newRow("# alone") << "#" << fallback;
        QTest::newRow("two #") << "##990F6B" << fallback;
    }
    void htmlColorToColor() {
        QFETCH(QString, text);
        QFETCH(quint32, colour);
        QCOMPARE(s_HTMLColorToColor(text, 0x00123456), colour);
    }

    // The payload must survive a copy of the QVariant. A plain string or an empty variant is not
    // taken as a message string.
    void messageStringTravelsInAVariant() {
        const QVariant parameter = TMessageString::ToLParam(QStringLiteral("Captcha: https://x.example/c"));
        const QVariant copied = parameter; // as a queued call copies it
        const std::optional<TMessageString> received = TMessageString::FromMessageLParam(copied);
        QVERIFY(received);
        QCOMPARE(received->fMessageString, QStringLiteral("Captcha: https://x.example/c"));
        QVERIFY(!TMessageString::FromMessageLParam(QVariant(QStringLiteral("plain text"))));
        QVERIFY(!TMessageString::FromMessageLParam(QVariant()));
    }

    // Only substituted arguments are HTML-escaped, while the pattern's own markup stays. Double
    // quotes are escaped but single quotes are not. When an argument does not fit its placeholder
    // or there are too few arguments, the pattern is returned unformatted.
    void boxText_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("html");
        QTest::newRow("file name with markup")
            << "File <b>%s</b> exists." << QVariantList{QStringLiteral("<img src=x>&.txt")}
            << "File <b>&lt;img src=x&gt;&amp;.txt</b> exists.";
        QTest::newRow("quotes") << "%s" << QVariantList{QStringLiteral("a\"b'c")} << "a&quot;b'c";
        QTest::newRow("number stays a number")
            << "%d files of %s" << QVariantList{3, QStringLiteral("<x>")} << "3 files of &lt;x&gt;";
        QTest::newRow("pattern of the wrong kind") << "%d" << QVariantList{QStringLiteral("<x>")} << "%d";
        QTest::newRow("too few arguments") << "%s and %s" << QVariantList{QStringLiteral("a")} << "%s and %s";
    }
    void boxText() {
        QFETCH(QString, pattern);
        QFETCH(QVariantList, args);
        QFETCH(QString, html);
        QCOMPARE(s_BoxText(pattern, args), html);
    }
};

QTEST_GUILESS_MAIN(TestSharedUIHelpers)
#include "tst_SharedUIHelpers.moc"
