/*
 * Drives the new-folder and folder-properties dialogs through a TModalDriver. Its callback is
 * registered before the blocking Edit call and does the user's typing and clicking once the dialog
 * is up. Each case then checks the TCreateFolderProps record the dialog filled. Where a request is
 * expected, it hands that record to TuServerFilesManager and reads the emulator's journal for the
 * JSON body sent. One seeded service is started for the whole class and reset before each case, so
 * every journal holds only the current case's requests.
 */
#include "DialogTestSupport.h"
#include "HttpTestSupport.h"
#include "ServerFilesTestSupport.h"
#include "WidgetTestSupport.h"
#include "fCreateFolderProps.h"
#include "uGlobalQDVLog.h"
#include "uServerFiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// The new-folder and folder-properties dialogs as the user fills them, and
// the requests their records make against the emulator.
class TestNewFolderDialog : public QObject {
    Q_OBJECT

    TSeededService FService;
    // Used only to read the request journals of the seeded service.
    TEmulator& Emu() { return FService.Emu(); }

    // Account alice has folders Music (slug music) and Locked (slug locked, password "pw",
    // private). The properties case reads Locked's private visibility back as combo index 1.
    static QJsonObject Seed() {
        QJsonObject locked = SeedFolder("Locked", "locked");
        locked.insert("password", "pw");
        locked.insert("visibility", "private");
        const QJsonObject alice{{"login", "alice"},
                                {"password", "alice-pw"},
                                {"root_folder_slug", "aliceroot"},
                                {"folders", QJsonArray{SeedFolder("Music", "music"), locked}}};
        return QJsonObject{{"accounts", QJsonArray{alice}}};
    }
    // A journal entry keeps its body as JSON text. It is parsed back to an object so comparisons
    // ignore key order and spacing; a missing or non-object body becomes an empty object.
    static QJsonObject BodyOf(const QJsonValue& entry) {
        return QJsonDocument::fromJson(entry.toObject().value("body").toString().toUtf8()).object();
    }
    // Asks the service for alice's folder tree anew on each call, so it reflects the state after
    // the last Reset.
    std::shared_ptr<TServerFolder> Tree() { return TuServerFilesManager::GetAllFoldersForUser("alice"); }

private slots:
    void initTestCase() { QVERIFY(FService.Start(Seed(), {{"alice", "alice-pw"}})); }
    void cleanupTestCase() { FService.Stop(); }
    // Without this reset, a folder or request left by one case would show up in the next one's
    // journal.
    void init() { FService.Reset(); }

    // The user types the new folder's name, visibility and password; the
    // record makes the folder on the service.
    void newFolderRequest() {
        TModalDriver driver;
        QString caption;
        bool passwordMasked = false;
        bool changePasswordShown = true;
        // Caption, masking and the box's visibility are read first, while the dialog is still
        // open; OK closes it.
        driver.Then([&](QWidget* dialog) {
            caption = dialog->windowTitle();
            changePasswordShown = dialog->findChild<QCheckBox*>("chkChangePassword")->isVisible();
            auto* password = dialog->findChild<QLineEdit*>("edFolderPassword");
            passwordMasked = password->echoMode() == QLineEdit::Password;
            // Leading and trailing spaces are typed on purpose: the record must hold the trimmed
            // "Live recordings".
            Retype(dialog->findChild<QLineEdit*>("edFolderName"), "  Live recordings ");
            // Index 1 of the visibility combo is private, as the record check below shows.
            dialog->findChild<QComboBox*>("cmbVisibility")->setCurrentIndex(1);
            Retype(password, "secret");
            ClickChild(dialog, "btnOK");
        });
        TCreateFolderProps props;
        // A stale name in the record must be replaced by what the user typed.
        props.Folder_Name = "left over";
        QVERIFY(EditNewFolderProps("Music", props));
        QCOMPARE(driver.Unexpected(), 0);
        // The caption is language text 478 with the parent folder's name put in.
        QCOMPARE(caption, FormatLogPattern(s_LangText(478), {QStringLiteral("Music")}));
        QVERIFY(caption.contains("Music"));
        QVERIFY(!changePasswordShown);
        QVERIFY(passwordMasked);
        QCOMPARE(props.Folder_Name, QStringLiteral("Live recordings"));
        QCOMPARE(props.Folder_Visibility, ItemVisibilityEnum::private_);
        // Typing a password for a new folder sets the change flag without any box being ticked.
        QVERIFY(props.ChangeFolder_Password);

        const auto root = Tree();
        // The path is looked up among the root's children, so "/Music" is relative to alice's
        // root.
        const auto music = TuServerFilesManager::FindFolderWithMyFolderPath("/Music", &root->Folders());
        QVERIFY(music);
        const auto made = TuServerFilesManager::AddNewFolder("alice", music, props);
        QVERIFY(made);
        const QJsonArray posts = JournalOf(Emu(), "/v5/user/alice/folder");
        QCOMPARE(posts.size(), 1);
        // The body carries the parent's slug from the seed, the trimmed name, the password as
        // typed and the visibility as text.
        QCOMPARE(BodyOf(posts.first()), (QJsonObject{{"name", "Live recordings"},
                                                     {"parent_folder_slug", "music"},
                                                     {"password", "secret"},
                                                     {"visibility", "private"}}));
    }

