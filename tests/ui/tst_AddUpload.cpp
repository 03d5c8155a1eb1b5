/*
 * Drives the add-upload dialog as a user would, against a seeded test service. Each test queues
 * TModalDriver steps for the dialog and for the file pickers it opens, then calls
 * TfrmAddUpload::Show() and checks three things: what was listed, the texts caught by the
 * ShowMessage hook, and the uploads that OK put into the global upload list. initTestCase builds
 * one local tree for all tests: nested files, a name with a line break, links leading in and out,
 * and files on either side of a 1 MB limit. init resets the service, the upload and group lists,
 * the view model, the hooks, the limit and the saved uploads file, so no test sees another's
 * state.
 */
#include "DialogTestSupport.h"
#include "ServerFilesTestSupport.h"
#include "WidgetTestSupport.h"
#include "fAddUpload.h"
#include "frSelServerFolder.h"
#include "uGlobalQDVLog.h"
#include "uIniFile.h"
#include "uShared.Format.h"
#include "uUpload.Batch.h"
#include "uUpload.Hooks.h"
#include "uUpload.Views.h"
#include "uUpload.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>

namespace {

// The file is created or truncated and only its length set, so a megabyte-sized file costs no
// writing. A failed QVERIFY here returns from this helper only; the test is marked failed.
void WriteFile(const QString& path, qint64 size) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Sparse: the size is what counts, not the bytes.
    QVERIFY(file.resize(size));
}

// The file picker: the files of one folder chosen.
TModalDriver::TAction ChooseFile(const QString& path) {
    // Finds the picker's name field by its child name and puts a full path into it. Accepting then
    // picks exactly that one file, whatever directory the picker shows.
    return [path](QWidget* dialog) {
        auto* picker = qobject_cast<QFileDialog*>(dialog);
        QVERIFY(picker);
        // Typed into the name field, as a user who knows the path does.
        auto* name = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(path);
        static_cast<QDialog*>(picker)->accept();
    };
}

// Fails unless the picker carries language text 223 as its title. It then accepts with the
// directory set to folder, which the dialog takes as the folder to add.
TModalDriver::TAction ChooseFolder(const QString& folder) {
    return [folder](QWidget* dialog) {
        auto* picker = qobject_cast<QFileDialog*>(dialog);
        QVERIFY(picker);
        QCOMPARE(picker->windowTitle(), s_LangText(223));
        picker->setDirectory(folder);
        static_cast<QDialog*>(picker)->accept();
    };
}

// The texts of the FilesList rows in display order, which the tests compare as full local paths.
QStringList ListedPaths(QWidget* dialog) {
    auto* list = dialog->findChild<QListWidget*>("FilesList");
    QStringList paths;
    for (int i = 0; i < list->count(); ++i) {
        paths.append(list->item(i)->text());
    }
    return paths;
}

} // namespace

// The add-upload dialog driven as the user does: files and folders
// collected, the size limit, the target chosen, and the uploads that OK
// puts into the upload list.
class TestAddUpload : public QObject {
    Q_OBJECT

    TSeededService FService;
    // Filled by the ShowMessage hook installed in init, so a refusal can be asserted without a
    // message box appearing.
    QStringList FMessages;

    // Two accounts: alice, with one server folder "Music", and bob, with none. alice is the one
    // the dialog selects first, as folderWithNestedFiles checks.
    static QJsonObject Seed() {
        const QJsonObject alice{{"login", "alice"},
                                {"password", "alice-pw"},
                                {"root_folder_slug", "aliceroot"},
                                {"folders", QJsonArray{SeedFolder("Music", "music")}}};
        const QJsonObject bob{{"login", "bob"}, {"password", "bob-pw"}, {"root_folder_slug", "bobroot"}};
        return QJsonObject{{"accounts", QJsonArray{alice, bob}}};
    }

