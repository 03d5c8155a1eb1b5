// The account manager and the account editor as the user meets them,
// against the emulator: accounts added, edited, checked and removed with
// what "accounts.ini" holds after each, sign-ins that fail (a wrong
// password, a service that does not answer), the picture the avatar worker
// fetched, and the list commands' edge cases.
#include "DialogScript.h"
#include "ServerFilesTestSupport.h"
#include "TestOpener.h"
#include "WidgetTestSupport.h"
#include "fAccounts.h"
#include "fBoxInfo.h"
#include "fCreateAccount.h"
#include "uIniFile.h"
#include "uSettings.Params.h"
#include "uShared.Format.h"
#include "uShared.Icons.h"
#include "uShared.MessageString.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

namespace {

// Null when no push button carries that name; callers use the result directly.
QPushButton* Button(QWidget* aDialog, const char* aName) {
    return aDialog->findChild<QPushButton*>(QLatin1String(aName));
}
QTableWidget* List(QWidget* aManager) {
    return aManager->findChild<QTableWidget*>(QStringLiteral("lwAccounts"));
}
// An empty string for a cell without an item, so a comparison with an expected text fails rather
// than dereferencing null.
QString Cell(QWidget* aManager, int aRow, int aColumn) {
    const QTableWidgetItem* item = List(aManager)->item(aRow, aColumn);
    return item ? item->text() : QString();
}
// Reads the login column from top to bottom, which is the order the up and down commands change.
QStringList Logins(QWidget* aManager) {
    QStringList logins;
    for (int row = 0; row < List(aManager)->rowCount(); ++row) {
        logins.append(Cell(aManager, row, TfrmAccounts::colLogin));
    }
    return logins;
}
// -1 when nothing is selected, otherwise the row of the first selected index.
int SelectedRow(QWidget* aManager) {
    const QModelIndexList rows = List(aManager)->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}
QString BoxText(QWidget* aBox) {
    const QLabel* label = aBox->findChild<QLabel*>(QStringLiteral("lblMessage"));
    return label ? label->text() : QString();
}
// A null image when the label is missing, so a comparison with the default avatar fails.
QImage Picture(QWidget* aDialog, const char* aName) {
    const QLabel* label = aDialog->findChild<QLabel*>(QLatin1String(aName));
    return label ? label->pixmap().toImage() : QImage();
}

// Fills the editor's two fields as the user types them and confirms.
void TypeAccount(TfrmCreateAccount* aEditor, const QString& aLogin, const QString& aPassword) {
    // Each field is focused, cleared with Ctrl+A and Delete because the editor may come prefilled
    // (the edit case shows the stored login and password), then filled key by key so the editor's
    // own handling of typed input runs.
    for (const auto& [name, text] : {std::pair{"edtUsername", aLogin}, std::pair{"edtPassword", aPassword}}) {
        auto* edit = aEditor->findChild<QLineEdit*>(QLatin1String(name));
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    // OK is clicked only after both fields hold their text.
    TDialogScript::Click(Button(aEditor, "btnOk"));
}

} // namespace

// Each test opens the manager with TfrmAccounts::Show and gives a TDialogScript its steps: When
// runs against the next modal of that type, WhenTrue once its condition holds, and a pending count
// of zero after Show means every step ran. The emulated service runs for the whole case and is
// reset and reseeded before each test.
class TestAccountsDialog : public QObject {
    Q_OBJECT

    TSeededService FService;
    // The address the emulator returns for the uploaded picture, seeded as alice's avatar_url.
    QString FAvatarURL;
    // The fixture PNG's bytes, read once in initTestCase.
    QByteArray FPng;

    TEmulator& Emu() { return FService.Emu(); }

