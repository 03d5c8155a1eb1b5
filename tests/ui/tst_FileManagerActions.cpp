/*
 * Qt Test cases that drive the file manager page against an emulated service and check both the
 * requests recorded in the emulator's journal and what the views show afterwards. One seeded
 * service runs for the whole suite. Each test gets a fresh page, a fresh modal driver and cleared
 * hooks, and starts with "docs" shown and an empty journal. A typical test selects rows, queues
 * the answers its dialogs should get with FDriver->Then, triggers an action and waits until the
 * driver has nothing pending. It then reads the recorded request with OnlyBody or JournalOf, and
 * the model rows.
 */
#include "FileManagerTestSupport.h"
#include "fBoxInfo.h"

#include <QAction>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>

// The actions of the file manager against the emulator: the request each
// one sends and the views after it, the inputs they refuse, deleting the
// folder shown, moving into one of two folders that differ in letter case
// only, and a refused request that leaves the views as they were.
class TestFileManagerActions : public QObject {
    Q_OBJECT

    TSeededService FService;
    // Recreated in init and destroyed in cleanup, so no view state carries from one test into the
    // next.
    std::unique_ptr<TFileManagerPage> FPage;
    // Holds the dialog answers queued with Then, in the order they are given. Tests wait for
    // Pending() to reach zero before asserting.
    std::unique_ptr<TModalDriver> FDriver;

    TEmulator& Emu() { return FService.Emu(); }
    TFileManagerFrame& Frame() { return *FPage->Frame; }

    // The body of the only request of that method and path.
    QJsonObject OnlyBody(const QString& path, const QString& method) {
        // Scans every journal entry for the path. When more than one entry matches the method, the
        // body of the last one is the one kept.
        QJsonObject found;
        int count = 0;
        for (const QJsonValue& entry : JournalOf(Emu(), path)) {
            if (entry.toObject().value("method").toString() == method) {
                // The journal stores the body as text, so it is parsed back into JSON here.
                found = QJsonDocument::fromJson(entry.toObject().value("body").toString().toUtf8()).object();
                ++count;
            }
        }
        // Returns a marker object instead of a body when the count is not exactly one. Any later
        // check of a body member then fails. For example, two PATCHes give {"requests": 2}, and
        // body.value("slugs") is undefined.
        return count == 1 ? found : QJsonObject{{"requests", count}};
    }

    // Types into the input dialog's fields and presses OK.
    static TModalDriver::TAction Enter(const QStringList& values) {
        // Pairs fields with values in child order and ignores any surplus on either side. Return
        // is sent to the first field so the dialog's default button handles it.
        return [values](QWidget* dialog) {
            const QList<QLineEdit*> edits = dialog->findChildren<QLineEdit*>();
            for (int i = 0; i < edits.size() && i < values.size(); ++i) {
                edits[i]->setText(values[i]);
            }
            QTest::keyClick(edits.value(0), Qt::Key_Return);
        };
    }
    // Presses the first (Yes) button of a message box.
    static TModalDriver::TAction Yes() {
        // The button is looked up by its object name, "btnOK", not by its position in the box.
        return [](QWidget* dialog) { dialog->findChild<QPushButton*>("btnOK")->click(); };
    }
    // Dismisses the dialog without accepting it. Tests use this to cancel an input or to close an
    // error box.
    static TModalDriver::TAction Close() {
        return [](QWidget* dialog) { dialog->close(); };
    }
    // Picks the row of the accessibility dialog and presses OK.
    static TModalDriver::TAction Pick(int row) {
        // The row is made current before OK is clicked, so the dialog reads the chosen row when it
        // accepts.
        return [row](QWidget* dialog) {
            dialog->findChild<QListWidget*>()->setCurrentRow(row);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        };
    }

    // Fails with the action's object name as the message, so a disabled action is named in the
    // report instead of silently doing nothing.
    void Trigger(QAction* action) {
        QVERIFY2(action->isEnabled(), qPrintable(action->objectName()));
        action->trigger();
    }

private slots:
    // One service with the single user alice is shared by every test. Per-test state is reset in
    // init.
    void initTestCase() { QVERIFY(FService.Start(FileManagerSeed(0), {{"alice", "alice-pw"}})); }
    void cleanupTestCase() { FService.Stop(); }