    // All local test files live under the service's home, in "local", created once in
    // initTestCase.
    QString Local(const QString& name) const { return FService.HomePath() + "/local/" + name; }
    static QList<TUploadPtr> Uploads() { return GetUploadList().Items(); }
    // File paths of the uploads in list order, so they compare directly against the dialog's
    // listing order.
    static QStringList UploadPaths() {
        QStringList paths;
        for (const TUploadPtr& upload : Uploads()) {
            paths.append(upload->upFileInfo.ufiFilePath.Get());
        }
        return paths;
    }
    // The width the dialog saved in the setup INI, or -1 when it saved none.
    static int SavedWidth() {
        TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, false);
        return ini->ReadInteger("frmaddupload2", "width", -1);
    }

private slots:
    void initTestCase() {
        QVERIFY(FService.Start(Seed(), {{"alice", "alice-pw"}, {"bob", "bob-pw"}}));
        QVERIFY(QDir().mkpath(Local("tree/sub/deeper")));
        QVERIFY(QDir().mkpath(Local("outside")));
        WriteFile(Local("tree/a.txt"), 10);
        WriteFile(Local("tree/sub/b.txt"), 20);
        WriteFile(Local("tree/sub/deeper/c.txt"), 30);
        // A name containing a line break, which the dialog must refuse with a message instead of
        // listing it.
        WriteFile(Local("tree/bad\nname.txt"), 5);
        WriteFile(Local("outside/secret.txt"), 40);
        // Links out of the chosen folder: to a folder and to a file.
        QVERIFY(QFile::link(Local("outside"), Local("tree/sub/escape")));
        QVERIFY(QFile::link(Local("outside/secret.txt"), Local("tree/sneaky.txt")));
        // A link that stays inside is an ordinary file of the folder.
        QVERIFY(QFile::link(Local("tree/a.txt"), Local("tree/sub/alias.txt")));
        // A link to the tree itself, used to show that a folder chosen through a link is expanded
        // under the link's path.
        QVERIFY(QFile::link(Local("tree"), Local("treelink")));
        QVERIFY(QDir().mkpath(Local("limit")));
        // 1,000,000 and 1,000,001 bytes straddle a 1 MB limit, which sizeLimit shows is counted in
        // decimal megabytes.
        WriteFile(Local("limit/exact.bin"), 1000000);
        WriteFile(Local("limit/over.bin"), 1000001);
    }
    void cleanupTestCase() { FService.Stop(); }
    // Hooks are reset before ShowMessage is installed again, so the capture is not wiped. The
    // limit is set far above every test file so no warning appears unless a test lowers it.
    // uploads.dat is removed so its later presence or absence reflects this test alone.
    void init() {
        FService.Reset();
        GetUploadList().Clear();
        GetUploadGroupList().clear();
        TuUploadViews::Model()->Clear();
        UploadHooks() = TUploadHooks();
        FMessages.clear();
        UploadHooks().ShowMessage = [this](const QString& text) { FMessages.append(text); };
        GetSettings()->SetUploadLimitMB(39999);
        QFile::remove(GetSettings()->Folders()->UserAppDataFile("uploads.dat"));
    }

    // A folder with subfolders: its own files only (links out of it are
    // not followed), a name with a line break refused with a message; OK
    // makes one upload per file with the chosen target.
    void folderWithNestedFiles() {
        TModalDriver driver;
        QStringList listed;
        driver.Then([&](QWidget* dialog) {
            QCOMPARE(dialog->findChild<QComboBox*>("cmbUsers")->currentText(), QStringLiteral("alice"));
            // Subfolders are off by default (see folderWithoutSubfolders), so this click turns
            // them on. Buttons that open a modal picker are pressed with ClickLater, so the picker
            // is handled by the next driver step.
            ClickChild(dialog, "checkSubfolders");
            ClickLater(dialog, "btnAddFolder");
        });
        driver.Then(ChooseFolder(Local("tree")));
        driver.Then([&](QWidget* dialog) {
            listed = ListedPaths(dialog);
            QVERIFY(dialog->findChild<QLabel*>("lblLargeFile")->isHidden());
            auto* frame = dialog->findChild<TSelectServerFolderFrame*>();
            // The target is chosen by its server path. Visibility index 2 is expected back as
            // visformeonly, and the adult-content box as uoptPornByUploader.
            QVERIFY(frame->SetCurrSelectedPath("/Music"));
            dialog->findChild<QComboBox*>("cmbVisibility")->setCurrentIndex(2);
            ClickChild(dialog, "cbAdultContent");
            ClickChild(dialog, "btnOk");
        });
        TfrmAddUpload::Show();
        QCOMPARE(driver.Unexpected(), 0);
        QCOMPARE(driver.Pending(), 0);
        // alias.txt is listed because its link stays inside the tree. escape and sneaky.txt lead
        // outside and are absent, and the line-break name is refused.
        const QStringList expected{Local("tree/a.txt"), Local("tree/sub/alias.txt"), Local("tree/sub/b.txt"),
                                   Local("tree/sub/deeper/c.txt")};
        QCOMPARE(listed, expected);
        QCOMPARE(FMessages.size(), 1);
        // The message shows the refused name with its line break turned into a space.
        QVERIFY(FMessages.first().contains("bad name.txt"));
        QCOMPARE(UploadPaths(), expected);
        for (const TUploadPtr& upload : Uploads()) {
            const TUploadOptionsRecord options = upload->upOptions();
            QCOMPARE(options.uoptTargetAccount, QStringLiteral("alice"));
            QCOMPARE(options.uoptTargetFolder, QStringLiteral("/Music"));
            QCOMPARE(options.GetPrivacy(), VirtualItemVisibilityEnum::visformeonly);
            QVERIFY(options.uoptPornByUploader);
            QCOMPARE(upload->fvStatus.load(), TUploadStatus::usNew);
            QVERIFY(!upload->fvUploadRunning.load());
            QCOMPARE(upload->upFileInfo.ufiDateAdded.Get(), QDate::currentDate());
        }
        // 10 is the size WriteFile gave tree/a.txt.
        QCOMPARE(Uploads().first()->upFileInfo.ufiFileSize.load(), 10);
        QCOMPARE(TuUploadViews::Model()->rowCount(), 4);
        // QTRY because the upload list file is written after the dialog returns.
        QTRY_VERIFY(QFile::exists(GetSettings()->Folders()->UserAppDataFile("uploads.dat")));
        QCOMPARE(GetAccounts()->p_GetUserParams("alice", 0)->HistorySelectedServerFolders().value(0),
                 QStringLiteral("/Music"));
    }

    // Without subfolders only the folder's own files come.
    void folderWithoutSubfolders() {
        TModalDriver driver;
        QStringList listed;
        driver.Then([](QWidget* dialog) { ClickLater(dialog, "btnAddFolder"); });
        driver.Then(ChooseFolder(Local("tree")));
        driver.Then([&](QWidget* dialog) {
            listed = ListedPaths(dialog);
            ClickChild(dialog, "btnCancel");
        });
        TfrmAddUpload::Show();
        QCOMPARE(driver.Unexpected(), 0);
        // Without subfolders only the tree's own files count. sneaky.txt leads outside and the
        // line-break name is refused, so a.txt alone remains.
        QCOMPARE(listed, QStringList{Local("tree/a.txt")});
        QVERIFY(Uploads().isEmpty());
    }

    // A file of exactly the limit is accepted; a byte more is listed with
    // the warning and not uploaded.
    void sizeLimit() {
        // A 1 MB limit, which the dialog shows as "1" in lblSize.
        GetSettings()->SetUploadLimitMB(1);
        TModalDriver driver;
        QString limitShown;
        bool warned = false;
        driver.Then([&](QWidget* dialog) {
            limitShown = dialog->findChild<QLabel*>("lblSize")->text();
            ClickLater(dialog, "btnAddFiles");
        });
        driver.Then(ChooseFile(Local("limit/exact.bin")));
        driver.Then([&](QWidget* dialog) {
            QVERIFY(dialog->findChild<QLabel*>("lblLargeFile")->isHidden());
            ClickLater(dialog, "btnAddFiles");
        });
        driver.Then(ChooseFile(Local("limit/over.bin")));
        driver.Then([&](QWidget* dialog) {
            warned = !dialog->findChild<QLabel*>("lblLargeFile")->isHidden();
            // Each entry is the path prefixed with "1" when within the limit and "0" when over it.
            // The over-limit file stays listed but is left out of the uploads.
            QCOMPARE(static_cast<TfrmAddUpload*>(dialog)->Entries(),
                     (QStringList{"1" + Local("limit/exact.bin"), "0" + Local("limit/over.bin")}));
            ClickChild(dialog, "btnOk");
        });
        TfrmAddUpload::Show();
        QCOMPARE(driver.Unexpected(), 0);
        QCOMPARE(limitShown, QStringLiteral("1"));
        QVERIFY(warned);
        QCOMPARE(UploadPaths(), QStringList{Local("limit/exact.bin")});
    }

    // The file picker writes sizes, kinds and dates in the program's
    // language and formats (not the system's "6 bytes", "unknown"), and is
    // wide enough that each of those columns reads whole.
    void filePickerInTheProgramsWords() {
        QDir().mkpath(Local("picker"));
        {
            QFile file(Local("picker/six.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Exactly six bytes, so the size cell has a known value to compare against
            // s_FormatSize.
            QCOMPARE(file.write("sixsix"), 6);
        }
        const QDateTime modified = QFileInfo(Local("picker/six.txt")).lastModified();
        TModalDriver driver;
        QStringList cells;
        QString cut;
        QSize size;
        driver.Then([](QWidget* dialog) { ClickLater(dialog, "btnAddFiles"); });
        driver.Then([&](QWidget* dialog) {
            auto* picker = qobject_cast<QFileDialog*>(dialog);
            QVERIFY(picker);
            picker->setDirectory(Local("picker"));
            auto* details = picker->findChild<QTreeView*>(QStringLiteral("treeView"));
            QVERIFY(details);
            // The details view, as its button beside the path shows it.
            QTest::mouseClick(picker->findChild<QToolButton*>(QStringLiteral("detailModeButton")),
                              Qt::LeftButton);
            // The picker's file model fills in the background, hence the waits for the row and
            // then for its size cell.
            QTRY_VERIFY(details->model()->rowCount(details->rootIndex()) == 1);
            const QModelIndex row = details->model()->index(0, 0, details->rootIndex());
            QTRY_VERIFY(!row.siblingAtColumn(1).data().toString().isEmpty());
            // Lets the view settle its column widths before they are measured.
            QCoreApplication::processEvents();
            // Columns 1 to 3 are size, type and date. Any column narrower than its content's size
            // hint is recorded as cut.
            for (int column = 1; column <= 3; ++column) {
                cells.append(row.siblingAtColumn(column).data().toString());
                if (details->columnWidth(column) <
                    static_cast<QAbstractItemView*>(details)->sizeHintForColumn(column)) {
                    cut += QStringLiteral("column %1 ").arg(column);
                }
            }
            size = picker->size();
            picker->reject();
        });
        driver.Then([](QWidget* dialog) { ClickChild(dialog, "btnCancel"); });
        TfrmAddUpload::Show();
        QCOMPARE(driver.Unexpected(), 0);
        QCOMPARE(cells,
                 (QStringList{s_FormatSize(6, 1000),
                              FormatLogPattern(s_LangText(QStringLiteral("filedlgtypedfile")), {"TXT"}),
                              modified.toString(QStringLiteral("dd.MM.yyyy hh:mm"))}));
        QVERIFY2(cut.isEmpty(), qPrintable(cut));
        QVERIFY2(size.width() >= 700, qPrintable(QString::number(size.width())));
    }

    // OK with nothing listed: text 182 and the dialog stays; Cancel closes
    // without uploads.  The size is saved either way.
    void emptyListAndCancel() {
        TModalDriver driver;
        QString message;
        driver.Then([](QWidget* dialog) {
            // The size is set before OK, so SavedWidth can show it was stored even though Cancel
            // closes the dialog.
            dialog->resize(640, 500);
            ClickLater(dialog, "btnOk");
        });
        // The message box raised by OK on an empty list; after its OK the dialog must still be
        // open.
        driver.Then([&](QWidget* box) {
            message = BoxMessage(box);
            ClickChild(box, "btnOK");
        });
        driver.Then([](QWidget* dialog) {
            QVERIFY(dialog->isVisible());
            ClickChild(dialog, "btnCancel");
        });
        TfrmAddUpload::Show();
        QCOMPARE(driver.Unexpected(), 0);
        QCOMPARE(message, s_LangText(182));
        QVERIFY(Uploads().isEmpty());
        QCOMPARE(SavedWidth(), 640);
        // No upload was added, so nothing is saved.
        QVERIFY(!QFile::exists(GetSettings()->Folders()->UserAppDataFile("uploads.dat")));
    }

    // The same file twice gives two uploads; the placeholder gives uploads
    // without an account; a cancelled picker changes nothing.
    void duplicatesPlaceholderAndCancelledPicker() {
        TModalDriver driver;
        QStringList afterCancel;
        driver.Then([](QWidget* dialog) { ClickLater(dialog, "btnAddFiles"); });
        driver.Then(ChooseFile(Local("tree/a.txt")));
        driver.Then([](QWidget* dialog) { ClickLater(dialog, "btnAddFiles"); });
        driver.Then(ChooseFile(Local("tree/a.txt")));
        driver.Then([](QWidget* dialog) { ClickLater(dialog, "btnAddFolder"); });
        // Rejecting the folder picker must leave both listed files as they were.
        driver.Then([](QWidget* picker) { static_cast<QDialog*>(picker)->reject(); });
        driver.Then([&](QWidget* dialog) {
            afterCancel = ListedPaths(dialog);
            // Index 0 is the placeholder: its folder tree shows a single "?" item, and the uploads
            // get an empty account and folder.
            dialog->findChild<QComboBox*>("cmbUsers")->setCurrentIndex(0);
            QCOMPARE(dialog->findChild<TSelectServerFolderFrame*>()->FolderTree()->topLevelItem(0)->text(0),
                     QStringLiteral("?"));
            ClickChild(dialog, "btnOk");
        });
        TfrmAddUpload::Show();
        QCOMPARE(driver.Unexpected(), 0);
        QCOMPARE(afterCancel, (QStringList{Local("tree/a.txt"), Local("tree/a.txt")}));
        QCOMPARE(Uploads().size(), 2);
        for (const TUploadPtr& upload : Uploads()) {
            QVERIFY(upload->upOptions().uoptTargetAccount.isEmpty());
            QVERIFY(upload->upOptions().uoptTargetFolder.isEmpty());
        }
    }

    // The folder expansion alone: a link to a file above the chosen folder
    // leads out of it; a folder chosen through a link is its target.
    void folderFilesStayInside() {
        // The static expansion, with the second argument asking for subfolders. From tree/sub,
        // alias.txt points to a.txt above sub, so it is dropped along with escape.
        QCOMPARE(TfrmAddUpload::FolderFilesForUpload(Local("tree/sub"), true),
                 (QStringList{Local("tree/sub/b.txt"), Local("tree/sub/deeper/c.txt")}));
        // Without subfolders, expanding through treelink gives a.txt under the link's path, not
        // under tree.
        QCOMPARE(TfrmAddUpload::FolderFilesForUpload(Local("treelink"), false),
                 QStringList{Local("treelink/a.txt")});
        // A folder that does not exist yields an empty list rather than an error.
        QVERIFY(TfrmAddUpload::FolderFilesForUpload(Local("missing"), true).isEmpty());
    }
};

QTEST_MAIN(TestAddUpload)
#include "tst_AddUpload.moc"