    static QString AccountsFile() {
        return GetSettings()->Folders()->UserAppDataFile(QStringLiteral("accounts.ini"));
    }
    // "login:password" per account of "accounts.ini", in order.
    static QStringList StoredAccounts() {
        TMemIniFile ini(AccountsFile());
        QStringList accounts;
        for (int n = 0;; ++n) {
            const QString section = QStringLiteral("account(%1)").arg(n);
            const QString login = ini.ReadString(section, QStringLiteral("username"), QString());
            if (login.isEmpty()) {
                break;
            }
            accounts.append(
                login + QLatin1Char(':') +
                TAccounts::DecodePassword(ini.ReadString(section, QStringLiteral("password"), QString()),
                                          QLatin1String(cAccountPasswordKeyDefault)));
        }
        return accounts;
    }
    // With no instance there is nothing to wait for; otherwise the session worker and the avatar
    // worker get up to 30 seconds each, so the store and its files are not changed under a running
    // worker.
    static void WaitForWorkers() {
        if (TAccounts* accounts = TAccounts::AccessInstance(0)) {
            QTRY_VERIFY_WITH_TIMEOUT(!accounts->UserTokenIdThreadRunning(), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(!accounts->AvatarThreadRunning(), 30000);
        }
    }
    // The store as "accounts.ini" holds these logins and passwords, signed in.
    static void StoreWith(const QList<std::pair<QString, QString>>& aAccounts) {
        WaitForWorkers();
        TAccounts::ReleaseInstance();
        QFile::remove(AccountsFile());
        QFile::remove(TAccounts::AvatarFilePath(QStringLiteral("alice")));
        if (!aAccounts.isEmpty()) {
            QVERIFY(SignInAccounts(aAccounts));
        }
        GetAccounts();
    }
    // The manager is open and the session pass it started has been handled.
    static bool PassHandled() {
        TfrmAccounts* manager = TfrmAccounts::OpenInstance();
        return manager && TDialogScript::ActiveModal() == manager &&
               !GetAccounts()->UserTokenIdThreadRunning() &&
               !manager->findChild<QLabel*>(QStringLiteral("lblChecking"))->isVisible();
    }
    // The credit the list shows for an account with a session.
    static QString CreditOf(qint64 aServiceCredit) { return s_FormatSizeDecimal(aServiceCredit * 1000); }

private slots:
    // The fixture path is fixed at build time through KAVRIN_SOURCE_DIR; the service starts with
    // an empty configuration and stays up for every test.
    void initTestCase() {
        QFile png(QStringLiteral(KAVRIN_SOURCE_DIR "/tests/service/fixtures/avatar.png"));
        QVERIFY(png.open(QIODevice::ReadOnly));
        FPng = png.readAll();
        QVERIFY(FService.Start(QJsonObject{}, {}));
    }
    // Workers are joined before the service stops.
    void cleanupTestCase() {
        WaitForWorkers();
        FService.Stop();
    }
    void init() {
        // Reset then seed: every test starts with the same three accounts on the service, alice
        // with credit 5000 and the uploaded picture, bob and carol without one, and with no
        // account stored locally.
        Emu().Control("POST", QStringLiteral("reset"));
        FAvatarURL = Emu().AddFile(QStringLiteral("face.png"), FPng);
        const QJsonArray accounts{
            QJsonObject{{"login", "alice"}, {"password", "a"}, {"credit", 5000}, {"avatar_url", FAvatarURL}},
            QJsonObject{{"login", "bob"}, {"password", "b"}, {"credit", 7}},
            QJsonObject{{"login", "carol"}, {"password", "c"}, {"credit", 9}}};
        Emu().Control("POST", QStringLiteral("seed"), QJsonObject{{"accounts", accounts}});
        StoreWith({});
    }
    void cleanup() {
        WaitForWorkers();
        // Events posted while closing the dialogs are delivered before the next test starts.
        QCoreApplication::sendPostedEvents();
    }

    // Add, edit, check and remove, with "accounts.ini" after each.
    void addEditCheckRemove() {
        // Add: blanks around the password are not kept.
        {
            TDialogScript script;
            script.When<TfrmAccounts>([](TfrmAccounts* manager) {
                QCOMPARE(List(manager)->rowCount(), 0);
                // With an empty store Edit stays disabled until a row exists.
                QVERIFY(!Button(manager, "btnEditAccount")->isEnabled());
                TDialogScript::Click(Button(manager, "btnCreateAccount"));
            });
            script.When<TfrmCreateAccount>([](TfrmCreateAccount* editor) {
                QCOMPARE(editor->findChild<QLineEdit*>(QStringLiteral("edtPassword"))->echoMode(),
                         QLineEdit::Password);
                // The OK text differs between adding and editing; this is the adding text.
                QCOMPARE(Button(editor, "btnOk")->text(), s_LangText(176));
                TypeAccount(editor, QStringLiteral("alice"), QStringLiteral("  a "));
            });
            // This step waits for the sign-in: it runs only once the credit cell shows alice's
            // 5000.
            script.WhenTrue(
                [] {
                    return TfrmAccounts::OpenInstance() &&
                           Cell(TfrmAccounts::OpenInstance(), 0, TfrmAccounts::colCredit) == CreditOf(5000);
                },
                [](QWidget* manager) {
                    QCOMPARE(Logins(manager), QStringList{"alice"});
                    QCOMPARE(Cell(manager, 0, TfrmAccounts::colPassword), QStringLiteral("*"));
                    QCOMPARE(SelectedRow(manager), 0);
                    TDialogScript::Click(Button(manager, "btnClose"));
                });
            TfrmAccounts::Show();
            QCOMPARE(script.Pending(), 0);
            // The file is written by the time Show returns; the blanks typed around "a" are gone.
            QCOMPARE(StoredAccounts(), QStringList{"alice:a"});
        }
        // Edit to a wrong password: the check after it names the account.
        {
            TDialogScript script;
            // Once the check the manager starts on opening has ended.
            script.WhenTrue([] { return PassHandled(); },
                            [](QWidget* manager) {
                                // The edit opens with the stored login and the trimmed password.
                                QCOMPARE(SelectedRow(manager), 0);
                                QCOMPARE(Cell(manager, 0, TfrmAccounts::colCredit), CreditOf(5000));
                                TDialogScript::Click(Button(manager, "btnEditAccount"));
                            });
            script.When<TfrmCreateAccount>([](TfrmCreateAccount* editor) {
                QCOMPARE(editor->findChild<QLineEdit*>(QStringLiteral("edtUsername"))->text(),
                         QStringLiteral("alice"));
                QCOMPARE(editor->findChild<QLineEdit*>(QStringLiteral("edtPassword"))->text(),
                         QStringLiteral("a"));
                QCOMPARE(Button(editor, "btnOk")->text(), s_LangText(130));
                TypeAccount(editor, QStringLiteral("alice"), QStringLiteral("wrong"));
            });
            QString message;
            // The failed check brings a box whose text is kept for the comparison after Show
            // returns.
            script.When<TfrmBoxInfo>([&](TfrmBoxInfo* box) {
                message = BoxText(box);
                TDialogScript::Click(Button(box, "btnOK"));
            });
            script.When<TfrmAccounts>([](TfrmAccounts* manager) {
                // After the failed sign-in the credit column shows " - ".
                QCOMPARE(Cell(manager, 0, TfrmAccounts::colCredit), QStringLiteral(" - "));
                QCOMPARE(Cell(manager, 0, TfrmAccounts::colPassword), QStringLiteral("*****"));
                TDialogScript::Click(Button(manager, "btnClose"));
            });
            TfrmAccounts::Show();
            QCOMPARE(script.Pending(), 0);
            // One line for each account without a session.
            QCOMPARE(message, s_BoxText(s_LangText(362), {QStringLiteral("alice")}) + QStringLiteral("<br>"));
            // The wrong password is still stored: a failed check does not reject the edit.
            QCOMPARE(StoredAccounts(), QStringList{"alice:wrong"});
        }
        // Opening the manager checks every account again; the right
        // password, then a refresh of the credit.
        {
            // The opening pass fails again with the stored wrong password, so its box comes first
            // and is dismissed before the edit.
            TDialogScript script;
            script.When<TfrmBoxInfo>([](TfrmBoxInfo* box) { TDialogScript::Click(Button(box, "btnOK")); });
            script.When<TfrmAccounts>(
                [](TfrmAccounts* manager) { TDialogScript::Click(Button(manager, "btnEditAccount")); });
            script.When<TfrmCreateAccount>([](TfrmCreateAccount* editor) {
                TypeAccount(editor, QStringLiteral("alice"), QStringLiteral("a"));
            });
            script.WhenTrue(
                [] {
                    return TfrmAccounts::OpenInstance() &&
                           Cell(TfrmAccounts::OpenInstance(), 0, TfrmAccounts::colCredit) == CreditOf(5000);
                },
                [](QWidget* manager) {
                    TDialogScript::Click(Button(manager, "btnRefreshCredit"));
                    // The notice shows while the pass runs and goes with its end.
                    QVERIFY(manager->findChild<QLabel*>(QStringLiteral("lblChecking"))->isVisible());
                });
            // Waits until the refresh pass has ended; the credit is still 5000 afterwards.
            script.WhenTrue(
                [] {
                    return TfrmAccounts::OpenInstance() && !GetAccounts()->UserTokenIdThreadRunning() &&
                           !TfrmAccounts::OpenInstance()
                                ->findChild<QLabel*>(QStringLiteral("lblChecking"))
                                ->isVisible();
                },
                [](QWidget* manager) {
                    QCOMPARE(Cell(manager, 0, TfrmAccounts::colCredit), CreditOf(5000));
                    TDialogScript::Click(Button(manager, "btnClose"));
                });
            TfrmAccounts::Show();
            QCOMPARE(script.Pending(), 0);
            QCOMPARE(StoredAccounts(), QStringList{"alice:a"});
        }
        // Remove, after the question.
        {
            TDialogScript script;
            script.When<TfrmAccounts>(
                [](TfrmAccounts* manager) { TDialogScript::Click(Button(manager, "btnRemoveAccount")); });
            QString question;
            script.When<TfrmBoxInfo>([&](TfrmBoxInfo* box) {
                question = BoxText(box);
                TDialogScript::Click(Button(box, "btnOK"));
            });
            script.When<TfrmAccounts>([](TfrmAccounts* manager) {
                QCOMPARE(List(manager)->rowCount(), 0);
                QVERIFY(!Button(manager, "btnRemoveAccount")->isEnabled());
                // With no account left the picture falls back to the default avatar.
                QCOMPARE(Picture(manager, "imgAccount"), s_DefaultAvatarImage().toImage());
                TDialogScript::Click(Button(manager, "btnClose"));
            });
            TfrmAccounts::Show();
            QCOMPARE(script.Pending(), 0);
            QCOMPARE(question, s_LangText(109));
            QCOMPARE(StoredAccounts(), QStringList());
            // The file still exists after the last account goes, only without sections.
            QVERIFY(QFile::exists(AccountsFile()));
        }
    }

    // A sign-in that fails, for a wrong password or a service that does not
    // answer: credit " - " and the message naming the account.
    void failedSignIn_data() {
        QTest::addColumn<bool>("unreachable");
        QTest::newRow("wrong password") << false;
        QTest::newRow("service does not answer") << true;
    }
    void failedSignIn() {
        QFETCH(bool, unreachable);
        if (unreachable) {
            // The hangup fault makes the session endpoint not answer; the password typed in that
            // row is the right one, so only the unanswered request makes the sign-in fail.
            Emu().SetFault(QStringLiteral("/v5/session"), {{"hangup", true}});
        }
        TDialogScript script;
        // The Insert key opens the editor just as the add button does.
        script.When<TfrmAccounts>([](TfrmAccounts* manager) { QTest::keyClick(manager, Qt::Key_Insert); });
        script.When<TfrmCreateAccount>([unreachable](TfrmCreateAccount* editor) {
            TypeAccount(editor, QStringLiteral("bob"),
                        unreachable ? QStringLiteral("b") : QStringLiteral("nope"));
        });
        QString message;
        script.When<TfrmBoxInfo>([&](TfrmBoxInfo* box) {
            message = BoxText(box);
            TDialogScript::Click(Button(box, "btnOK"));
        });
        script.When<TfrmAccounts>([](TfrmAccounts* manager) {
            QCOMPARE(Logins(manager), QStringList{"bob"});
            QCOMPARE(Cell(manager, 0, TfrmAccounts::colCredit), QStringLiteral(" - "));
            TDialogScript::Click(Button(manager, "btnClose"));
        });
        TfrmAccounts::Show();
        QCOMPARE(script.Pending(), 0);
        // Both causes give the same message naming the account.
        QCOMPARE(message, s_BoxText(s_LangText(362), {QStringLiteral("bob")}) + QStringLiteral("<br>"));
        // The account is stored even though its sign-in failed.
        QCOMPARE(StoredAccounts().size(), 1);
    }

    // The picture the avatar worker fetched replaces the default one.
    void pictureOfTheAccount() {
        TDialogScript script;
        script.When<TfrmAccounts>([](TfrmAccounts* manager) {
            QCOMPARE(Picture(manager, "imgAccount"), s_DefaultAvatarImage().toImage());
            TDialogScript::Click(Button(manager, "btnCreateAccount"));
        });
        script.When<TfrmCreateAccount>([](TfrmCreateAccount* editor) {
            // Before any sign-in the editor shows the default avatar.
            QCOMPARE(Picture(editor, "ImgAvatar"), s_DefaultAvatarImage().toImage());
            TypeAccount(editor, QStringLiteral("alice"), QStringLiteral("a"));
        });
        // Polls until the avatar worker has saved alice's file and the manager has replaced the
        // default picture.
        script.WhenTrue(
            [] {
                return TfrmAccounts::OpenInstance() &&
                       QFile::exists(TAccounts::AvatarFilePath(QStringLiteral("alice"))) &&
                       Picture(TfrmAccounts::OpenInstance(), "imgAccount") !=
                           s_DefaultAvatarImage().toImage();
            },
            [](QWidget* manager) {
                // The manager's picture equals the one loaded from the saved file.
                QCOMPARE(Picture(manager, "imgAccount"),
                         s_LoadAvatarPixmap(QStringLiteral("alice")).toImage());
                TDialogScript::Click(Button(manager, "btnClose"));
            });
        TfrmAccounts::Show();
        QCOMPARE(script.Pending(), 0);
    }

    // Without any account nothing is being checked: the manager says there
    // is none and how to add one, at once and still later; once one is
    // added and checked the notice goes, and it is back when the last one
    // is removed.
    void withoutAccountsTheNoticeSaysHowToAddOne() {
        const auto notice = [](QWidget* manager) {
            return manager->findChild<QLabel*>(QStringLiteral("lblChecking"));
        };
        // The notice is the "noaccountyet" text with s_LangText(114) filled in.
        const QString expected = s_BoxText(s_LangText(QStringLiteral("noaccountyet")), {s_LangText(114)});
        TDialogScript script;
        script.When<TfrmAccounts>([&](TfrmAccounts* manager) {
            QVERIFY(notice(manager)->isVisible());
            QCOMPARE(notice(manager)->text(), expected);
            // No check starts that would ever end and hide it.
            QTest::qWait(300);
            QVERIFY(!GetAccounts()->UserTokenIdThreadRunning());
            QCOMPARE(notice(manager)->text(), expected);
            TDialogScript::Click(Button(manager, "btnCreateAccount"));
        });
        script.When<TfrmCreateAccount>([](TfrmCreateAccount* editor) {
            TypeAccount(editor, QStringLiteral("bob"), QStringLiteral("b"));
        });
        script.WhenTrue([] { return PassHandled(); },
                        [&](QWidget* manager) {
                            QCOMPARE(Logins(manager), QStringList{"bob"});
                            QVERIFY(!notice(manager)->isVisible());
                            // Removing the only account, after the question, brings the notice
                            // back.
                            TDialogScript::Click(Button(manager, "btnRemoveAccount"));
                        });
        script.When<TfrmBoxInfo>([](TfrmBoxInfo* box) { TDialogScript::Click(Button(box, "btnOK")); });
        script.When<TfrmAccounts>([&](TfrmAccounts* manager) {
            QCOMPARE(List(manager)->rowCount(), 0);
            QVERIFY(notice(manager)->isVisible());
            QCOMPARE(notice(manager)->text(), expected);
            TDialogScript::Click(Button(manager, "btnClose"));
        });
        TfrmAccounts::Show();
        QCOMPARE(script.Pending(), 0);
    }

    // The list commands' edges: opening twice, moving past the ends,
    // removing the last row, an empty login name.
    void listCommands() {
        // Three accounts signed in and stored in this order before the manager opens.
        StoreWith({{"alice", "a"}, {"bob", "b"}, {"carol", "c"}});
        TDialogScript script;
        script.When<TfrmAccounts>([](TfrmAccounts* manager) {
            // A second request while it is open does nothing.
            TfrmAccounts::Show();
            QCOMPARE(TfrmAccounts::OpenInstance(), manager);
            QCOMPARE(Logins(manager), QStringList({"alice", "bob", "carol"}));
            QCOMPARE(SelectedRow(manager), 0);
            // Up on the first row changes nothing.
            TDialogScript::Click(Button(manager, "btnUp"));
            QCOMPARE(Logins(manager), QStringList({"alice", "bob", "carol"}));
            // Down swaps the selected row with the next one and the selection follows it to row 1.
            TDialogScript::Click(Button(manager, "btnDown"));
            QCOMPARE(Logins(manager), QStringList({"bob", "alice", "carol"}));
            QCOMPARE(SelectedRow(manager), 1);
            // The third row is selected with a mouse click at its centre, as a user would select
            // it.
            const QRect last = List(manager)->visualRect(List(manager)->model()->index(2, 0));
            QTest::mouseClick(List(manager)->viewport(), Qt::LeftButton, {}, last.center());
            // Down on the last row changes nothing.
            TDialogScript::Click(Button(manager, "btnDown"));
            QCOMPARE(Logins(manager), QStringList({"bob", "alice", "carol"}));
            QCOMPARE(SelectedRow(manager), 2);
            // Removing the last row selects the first.
            TDialogScript::Click(Button(manager, "btnRemoveAccount"));
        });
        script.When<TfrmBoxInfo>([](TfrmBoxInfo* box) { TDialogScript::Click(Button(box, "btnOK")); });
        script.When<TfrmAccounts>([](TfrmAccounts* manager) {
            QCOMPARE(Logins(manager), QStringList({"bob", "alice"}));
            QCOMPARE(SelectedRow(manager), 0);
            TDialogScript::Click(Button(manager, "btnCreateAccount"));
        });
        // A login name of blanks: told so, nothing added, the editor stays.
        script.When<TfrmCreateAccount>([](TfrmCreateAccount* editor) {
            // A login of blanks only.
            TypeAccount(editor, QStringLiteral("   "), QStringLiteral("x"));
        });
        QString message;
        script.When<TfrmBoxInfo>([&](TfrmBoxInfo* box) {
            message = BoxText(box);
            TDialogScript::Click(Button(box, "btnOK"));
        });
        // After the box is dismissed the editor is still open and is cancelled.
        script.When<TfrmCreateAccount>(
            [](TfrmCreateAccount* editor) { TDialogScript::Click(Button(editor, "btnCancel")); });
        script.When<TfrmAccounts>([](TfrmAccounts* manager) {
            QCOMPARE(Logins(manager), QStringList({"bob", "alice"}));
            TDialogScript::Click(Button(manager, "btnClose"));
        });
        TfrmAccounts::Show();
        QCOMPARE(script.Pending(), 0);
        QCOMPARE(message, s_LangText(92));
        // The file keeps the moved order, bob before alice, with carol gone; the blank login added
        // nothing.
        QCOMPARE(StoredAccounts(), QStringList({"bob:b", "alice:a"}));
    }

    // The credit page opens in the browser.
    void chargeCredit() {
        TFakeOpener opener;
        TDialogScript script;
        script.When<TfrmAccounts>([](TfrmAccounts* manager) {
            auto* link = manager->findChild<QLabel*>(QStringLiteral("lblChargeCredit"));
            // The link's signal is emitted directly with the link text "credit" in place of a
            // click.
            emit link->linkActivated(QStringLiteral("credit"));
            TDialogScript::Click(Button(manager, "btnClose"));
        });
        TfrmAccounts::Show();
        QCOMPARE(script.Pending(), 0);
        // Waits for exactly one open, then compares it with the program's charge-credit address as
        // QUrl values, not as text.
        QTRY_COMPARE(opener.Opened().size(), 1);
        QCOMPARE(QUrl(opener.Opened().constFirst()), QUrl(GetSettings()->ProgramParams()->ChargeCredit()));
    }
};

QTEST_MAIN(TestAccountsDialog)
#include "tst_AccountsDialog.moc"
