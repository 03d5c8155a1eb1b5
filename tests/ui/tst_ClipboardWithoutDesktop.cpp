#include "WidgetTestSupport.h"
#include "uGlobals.h"
#include "uShared.Clipboard.h"

#include <QtTest>

// A program without a desktop session has no clipboard: the user gets an
// error box with a message, not a crash.
class TestClipboardWithoutDesktop : public QObject {
    Q_OBJECT

private slots:
    void raisesExpectedError() {
        TProgramWithTexts program;
        const QString message = GetLanguageManager()->GetTranslatedText2(QStringLiteral("clipboarderror"));
        QVERIFY(message != QLatin1String("<?>"));
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                if (attempt == 0) {
                    TuSharedClipboard::QDVSetCliboardAsText(QStringLiteral("x"));
                } else {
                    TuSharedClipboard::QDVGetCliboardAsText();
                }
                QFAIL("no error raised");
            } catch (const EQDVExpectedError& e) {
                QCOMPARE(e.Message(), message);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestClipboardWithoutDesktop)
#include "tst_ClipboardWithoutDesktop.moc"
