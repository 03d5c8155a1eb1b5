#include "uShared.Colors.h"
#include "uShared.MessageString.h"

#include <QtTest>

// Colour texts as colour values, and the text carrier of worker messages.
class TestSharedColors : public QObject {
    Q_OBJECT

private slots:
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

    void messageStringTravelsInAVariant() {
        const QVariant parameter = TMessageString::ToLParam(QStringLiteral("Captcha: https://x.example/c"));
        const QVariant copied = parameter; // as a queued call copies it
        const std::optional<TMessageString> received = TMessageString::FromMessageLParam(copied);
        QVERIFY(received);
        QCOMPARE(received->fMessageString, QStringLiteral("Captcha: https://x.example/c"));
        QVERIFY(!TMessageString::FromMessageLParam(QVariant(QStringLiteral("plain text"))));
        QVERIFY(!TMessageString::FromMessageLParam(QVariant()));
    }
};

QTEST_GUILESS_MAIN(TestSharedColors)
#include "tst_SharedColors.moc"