    // The order matters. The emulator's data is reset before the page is built so the tree loads
    // from the seed. The journal is cleared last so that the requests made while loading and
    // clicking "docs" are not counted by the test.
    void init() {
        FService.Reset();
        // Every test starts from the seed.
        QVERIFY(ResetToSeed(Emu(), {"alice"}));
        // Clears hooks a previous test may have left behind, so the page starts with none of them
        // set.
        FileManagerHooks() = {};
        FDriver = std::make_unique<TModalDriver>();
        FPage = std::make_unique<TFileManagerPage>();
        QVERIFY(FPage->WaitForTree());
        QVERIFY(ClickFolderNode(Frame(), "docs"));
        Emu().ClearJournal();
    }
    // Both driver counters must be zero at the end of each test.
    void cleanup() {
        QCOMPARE(FDriver->Pending(), 0);
        QCOMPARE(FDriver->Unexpected(), 0);
        FPage.reset();
        FDriver.reset();
        // The hooks are cleared after the test because many of them capture the test's locals by
        // reference, and those locals no longer exist once it returns.
        FileManagerHooks() = {};
    }

    // Selecting a folder row, "zeta", must disable every action that works only on files.
    void onlyFolderRowsDisableTheFileActions() {
        ClickRow(Frame(), RowOfSlug(Frame(), "zeta"));
        for (QAction* action :
             {Frame().act_DeleteServerFile, Frame().act_MoveFilesToFolder,
              Frame().act_PasswordProtectServerFile, Frame().act_ChangeName, Frame().act_OpenFile}) {
            QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));
        }
        // An empty folder gives no links; the ".." row never does.
        QVERIFY(!Frame().act_FilesToClipboard->isEnabled());
        // Switches to the root folder so that "docs" appears there as a folder row that is not
        // empty.
        QVERIFY(ClickFolderNode(Frame(), "aliceroot"));
        ClickRow(Frame(), RowOfSlug(Frame(), "docs"));
        QVERIFY(Frame().act_FilesToClipboard->isEnabled());
        QVERIFY(Frame().act_FilesToDownloadList->isEnabled());
        QVERIFY(!Frame().act_DeleteServerFile->isEnabled());
    }

    // In the table, the folder-properties action follows the same rule as delete. Root folders can
    // only take new children, and favourites allow neither.
    void folderActionsByFolderType_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("canDelete");
        QTest::addColumn<bool>("canCreate");
        QTest::newRow("normal") << "docs" << true << true;
        QTest::newRow("root") << "aliceroot" << false << true;
        QTest::newRow("favourites") << "fav" << false << false;
    }
    void folderActionsByFolderType() {
        QFETCH(QString, folder);
        QFETCH(bool, canDelete);
        QFETCH(bool, canCreate);
        QVERIFY(ClickFolderNode(Frame(), folder));
        QCOMPARE(Frame().act_DeleteFolder->isEnabled(), canDelete);
        QCOMPARE(Frame().act_UpdateFolderProperties->isEnabled(), canDelete);
        QCOMPARE(Frame().act_NewFolder->isEnabled(), canCreate);
    }

    // The group caption is read after the context menu has been opened once, because the test
    // expects opening the menu to refresh the title for the current selection.
    void groupCaptionCountsTheFiles() {
        SelectSlugs(Frame(), {"f-report"});
        Frame().FilesList->customContextMenuRequested(QPoint(1, 1));
        QTRY_VERIFY(Frame().PopupFilesList->isVisible());
        Frame().PopupFilesList->close();
        QCOMPARE(Frame().pf_changepropsgroup->title(),
                 FormatLogPattern(s_LangText("mprops00"), {s_LangText(448)}));
        // With three files selected, the caption takes the count form with 3 instead of the
        // single-file text.
        SelectSlugs(Frame(), {"f-report", "f-song", "f-book"});
        Frame().FilesList->customContextMenuRequested(QPoint(1, 1));
        QTRY_VERIFY(Frame().PopupFilesList->isVisible());
        Frame().PopupFilesList->close();
        QCOMPARE(Frame().pf_changepropsgroup->title(),
                 FormatLogPattern(s_LangText("mprops00"), {FormatLogPattern(s_LangText(449), {3})}));
        QVERIFY(Frame().pf_changepropsgroup->isEnabled());
    }

    // Each row names the action, the text typed (or the accessibility row picked, when pick is 0
    // or more), the PATCH member to check and its expected value. An empty input must be sent as
    // null, and " 12 " is sent trimmed as "12".
    void propertyActions_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<int>("pick");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value");
        const QString limit = QDate::currentDate().addDays(3).toString("dd.MM.yyyy");
        QTest::newRow("password") << "act_PasswordProtectServerFile" << QStringList{"secret"} << -1
                                  << "password" << QJsonValue("secret");
        QTest::newRow("password cleared") << "act_PasswordProtectServerFile" << QStringList{""} << -1
                                          << "password" << QJsonValue(QJsonValue::Null);
        QTest::newRow("description") << "act_SetFileDescription" << QStringList{"<b>about</b>"} << -1
                                     << "description" << QJsonValue("<b>about</b>");
        QTest::newRow("max downloads") << "act_SetFileMaxDownloads" << QStringList{" 12 "} << -1
                                       << "expire_download" << QJsonValue("12");
        QTest::newRow("max downloads cleared") << "act_SetFileMaxDownloads" << QStringList{""} << -1
                                               << "expire_download" << QJsonValue(QJsonValue::Null);
        QTest::newRow("download limit cleared") << "act_SetFileDownloadLimit" << QStringList{""} << -1
                                                << "expire_time" << QJsonValue(QJsonValue::Null);
        QTest::newRow("private") << "act_SetFileAccessibility" << QStringList{} << 2 << "privacy"
                                 << QJsonValue("private_file");
        QTest::newRow("via link") << "act_SetFileAccessibility" << QStringList{} << 1 << "privacy"
                                  << QJsonValue("with_link");
        Q_UNUSED(limit);
    }
    // Both selected files must go out in one bulk PATCH, whichever action runs.
    void propertyActions() {
        QFETCH(QString, action);
        QFETCH(QStringList, input);
        QFETCH(int, pick);
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        SelectSlugs(Frame(), {"f-report", "f-song"});
        // A non-negative pick means the action opens the accessibility list instead of a text
        // field.
        FDriver->Then(pick >= 0 ? Pick(pick) : Enter(input));
        Trigger(Frame().findChild<QAction*>(action));
        QTRY_COMPARE(FDriver->Pending(), 0);
        const QJsonObject body = OnlyBody("/v6/file-list/private", "PATCH");
        QCOMPARE(body.value("slugs").toArray(), (QJsonArray{"f-report", "f-song"}));
        QCOMPARE(body.value(member), value);
        // The rows show the answer; the selection is cleared.
        QCOMPARE(Frame().ItemsSelectedCount(), 0);
        // Column 1 holds the name and column 5 the password icon. Only picking row 2 (private)
        // turns the name italic, and the icon is present exactly when a password was sent.
        const int report = RowOfSlug(Frame(), "f-report");
        if (member == "privacy") {
            QCOMPARE(Frame().FilesModel->index(report, 1).data(Qt::FontRole).value<QFont>().italic(),
                     pick == 2);
        }
        if (member == "password") {
            QCOMPARE(Frame().FilesModel->index(report, 5).data(Qt::DecorationRole).isNull(), value.isNull());
        }
    }

    // The day is read the way people write it, with or without leading
    // zeros and with a short year.
    void downloadLimitSendsTheDay_data() {
        // The February date lies four years ahead, so it stays in the future. Its day and month
        // are single digits, so "d.M.yyyy" writes 1.2 where "dd.MM.yyyy" writes 01.02.
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QString>("format");
        const QDate soon = QDate::currentDate().addDays(3);
        const QDate february(QDate::currentDate().year() + 4, 2, 1);
        QTest::newRow("full") << soon << "dd.MM.yyyy";
        QTest::newRow("no leading zeros") << february << "d.M.yyyy";
        QTest::newRow("short year") << february << "dd.MM.yy";
        QTest::newRow("blanks and slashes") << february << "d. M/yyyy";
    }
    // The sent value is ISO 8601. Converted to local time, it must equal local midnight at the
    // start of the typed day.
    void downloadLimitSendsTheDay() {
        QFETCH(QDate, day);
        QFETCH(QString, format);
        SelectSlugs(Frame(), {"f-report"});
        FDriver->Then(Enter({day.toString(format)}));
        Trigger(Frame().act_SetFileDownloadLimit);
        QTRY_COMPARE(FDriver->Pending(), 0);
        const QString sent = OnlyBody("/v6/file-list/private", "PATCH").value("expire_time").toString();
        // The comparison is in local time, so a value sent in UTC still matches when the instant
        // is the same.
        QCOMPARE(QDateTime::fromString(sent, Qt::ISODate).toLocalTime(), day.startOfDay());
    }

    // Refused inputs are zero, negative and trailing letters for the count, and yesterday, an
    // impossible date and a word for the day. Today's date is the smallest day that is accepted.
    void inputsThatAreRefused_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<QString>("accepted");
        QTest::newRow("max downloads") << "act_SetFileMaxDownloads" << QStringList{"0", "-3", "12a"} << "12";
        QTest::newRow("download limit")
            << "act_SetFileDownloadLimit"
            << QStringList{QDate::currentDate().addDays(-1).toString("dd.MM.yyyy"), "31.02.2030", "soon"}
            << QDate::currentDate().toString("dd.MM.yyyy");
    }
    // One dialog takes every input in turn. Each refused entry must leave it open. Only the last,
    // accepted entry closes it, so exactly one PATCH is expected.
    void inputsThatAreRefused() {
        QFETCH(QString, action);
        QFETCH(QStringList, refused);
        QFETCH(QString, accepted);
        SelectSlugs(Frame(), {"f-report"});
        bool allRefused = true;
        // Captures locals by reference. That works only because the driver has run this action
        // before the wait below returns.
        FDriver->Then([&](QWidget* dialog) {
            QLineEdit* edit = dialog->findChild<QLineEdit*>();
            for (const QString& text : refused) {
                edit->setText(text);
                QTest::keyClick(edit, Qt::Key_Return);
                allRefused = allRefused && dialog->isVisible();
            }
            edit->setText(accepted);
            QTest::keyClick(edit, Qt::Key_Return);
        });
        Trigger(Frame().findChild<QAction*>(action));
        QTRY_COMPARE(FDriver->Pending(), 0);
        QVERIFY(allRefused);
        QCOMPARE(OnlyBody("/v6/file-list/private", "PATCH").value("slugs").toArray(), QJsonArray{"f-report"});
    }

    // Closing the input dialog must produce no request at all on the bulk path.
    void cancellingSendsNothing() {
        SelectSlugs(Frame(), {"f-report"});
        FDriver->Then(Close());
        Trigger(Frame().act_SetFileDescription);
        QTRY_COMPARE(FDriver->Pending(), 0);
        QVERIFY(JournalOf(Emu(), "/v6/file-list/private").isEmpty());
    }

    // The file is "report.final.pdf". Only the last extension is stripped for editing and then
    // added back, so "summary" is sent as "summary.pdf".
    void renameKeepsTheExtension() {
        ClickRow(Frame(), RowOfSlug(Frame(), "f-report"));
        bool offered = false;
        bool sameNameKeptOpen = false;
        FDriver->Then([&](QWidget* dialog) {
            QLineEdit* edit = dialog->findChild<QLineEdit*>();
            offered = edit->text() == QLatin1String("report.final");
            // Confirming the unchanged name must not close the dialog.
            QTest::keyClick(edit, Qt::Key_Return);
            sameNameKeptOpen = dialog->isVisible();
            edit->setText("summary");
            QTest::keyClick(edit, Qt::Key_Return);
        });
        Trigger(Frame().act_ChangeName);
        QTRY_COMPARE(FDriver->Pending(), 0);
        QVERIFY(offered);
        QVERIFY(sameNameKeptOpen);
        QCOMPARE(OnlyBody("/v6/file/f-report/private", "PATCH").value("name").toString(),
                 QStringLiteral("summary.pdf"));
        const int row = RowOfSlug(Frame(), "f-report");
        // After the answer, the row shows the new name and keeps the current index, so the renamed
        // file stays selected.
        QCOMPARE(Frame().FilesModel->index(row, 1).data().toString(), QStringLiteral("summary"));
        QCOMPARE(Frame().FilesList->currentIndex().row(), row);
    }

    // The Delete key works only while the file list has focus. It asks for confirmation and then
    // sends one DELETE on the v5 path.
    void deleteFilesRemovesTheirRows() {
        SelectSlugs(Frame(), {"f-report", "f-song"});
        Frame().FilesList->setFocus();
        FDriver->Then(Yes());
        QTest::keyClick(Frame().FilesList, Qt::Key_Delete);
        QTRY_COMPARE(FDriver->Pending(), 0);
        QCOMPARE(OnlyBody("/v5/file-list/private", "DELETE").value("slugs").toArray(),
                 (QJsonArray{"f-report", "f-song"}));
        QCOMPARE(RowOfSlug(Frame(), "f-report"), -1);
        QCOMPARE(RowOfSlug(Frame(), "f-song"), -1);
        QVERIFY(!EmulatorFilesIn(Emu(), "docs").contains("f-report"));
        // A filter change lists from the folder: the files stay gone.
        QTest::keyClick(Frame().cmbFilter, Qt::Key_Down);
        QTest::keyClick(Frame().cmbFilter, Qt::Key_Up);
        QCOMPARE(RowOfSlug(Frame(), "f-report"), -1);
        QCOMPARE(Frame().FilesTotalCount(), 6);
    }

    // A weak pointer lets the test check that, once the deletion is done, nothing keeps the
    // removed folder alive.
    void deletingTheShownFolder() {
        QVERIFY(ClickFolderNode(Frame(), "zeta"));
        const std::weak_ptr<TServerFolder> zeta = Frame().CurrentFolder();
        FDriver->Then(Yes());
        Trigger(Frame().act_DeleteFolder);
        QTRY_COMPARE(FDriver->Pending(), 0);
        QCOMPARE(JournalOf(Emu(), "/v5/user/alice/folder/zeta").size(), 1);
        // The neighbour above is shown; no view keeps the deleted folder.
        QCOMPARE(Frame().CurrentFolder()->slug(), QStringLiteral("alpha"));
        QVERIFY(!Frame().FolderModel->IndexOf(zeta.lock().get()).isValid());
        for (const auto& folder : Frame().FolderExplorerTreeview->DropDown()) {
            QVERIFY(folder->slug() != QLatin1String("zeta"));
        }
        QCOMPARE(Frame().FolderExplorerTreeview->Current()->slug(), QStringLiteral("alpha"));
        // Waited for rather than checked once, because the last owners are expected to release the
        // folder later.
        QTRY_VERIFY(zeta.expired());
    }

    // A 403 on the DELETE leaves "zeta" shown and still in the model.
    void refusedFolderDeleteKeepsTheViews() {
        QVERIFY(ClickFolderNode(Frame(), "zeta"));
        Emu().SetFault("/v5/user/alice/folder/zeta", {{"status", 403}, {"method", "DELETE"}});
        FDriver->Then(Yes());
        // Answers are used in queue order: first the confirmation, then the error box.
        FDriver->Then(Close()); // the error box
        Trigger(Frame().act_DeleteFolder);
        QTRY_COMPARE(FDriver->Pending(), 0);
        QCOMPARE(Frame().CurrentFolder()->slug(), QStringLiteral("zeta"));
        QVERIFY(Frame().FolderModel->IndexOf(Frame().CurrentFolder().get()).isValid());
    }

    // A 422 for "f-song" fails the whole bulk update. The name cell keeps its text, and both rows
    // stay selected, unlike after a success, where the selection is cleared.
    void refusedBulkUpdateShowsItsErrorAndKeepsTheRows() {
        SelectSlugs(Frame(), {"f-report", "f-song"});
        Emu().SetFault("/v6/file-list/private", {{"slugs_422", QJsonArray{"f-song"}}});
        const QString before = Frame().FilesModel->index(RowOfSlug(Frame(), "f-report"), 1).data().toString();
        FDriver->Then(Enter({"desc"}));
        FDriver->Then(Close()); // the error box
        Trigger(Frame().act_SetFileDescription);
        QTRY_COMPARE(FDriver->Pending(), 0);
        QCOMPARE(Frame().FilesModel->index(RowOfSlug(Frame(), "f-report"), 1).data().toString(), before);
        QCOMPARE(Frame().ItemsSelectedCount(), 2);
    }

    // The hook stands in for the folder picker. It returns path "/case" with slug "case-lower".
    // The request must carry the slug, because a lookup by path could hit "case-upper", whose path
    // differs only in case.
    void moveIntoOneOfTwoFoldersDifferingInCase() {
        SelectSlugs(Frame(), {"f-report", "f-book"});
        TSelectFolderAsk asked;
        FileManagerHooks().SelectFolder = [&](const TSelectFolderAsk& ask, QString& path, QString& slug) {
            asked = ask;
            path = "/case";
            slug = "case-lower";
            return true;
        };
        FDriver->Then(Yes());
        Trigger(Frame().act_MoveFilesToFolder);
        QTRY_COMPARE(FDriver->Pending(), 0);
        // The picker starts at the shown folder's path. Its panel text carries the file count, 2,
        // and the account.
        QCOMPARE(asked.StartPath, QStringLiteral("/Docs"));
        QCOMPARE(asked.PanelText, FormatLogPattern(s_LangText(625), {2, QStringLiteral("alice")}));
        const QJsonObject body = OnlyBody("/v6/file-list/private", "PATCH");
        QCOMPARE(body.value("folder_slug").toString(), QStringLiteral("case-lower"));
        // The emulator lists slugs sorted, so f-book comes before f-report.
        QCOMPARE(EmulatorFilesIn(Emu(), "case-lower"), (QStringList{"f-book", "f-report"}));
        QVERIFY(EmulatorFilesIn(Emu(), "case-upper").isEmpty());
        // The target is shown, read again.
        QTRY_COMPARE(Frame().CurrentFolder()->slug(), QStringLiteral("case-lower"));
        QCOMPARE(FileNames(Frame()), (QStringList{"book.epub", "report.final.pdf"}));
    }

    void newFolderGoesAmongItsSiblingsAndOpens() {
        // The hook gets the parent's display name. A wrong parent would produce a folder named
        // "wrong parent", which the wait below would never see.
        FileManagerHooks().NewFolder = [](const QString& parent, TCreateFolderProps& props) {
            props.Folder_Name = parent == "Docs" ? "Middle" : "wrong parent";
            return true;
        };
        QVERIFY(ClickFolderNode(Frame(), "docs"));
        Trigger(Frame().act_NewFolder);
        QTRY_VERIFY(Frame().CurrentFolder()->name() == QLatin1String("Middle"));
        const QModelIndex docs = Frame().FolderModel->IndexOf(Frame().CurrentFolder()->ParentFolder().get());
        QStringList children;
        for (int row = 0; row < Frame().FolderModel->rowCount(docs); ++row) {
            children.append(Frame().FolderModel->index(row, 0, docs).data().toString());
        }
        // The sibling order is "alpha", "Middle", "Zeta", which shows a sort that ignores case. A
        // case-sensitive sort would put "alpha" last.
        QCOMPARE(children, (QStringList{"alpha", "Middle", "Zeta"}));
        // Exactly one create request is expected.
        QCOMPARE(JournalOf(Emu(), "/v5/user/alice/folder").size(), 1);
    }

    void linksToClipboardAndDownloads() {
        ClickFolderNode(Frame(), "aliceroot");
        SelectSlugs(Frame(), {"f-root", "markup"});
        Trigger(Frame().act_FilesToClipboard);
        // Each link is the emulator's base URL plus /file/<slug>/. They are joined by newlines in
        // slug order, not selection order.
        const QString base = Emu().BaseUrl();
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringList({base + "/file/f-markup/", base + "/file/f-root/"}).join('\n'));

        QStringList links;
        tWhenDownloadItemAddedAction when = tWhenDownloadItemAddedAction::wdaRunQueue;
        // The hook stands in for the download list. It records the links and the queue mode, and
        // it checks that the account is alice and that auto-accept is on.
        FileManagerHooks().AddDownloads = [&](const QStringList& l, const TUserParamsPtr& account,
                                              bool autoAccept, tWhenDownloadItemAddedAction w) {
            QVERIFY(account && account->Username() == "alice");
            QVERIFY(autoAccept);
            links = l;
            when = w;
        };
        FDriver->Then(Yes());
        Trigger(Frame().act_FilesToDownloadList);
        QTRY_COMPARE(FDriver->Pending(), 0);
        QCOMPARE(links, (QStringList{base + "/file/f-markup/", base + "/file/f-root/"}));
        // Adding to the download list, after a confirmation, uses wdaNone. A quick download,
        // further down, uses wdaRun.
        QCOMPARE(when, tWhenDownloadItemAddedAction::wdaNone);

        ClickRow(Frame(), RowOfSlug(Frame(), "f-root"));
        QString question;
        // The confirmation text is read from "lblMessage" when that label exists. The test only
        // requires that it is not empty.
        FDriver->Then([&](QWidget* dialog) {
            question = dialog->findChild<QLabel*>("lblMessage")
                           ? dialog->findChild<QLabel*>("lblMessage")->text()
                           : QString();
            dialog->findChild<QPushButton*>("btnOK")->click();
        });
        Trigger(Frame().act_QuickDownload);
        QTRY_COMPARE(FDriver->Pending(), 0);
        QCOMPARE(links, QStringList{base + "/file/f-root/"});
        QCOMPARE(when, tWhenDownloadItemAddedAction::wdaRun);
        QVERIFY(!question.isEmpty());
    }

    // The hook stands in for the properties dialog and applies two updates at once. Both must
    // arrive in a single PATCH, after the file has been read once.
    void filePropertiesDialogSendsItsChanges() {
        ClickRow(Frame(), RowOfSlug(Frame(), "f-report"));
        FileManagerHooks().ShowFileProps = [](const std::shared_ptr<TServerFile>& file,
                                              IfrmServerFilePropsActions* actions) {
            TObjectList<TAPIFileUpdate> updates;
            auto description = std::make_shared<TAPIFileUpdateDescription>();
            description->description = QStringLiteral("new text");
            auto privacy = std::make_shared<TAPIFileUpdatePrivacy>();
            privacy->privacy = FilePrivacyEnum::private_file;
            updates.Add(description);
            updates.Add(privacy);
            actions->ApplyFileUpdates(file.get(), updates);
        };
        Trigger(Frame().act_ShowFileProps);
        QCOMPARE(JournalOf(Emu(), "/v6/file/f-report/private").size(), 2); // read, then changed
        const QJsonObject body = OnlyBody("/v6/file/f-report/private", "PATCH");
        QCOMPARE(body.value("description").toString(), QStringLiteral("new text"));
        QCOMPARE(body.value("privacy").toString(), QStringLiteral("private_file"));
        // The private_file privacy turns the name cell italic, the same as in propertyActions.
        QVERIFY(Frame()
                    .FilesModel->index(RowOfSlug(Frame(), "f-report"), 1)
                    .data(Qt::FontRole)
                    .value<QFont>()
                    .italic());
    }
};

// Generates main(), which creates the application that the page and the clipboard need, and then
// runs every private slot as a test.
QTEST_MAIN(TestFileManagerActions)
#include "tst_FileManagerActions.moc"