    // OK without a name keeps the dialog open; the name typed then closes it.
    void emptyNameKeepsDialogOpen() {
        TModalDriver driver;
        bool stillOpen = false;
        driver.Then([&](QWidget* dialog) {
            // Spaces only count as an empty name, so OK must leave the dialog visible.
            Retype(dialog->findChild<QLineEdit*>("edFolderName"), "   ");
            ClickChild(dialog, "btnOK");
            stillOpen = dialog->isVisible();
            Retype(dialog->findChild<QLineEdit*>("edFolderName"), "Named");
            ClickChild(dialog, "btnOK");
        });
        TCreateFolderProps props;
        QVERIFY(EditNewFolderProps("Music", props));
        QVERIFY(stillOpen);
        QCOMPARE(props.Folder_Name, QStringLiteral("Named"));
        // No password was typed, so the flag stays false.
        QVERIFY(!props.ChangeFolder_Password);
    }

    // Cancel makes EditFolderProps return false and leaves the record as the caller filled it,
    // even though a name was typed.
    void cancelChangesNothing() {
        TModalDriver driver;
        driver.Then([](QWidget* dialog) {
            Retype(dialog->findChild<QLineEdit*>("edFolderName"), "Typed");
            ClickChild(dialog, "btnCancel");
        });
        TCreateFolderProps props;
        props.Folder_Name = "Locked";
        props.Folder_Visibility = ItemVisibilityEnum::private_;
        QVERIFY(!EditFolderProps("Locked", props));
        QCOMPARE(props.Folder_Name, QStringLiteral("Locked"));
    }

    // The password of an existing folder changes only when the user asks:
    // a typed password sets it, the ticked box with an empty field removes
    // it, neither sends nothing about it.
    void existingFolderPassword_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<QJsonObject>("body"); // empty: no request
        QTest::newRow("untouched") << QString() << false << QJsonObject{};
        QTest::newRow("typed") << "new-pw" << false << QJsonObject{{"password", "new-pw"}};
        // An empty field with the box ticked sends an explicit null. The untouched row, by
        // contrast, sends no request at all.
        QTest::newRow("ticked and empty removes it")
            << QString() << true << QJsonObject{{"password", QJsonValue::Null}};
        QTest::newRow("ticked and typed") << "other" << true << QJsonObject{{"password", "other"}};
    }
    void existingFolderPassword() {
        QFETCH(QString, password);
        QFETCH(bool, tick);
        QFETCH(QJsonObject, body);
        const auto root = Tree();
        const auto locked = TuServerFilesManager::FindFolderWithMyFolderPath("/Locked", &root->Folders());
        QVERIFY(locked);
        TCreateFolderProps props;
        // The record is filled from the server's folder, as a caller would fill it before opening
        // the dialog.
        props.Folder_Name = locked->name();
        props.Folder_Visibility = locked->visibility();
        TModalDriver driver;
        bool boxShown = false;
        QString name;
        int visibility = -1;
        driver.Then([&](QWidget* dialog) {
            auto* box = dialog->findChild<QCheckBox*>("chkChangePassword");
            // For an existing folder the box must be visible and start unchecked.
            boxShown = box->isVisible() && !box->isChecked();
            name = dialog->findChild<QLineEdit*>("edFolderName")->text();
            visibility = dialog->findChild<QComboBox*>("cmbVisibility")->currentIndex();
            // ClickChild toggles the box, so it is clicked only in the rows that tick it.
            if (tick) {
                ClickChild(dialog, "chkChangePassword");
            }
            if (!password.isEmpty()) {
                Retype(dialog->findChild<QLineEdit*>("edFolderPassword"), password);
            }
            ClickChild(dialog, "btnOK");
        });
        QVERIFY(EditFolderProps("Locked", props));
        QVERIFY(boxShown);
        QCOMPARE(name, QStringLiteral("Locked"));
        QCOMPARE(visibility, 1);
        // With name and visibility unchanged, only the password can differ. The journal therefore
        // holds either no request or one carrying just that field.
        TuServerFilesManager::UpdateFolderProps("alice", locked, props);
        const QJsonArray patches = JournalOf(Emu(), "/v5/user/alice/folder/locked");
        if (body.isEmpty()) {
            QCOMPARE(patches.size(), 0);
        } else {
            QCOMPARE(patches.size(), 1);
            QCOMPARE(BodyOf(patches.first()), body);
        }
    }
};

QTEST_MAIN(TestNewFolderDialog)
#include "tst_NewFolderDialog.moc"
