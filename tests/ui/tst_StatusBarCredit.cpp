// The credit the main window's status bar shows for the one account,
// against the emulator: a credit the service never told (a sign-in that gave
// a token but no account details, or one that failed) shows as unknown,
// never as no credit.
#include "ServerFilesTestSupport.h"
#include "fMain.h"
#include "uShared.Format.h"

#include <QLabel>
#include <QtTest>

namespace {

const QString cLogin = QStringLiteral("solo");
// A session token of the account that the emulator takes at once.
const QString cToken = QStringLiteral("ut-solo-seeded");
constexpr qint64 cSeededCredit = 5000000;

} // namespace

class TestStatusBarCredit : public QObject {
    Q_OBJECT

    TSeededService FService;
    std::unique_ptr<TMainForm> FForm;

    QString CreditPanel() const { return FForm->StatusPanels[4]->text(); }

private slots:
    void initTestCase() {
        const QJsonObject seed{{"accounts", QJsonArray{QJsonObject{{"login", cLogin},
                                                                   {"password", "s"},
                                                                   {"credit", cSeededCredit},
                                                                   {"tokens", QJsonArray{cToken}}}}}};
        // The account is added by each test, under its own sign-in answer.
        QVERIFY(FService.Start(seed, {}));
    }
    void cleanupTestCase() { FService.Stop(); }
    void init() {
        FService.Reset();
        GetSettings()->SetRunCounter(5);
        GetSettings()->SetAutoCheckUpdate(false);
    }
    void cleanup() {
        FForm.reset();
        AppClosing = false;
        GetAccounts()->p_DeleteAccount(cLogin);
    }

    void creditOfTheOneAccount_data() {
        QTest::addColumn<QJsonObject>("signIn"); // a fault of the sign-in; empty: none
        QTest::addColumn<bool>("known");
        QTest::newRow("sign-in without the account's overview")
            << QJsonObject{{"status", 201},
                           {"body", QJsonObject{{"token_id", cToken}, {"token_validity_interval", 3600}}}}
            << false;
        QTest::newRow("sign-in failed") << QJsonObject{{"status", 503}} << false;
        QTest::newRow("signed in with the overview") << QJsonObject() << true;
    }
    void creditOfTheOneAccount() {
        QFETCH(QJsonObject, signIn);
        QFETCH(bool, known);
        if (!signIn.isEmpty()) {
            signIn.insert(QStringLiteral("method"), QStringLiteral("PUT"));
            FService.Emu().SetFault(QStringLiteral("/v5/session"), signIn);
        }
        // As the accounts dialog adds one: the account signs in at once.
        QVERIFY(GetAccounts()->p_AddNewUser({cLogin, QStringLiteral("s")}));
        QTRY_VERIFY_WITH_TIMEOUT(!GetAccounts()->UserTokenIdThreadRunning(), 30000);

        FForm = std::make_unique<TMainForm>();
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        const QString shown = known ? s_FormatSizeDecimal(cSeededCredit * 1000) : QStringLiteral("-");
        const QString expected = QStringLiteral("   ") + s_LangText(146) + QStringLiteral(": ") + shown;
        QTRY_COMPARE_WITH_TIMEOUT(CreditPanel(), expected, 10000);
    }
};

QTEST_MAIN(TestStatusBarCredit)
#include "tst_StatusBarCredit.moc"
