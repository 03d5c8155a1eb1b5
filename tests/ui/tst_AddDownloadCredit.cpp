// The add-download dialog with one account whose credit the service has not
// told, against the emulator: the user who typed links is never told the
// account has no credit.  Only an account the service told has none is
// refused for it (tst_AddDownload).
#include "AddDownloadTestSupport.h"
#include "DialogScript.h"
#include "ServerFilesTestSupport.h"
#include "fAddDownload.h"
#include "fBoxInfo.h"
#include "uDownload.Hooks.h"
#include "uShared.Messages.h"

#include <QtTest>

using namespace AddDownloadTest;

namespace {

const QString cLogin = QStringLiteral("solo");
// A session token of the account that the emulator takes at once.
const QString cToken = QStringLiteral("ut-solo-seeded");

} // namespace

class TestAddDownloadCredit : public QObject {
    Q_OBJECT

    TSeededService FService;

    QString Link(const QString& aName) {
        return FService.Emu().BaseUrl() + QStringLiteral("/dl/g1000-1/%1/").arg(aName);
    }

private slots:
    void initTestCase() {
        const QJsonObject seed{{"accounts", QJsonArray{QJsonObject{{"login", cLogin},
                                                                   {"password", "s"},
                                                                   {"credit", 5000000},
                                                                   {"tokens", QJsonArray{cToken}}}}}};
        // The account is added by each test, under its own sign-in fault.
        QVERIFY(FService.Start(seed, {}));
        // As the main window does: the download list's messages in boxes.
        DownloadHooks().ShowMessage = [](const QString& aText) { s_ShowMessage(aText); };
    }
    void cleanupTestCase() {
        DownloadHooks() = TDownloadHooks();
        FService.Stop();
    }
    void init() { FService.Reset(); }
    void cleanup() {
        QVERIFY(ClearDownloadList());
        GetAccounts()->p_DeleteAccount(cLogin);
    }

    // The one account signs in, and its sign-in tells nothing of the credit:
    // it answers the session token without the account's overview, or it
    // fails (then the account has no session and the dialog cannot offer
    // it).  OK takes the typed links, or asks for an account; it never
    // says "no credit".
    void oneAccountWhoseCreditIsNotKnown_data() {
        QTest::addColumn<QJsonObject>("signIn");
        QTest::addColumn<int>("offered");
        QTest::addColumn<int>("message"); // the text of the box OK opens; 0: none opens
        QTest::newRow("sign-in without the account's overview")
            << QJsonObject{{"status", 201},
                           {"body", QJsonObject{{"token_id", cToken}, {"token_validity_interval", 3600}}}}
            << 1 << 0;
        QTest::newRow("sign-in failed") << QJsonObject{{"status", 503}} << 0 << 181;
        QTest::newRow("service not reached") << QJsonObject{{"hangup", true}} << 0 << 181;
    }
    void oneAccountWhoseCreditIsNotKnown() {
        QFETCH(QJsonObject, signIn);
        QFETCH(int, offered);
        QFETCH(int, message);
        signIn.insert(QStringLiteral("method"), QStringLiteral("PUT"));
        FService.Emu().SetFault(QStringLiteral("/v5/session"), signIn);
        // As the accounts dialog adds one: the account signs in at once.
        QVERIFY(GetAccounts()->p_AddNewUser({cLogin, QStringLiteral("s")}));
        QTRY_VERIFY_WITH_TIMEOUT(!GetAccounts()->UserTokenIdThreadRunning(), 30000);
        QCOMPARE(GetAccounts()->p_GetUserParams(cLogin, 0)->CreditState(), TCreditState::Unknown);

        const QStringList links{Link("first.zip"), Link("second.zip")};
        TDialogScript script;
        script.When<TfrmAddDownload>([&](TfrmAddDownload* dialog) {
            QCOMPARE(Accounts(dialog)->count(), offered);
            TypeLines(Memo(dialog), links);
            TDialogScript::Click(Button(dialog, "btnOk"));
        });
        QString shown;
        script.When<TfrmBoxInfo>([&](TfrmBoxInfo* box) {
            shown = BoxText(box);
            TDialogScript::Click(Button(box, "btnOK"));
        });
        script.When<TfrmAddDownload>(
            [](TfrmAddDownload* dialog) { TDialogScript::Click(Button(dialog, "btnCancel")); });
        ShowAddDownloadDialog(false, tWhenDownloadItemAddedAction::wdaNone);
        QVERIFY(!script.TimedOut());
        if (message == 0) {
            // No box: the dialog closed with the links taken.
            QCOMPARE(shown, QString());
            QCOMPARE(script.Pending(), 2);
            QCOMPARE(ListedURLs(), links);
            QCOMPARE(ListedAccounts(), QStringList({cLogin, cLogin}));
        } else {
            QCOMPARE(shown, s_LangText(message));
            QCOMPARE(script.Pending(), 0);
            QCOMPARE(ListedURLs(), QStringList());
        }
        QVERIFY(shown != s_LangText(137));
    }
};

QTEST_MAIN(TestAddDownloadCredit)
#include "tst_AddDownloadCredit.moc"
