/*
 * Tests the remote-folder chooser frame and the upload, move and download account dialogs against
 * a service emulator seeded with two accounts' folder trees. initTestCase starts the service and
 * adds a third account the service refuses; before each test init resets the service and empties
 * the folders cache, so each test reads the tree afresh. Modal dialogs are driven by a
 * TModalDriver: each Then callback handles the next modal window in the order queued, and tests
 * then check that the driver saw nothing pending or unexpected. The helpers below click the
 * widgets as a user would, so these tests also cover popups, menus and event loops.
 */
#include "DialogTestSupport.h"
#include "HttpTestSupport.h"
#include "ServerFilesTestSupport.h"
#include "WidgetTestSupport.h"
#include "fSelectAccount.h"
#include "fSelectAccountAndFolder.h"
#include "fSelectFolder.h"
#include "fSettings.h"
#include "frSelServerFolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <QtTest>

#include <cmath>

namespace {

// Item texts in index order, so a comparison also checks the order of the entries.
QStringList ComboTexts(const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) {
        texts.append(combo->itemText(i));
    }
    return texts;
}

// Matches the whole text exactly at any depth; returns null when nothing matches and the first hit
// when several nodes share the text.
QTreeWidgetItem* FindNode(QTreeWidget* tree, const QString& text) {
    const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// Opens the path bar's tree and clicks the folder, as the user does.
void PickFolder(TSelectServerFolderFrame* frame, const QString& text) {
    QTest::mouseClick(frame->PathBar(), Qt::LeftButton);
    QTreeWidget* tree = frame->FolderTree();
    // The tree pops up asynchronously, so this polls until it shows or times out; a failed check
    // returns only from this helper, but the failure is still recorded for the test.
    QTRY_VERIFY(tree->isVisible());
    QTreeWidgetItem* node = FindNode(tree, text);
    QVERIFY(node);
    // visualItemRect is in viewport coordinates, which is why the click goes to the viewport
    // rather than to the tree widget.
    const QPoint at = tree->visualItemRect(node).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    // The popup closing after the click shows that the frame accepted the pick.
    QTRY_VERIFY(!tree->isVisible());
}

// Why the path bar cannot be read, or empty: its text must stand out from
// the bar's background, show the chosen folder, and the frame stay one line
// high (its black background shows only as a thin border).
QString PathBarFault(TSelectServerFolderFrame* frame, const QString& folder) {
    // The colour behind the text belongs to the path bar's parent, not to the bar itself.
    QWidget* bar = frame->PathBar()->parentWidget();
    const auto lightness = [](const QColor& c) { return c.toHsl().lightnessF(); };
    const QColor background = bar->palette().color(bar->backgroundRole());
    const QColor text = frame->PathBar()->palette().color(QPalette::ButtonText);
    // Lightness runs from 0 to 1; a gap under 0.4 counts as unreadable, e.g. text at 0.9 on a
    // background at 0.6 gives 0.3 and is reported.
    if (std::abs(lightness(background) - lightness(text)) < 0.4) {
        return QStringLiteral("text %1 on %2").arg(text.name(), background.name());
    }
    // The bar may show the whole path, so only the end is checked: "/Music/Live" passes for
    // "Live".
    if (!frame->PathBar()->text().endsWith(folder)) {
        return QStringLiteral("shows \"%1\"").arg(frame->PathBar()->text());
    }
    // Four pixels of slack for the thin border: a bar 24 high inside a frame 28 high passes, 29
    // fails.
    if (frame->height() > bar->height() + 4) {
        return QStringLiteral("frame %1 high around a bar of %2").arg(frame->height()).arg(bar->height());
    }
    // An empty string means no fault; callers compare against QString().
    return {};
}

} // namespace

// The remote-folder chooser and the account choosers over the emulator's
// folder trees: what they list, what they refuse and what they hand back.
class TestFolderChooser : public QObject {
    Q_OBJECT

    TSeededService FService;
    TEmulator& Emu() { return FService.Emu(); }

    // Alice gets Favorites (with New), Music (with Live) and Docs; bob gets only Photos. The first
    // argument of SeedFolder is the name the trees show and the tests search for.
    static QJsonObject Seed() {
        QJsonObject favorites = SeedFolder("Favorites", "fav", {SeedFolder("New", "fav-new")});
        // The "type" key makes this folder appear as its own top-level root rather than under the
        // account root.
        favorites.insert("type", "favorites");
        const QJsonObject alice{
            {"login", "alice"},
            {"password", "alice-pw"},
            {"root_folder_slug", "aliceroot"},
            {"folders", QJsonArray{favorites, SeedFolder("Music", "music", {SeedFolder("Live", "live")}),
                                   SeedFolder("Docs", "docs")}}};
        const QJsonObject bob{{"login", "bob"},
                              {"password", "bob-pw"},
                              {"root_folder_slug", "bobroot"},
                              {"folders", QJsonArray{SeedFolder("Photos", "photos")}}};
        return QJsonObject{{"accounts", QJsonArray{alice, bob}}};
    }

    // Counts journalled folder-list requests for the login, with the folder part matched by the
    // wildcard; it shows how many times the tree was read since the last reset.
    int Listings(const QString& login) {
        return JournalOf(Emu(), QStringLiteral("/v5/user/%1/folder/*/folder-list").arg(login)).size();
    }
    // Each dialog used here is expected to hold one chooser frame; null if none is found.
    static TSelectServerFolderFrame* Frame(QWidget* dialog) {
        return dialog->findChild<TSelectServerFolderFrame*>();
    }

private slots:
    void initTestCase() {
        // Only alice and bob receive valid credentials; carol is added below with a wrong
        // password.
        QVERIFY(FService.Start(Seed(), {{"alice", "alice-pw"}, {"bob", "bob-pw"}}));
        // An account the service refuses: it has no session and is not offered.
        GetAccounts()->p_AddNewUser({"carol", "wrong-pw"});
        // Waits up to 30 seconds for the token thread to finish, so carol's refusal is settled
        // before any test looks at the account list.
        QVERIFY(QTest::qWaitFor([] { return !GetAccounts()->UserTokenIdThreadRunning(); }, 30000));
        // An empty token confirms that carol has no session; the tests that fall back to the first
        // account rely on this.
        QVERIFY(GetAccounts()->p_GetUser_Token_ID("carol").isEmpty());
    }
    void cleanupTestCase() { FService.Stop(); }
    void init() {
        // Clearing the cache as well forces the frame to request the listing again; with a warm
        // cache, Listings would stay at zero.
        FService.Reset();
        GetServerFoldersCache()->Clear();
    }

    // The frame lists the cached tree: the favourites root, then the
    // account root with its folders; the account root is chosen.
    void frameShowsTheAccountsTree() {
        TSelectServerFolderFrame frame;
        frame.SetUserparams(GetAccounts()->p_GetUserParams("alice", 0));
        QTreeWidget* tree = frame.FolderTree();
        QCOMPARE(tree->topLevelItemCount(), 2);
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Favorites"));
        // The account root's caption comes from the language table, so it follows the loaded
        // language.
        QCOMPARE(tree->topLevelItem(1)->text(0), s_LangText(444));
        QVERIFY(FindNode(tree, "Live"));
        // With no path set, the account root is selected and the path reads as empty.
        QCOMPARE(frame.CurrSelectedFolder()->_type(), FolderTypeEnum::root);
        QVERIFY(frame.CurrSelectedPath().isEmpty());
        QVERIFY(frame.PathBar()->isEnabled());
        // The lookup ignores letter case, and the stored path takes the tree's spelling.
        QVERIFY(frame.SetCurrSelectedPath("/music/LIVE"));
        QCOMPARE(frame.CurrSelectedPath(), QStringLiteral("/Music/Live"));
        QVERIFY(frame.PathBar()->text().contains("Live"));
        // An unknown path returns false and leaves the previous selection in place.
        QVERIFY(!frame.SetCurrSelectedPath("/Music/Rock"));
        QCOMPARE(frame.CurrSelectedPath(), QStringLiteral("/Music/Live"));
        // A single listing: setting the path searched the cached tree without reading it again.
        QCOMPARE(Listings("alice"), 1);
    }

    // Placed in a tall page (the automatic-download settings) without a
    // framed look of its own, the chooser stays one readable line.
    void frameInATallPage() {
        QWidget page;
        auto* layout = new QVBoxLayout(&page);
        auto* frame = new TSelectServerFolderFrame(&page);
        // Stretch 1 hands the frame the page's spare height; PathBarFault then checks that it did
        // not grow past one line.
        layout->addWidget(frame, 1);
        page.resize(400, 300);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The account is set after the page is exposed, so the frame fills its tree inside a
        // laid-out, visible window.
        frame->SetUserparams(GetAccounts()->p_GetUserParams("alice", 0));
        PickFolder(frame, "Live");
        QCOMPARE(PathBarFault(frame, "Live"), QString());
    }

    // In the settings dialog the folder box names the account's root in the
    // language the user chose in the dialog at once, and its tree too.
    void settingsFolderBoxFollowsTheLanguage() {
        const QString program = FService.HomePath() + QStringLiteral("/program");
        // The Czech file is copied next to the program so the language manager can load it by file
        // name.
        QFile::copy(QStringLiteral(KAVRIN_LANG_DIR "/cestina.lng"), program + QStringLiteral("/cestina.lng"));
        const auto useLanguage = [](const char* aFile) {
            GetLanguageManager()->SetLanguageFile(QLatin1String(aFile));
            GetLanguageManager()->LoadLanguageFile();
        };
        // Switching before the dialog opens makes the first reading of the path bar Czech.
        useLanguage("cestina.lng");
        // The guard restores the default hooks and English even when a check returns early, so
        // later tests see English texts.
        const auto restore = qScopeGuard([&] {
            SettingsDialogHooks() = TSettingsDialogHooks();
            useLanguage("english.lng");
        });
        // The hook makes the settings dialog build the real folder chooser on its
        // automatic-download page.
        SettingsDialogHooks().CreateFolderChooser = &NewServerFolderChooser;
        TModalDriver driver;
        QString before, after, root;
        driver.Then([&](QWidget* dialog) {
            TSelectServerFolderFrame* frame = Frame(dialog);
            before = frame->PathBar()->text();
            auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("TreeView1"));
            auto* languages = dialog->findChild<QListWidget*>(QStringLiteral("listLanguages"));
            // Clicks the page tree's nodes one by one until the language list becomes visible; if
            // it never shows, the loop simply ends at the last node.
            for (QTreeWidgetItemIterator it(tree); *it && !languages->isVisible(); ++it) {
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(*it).center());
            }
            const QList<QListWidgetItem*> english =
                languages->findItems(QStringLiteral("english.lng"), Qt::MatchExactly);
            // If "english.lng" is not listed, nothing is clicked and `after` stays Czech, so the
            // comparison below fails.
            if (!english.isEmpty()) {
                QTest::mouseClick(languages->viewport(), Qt::LeftButton, {},
                                  languages->visualItemRect(english.first()).center());
            }
            after = frame->PathBar()->text();
            const QTreeWidget* folders = frame->FolderTree();
            // The account root is the last top-level node, after Favorites when that root is
            // present.
            root = folders->topLevelItem(folders->topLevelItemCount() - 1)->text(0);
            // Cancel closes the dialog, so Show returns and the comparisons run.
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnCancel")), Qt::LeftButton);
        });
        TfrmSettings::Show(TfrmSettings::pgDownloadAuto);
        // Zero pending means the queued callback really ran.
        QCOMPARE(driver.Pending(), 0);
        QCOMPARE(before, QStringLiteral("Moje soubory"));
        QCOMPARE(after, QStringLiteral("My files"));
        QCOMPARE(root, QStringLiteral("My files"));
    }

    void frameWithoutAccountShowsPlaceholder() {
        TSelectServerFolderFrame frame;
        frame.SetUserparams(nullptr);
        // With no account the tree holds one "?" root, the bar is disabled and the selection is
        // anonymous.
        QCOMPARE(frame.FolderTree()->topLevelItemCount(), 1);
        QCOMPARE(frame.FolderTree()->topLevelItem(0)->text(0), QStringLiteral("?"));
        QVERIFY(!frame.PathBar()->isEnabled());
        QCOMPARE(frame.CurrSelectedFolder()->_type(), FolderTypeEnum::anonymous);
        QVERIFY(frame.CurrSelectedPath().isEmpty());
    }

    // The drop-down offers the roots, then the folders used last; a folder
    // that no longer exists leaves the history.
    void dropDownDropsGoneFolders() {
        const TUserParamsPtr alice = GetAccounts()->p_GetUserParams("alice", 0);
        // Neither "/Gone" nor "/Music/Old" exists in alice's seeded tree (Music holds only Live);
        // only "/Docs" does.
        alice->AddFolderToHistory("/Gone");
        alice->AddFolderToHistory("/Docs");
        alice->AddFolderToHistory("/Music/Old");
        TSelectServerFolderFrame frame;
        frame.SetUserparams(alice);
        QStringList offered;
        for (QAction* action : frame.DropDownMenu()->actions()) {
            offered.append(action->text());
        }
        // Account root and Favorites come first, then the history entries that still exist.
        QCOMPARE(offered, (QStringList{s_LangText(444), "Favorites", "Docs"}));
        // Building the menu also pruned the missing folders from the stored history.
        QCOMPARE(alice->HistorySelectedServerFolders(), QStringList{"/Docs"});
        QVERIFY(!frame.DropDownButton()->isHidden());
        // The last action is the surviving "/Docs" entry; triggering it selects that path.
        frame.DropDownMenu()->actions().last()->trigger();
        QCOMPARE(frame.CurrSelectedPath(), QStringLiteral("/Docs"));
        // Removes the entry so it does not carry over into later tests on alice's history.
        alice->RemoveFolderFromHistory("/Docs");
    }

    // The button beside the path: with folders chosen before it lists them
    // with the roots; without, that list would only repeat the roots, so it
    // opens the tree, from which the user picks a folder.
    void dropDownButtonOpensTheTreeWithoutHistory_data() {
        QTest::addColumn<QString>("history");
        QTest::newRow("no folder chosen before") << QString();
        QTest::newRow("a folder chosen before") << QStringLiteral("/Photos");
    }
    void dropDownButtonOpensTheTreeWithoutHistory() {
        QFETCH(QString, history);
        const TUserParamsPtr bob = GetAccounts()->p_GetUserParams("bob", 0);
        if (!history.isEmpty()) {
            bob->AddFolderToHistory(history);
        }
        // Removes the added entry even when a check fails, so both rows start from the same
        // history.
        auto forget = qScopeGuard([&] {
            if (!history.isEmpty()) {
                bob->RemoveFolderFromHistory(history);
            }
        });
        QWidget page;
        auto* layout = new QVBoxLayout(&page);
        auto* frame = new TSelectServerFolderFrame(&page);
        layout->addWidget(frame);
        page.resize(400, 100);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        frame->SetUserparams(bob);
        QVERIFY(!frame->DropDownButton()->isHidden());
        bool menuShown = false;
        // A menu runs its own loop until it closes.
        QTimer::singleShot(200, frame, [&] {
            menuShown = frame->DropDownMenu()->isVisible();
            frame->DropDownMenu()->close();
        });
        QTest::mouseClick(frame->DropDownButton(), Qt::LeftButton);
        QTreeWidget* tree = frame->FolderTree();
        if (history.isEmpty()) {
            QTRY_VERIFY(tree->isVisible());
            // Without history the click opened the tree, not the menu.
            QVERIFY(!menuShown);
            QTreeWidgetItem* node = FindNode(tree, QStringLiteral("Photos"));
            QVERIFY(node);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
            QTRY_VERIFY(!tree->isVisible());
            // Picking from the tree sets the path just as a pick from the path bar does.
            QCOMPARE(frame->CurrSelectedPath(), QStringLiteral("/Photos"));
        } else {
            // With history the menu opened, and the tree stayed closed.
            QTRY_VERIFY(menuShown);
            QVERIFY(!tree->isVisible());
        }
    }

    // The refresh button empties the cache and reads the tree again.
    void refreshReadsTheTreeAgain() {
        TSelectServerFolderFrame frame;
        frame.SetUserparams(GetAccounts()->p_GetUserParams("bob", 0));
        // One read when the account was set; the refresh click must add exactly one more.
        QCOMPARE(Listings("bob"), 1);
        QTest::mouseClick(frame.RefreshButton(), Qt::LeftButton);
        QCOMPARE(Listings("bob"), 2);
        // The re-read tree still holds bob's folder.
        QVERIFY(FindNode(frame.FolderTree(), "Photos"));
    }

    // The upload chooser lists the accounts with a session after the
    // placeholder, starts from what it is given and hands back what the
    // user chose.
    void uploadParamsFromInitialValues() {
        TModalDriver driver;
        QStringList users;
        QString chosenPath;
        bool adultTicked = false;
        driver.Then([&](QWidget* dialog) {
            auto* combo = dialog->findChild<QComboBox*>("cmbUsers");
            users = ComboTexts(combo);
            chosenPath = Frame(dialog)->CurrSelectedPath();
            adultTicked = dialog->findChild<QCheckBox*>("cbAdultContent")->isChecked();
            // The visibility passed in (2) is the combo index shown.
            QCOMPARE(dialog->findChild<QComboBox*>("cmbVisibility")->currentIndex(), 2);
            // ClickChild is used where OK ends the dialog; where OK opens a message box, the tests
            // use ClickLater and handle the box in the next Then.
            ClickChild(dialog, "btnOK");
        });
        QString account;
        QString path;
        int visibility = -1;
        bool adult = false;
        // Starts from "BOB" and "/photos" in the wrong letter case, visibility 2 and adult ticked;
        // the results come back through the reference arguments.
        QVERIFY(TfrmSelectAccountAndFolder::SelectUploadParams("BOB", 2, "/photos", true, account, visibility,
                                                               path, adult));
        QCOMPARE(driver.Unexpected(), 0);
        // The placeholder comes first as "- text -", then only the accounts with a session; carol
        // is absent.
        QCOMPARE(users, (QStringList{QStringLiteral("- %1 -").arg(s_LangText(240)), "alice", "bob"}));
        // "/photos" was resolved to the tree's spelling "/Photos".
        QCOMPARE(chosenPath, QStringLiteral("/Photos"));
        QVERIFY(adultTicked);
        QCOMPARE(account, QStringLiteral("bob"));
        QCOMPARE(path, QStringLiteral("/Photos"));
        QCOMPARE(visibility, 2);
        QVERIFY(adult);
        // The chosen folder is placed first in the account's history.
        QCOMPARE(GetAccounts()->p_GetUserParams("bob", 0)->HistorySelectedServerFolders().value(0),
                 QStringLiteral("/Photos"));
    }

    // An account without a session is not offered: the first account is
    // chosen; the user picks a folder in the path bar and another account.
    void uploadParamsUserPicksFolder() {
        TModalDriver driver;
        QString firstShown;
        driver.Then([&](QWidget* dialog) {
            auto* combo = dialog->findChild<QComboBox*>("cmbUsers");
            firstShown = combo->currentText();
            PickFolder(Frame(dialog), "Live");
            ClickChild(dialog, "btnOK");
        });
        QString account;
        QString path;
        int visibility = -1;
        bool adult = true;
        // Carol has no session, so alice is shown. Adult starts true here but the unticked box
        // returns false, and visibility comes back as the 0 passed in.
        QVERIFY(TfrmSelectAccountAndFolder::SelectUploadParams("carol", 0, QString(), false, account,
                                                               visibility, path, adult));
        QCOMPARE(driver.Unexpected(), 0);
        QCOMPARE(firstShown, QStringLiteral("alice"));
        QCOMPARE(account, QStringLiteral("alice"));
        QCOMPARE(path, QStringLiteral("/Music/Live"));
        QCOMPARE(visibility, 0);
        QVERIFY(!adult);
    }

    // OK on the placeholder is refused with text 575; choosing an account
    // then shows its root.
    void uploadParamsRefusesPlaceholder() {
        TModalDriver driver;
        QString refusal;
        driver.Then([&](QWidget* dialog) {
            // An empty initial account leaves the placeholder selected and the tree showing only
            // "?".
            QCOMPARE(dialog->findChild<QComboBox*>("cmbUsers")->currentIndex(), 0);
            QCOMPARE(Frame(dialog)->FolderTree()->topLevelItem(0)->text(0), QStringLiteral("?"));
            ClickLater(dialog, "btnOK");
        });
        driver.Then([&](QWidget* box) {
            refusal = BoxMessage(box);
            ClickChild(box, "btnOK");
        });
        driver.Then([&](QWidget* dialog) {
            // Index 2 is bob: placeholder, alice, bob.
            dialog->findChild<QComboBox*>("cmbUsers")->setCurrentIndex(2);
            QVERIFY(FindNode(Frame(dialog)->FolderTree(), "Photos"));
            ClickChild(dialog, "btnOK");
        });
        QString account;
        QString path;
        int visibility = -1;
        bool adult = false;
        QVERIFY(TfrmSelectAccountAndFolder::SelectUploadParams(QString(), 1, QString(), false, account,
                                                               visibility, path, adult));
        QCOMPARE(driver.Unexpected(), 0);
        QCOMPARE(refusal, s_LangText(575));
        QCOMPARE(account, QStringLiteral("bob"));
        // Bob's root was chosen, and the root reads as an empty path.
        QVERIFY(path.isEmpty());
    }

    // Moving files: the folder they are in is refused, another accepted.
    void selectFolderRefusesTheCurrentFolder() {
        TModalDriver driver;
        QString refusal;
        QString heading;
        driver.Then([&](QWidget* dialog) {
            heading = dialog->findChild<QLabel*>("lblHeading")->text();
            // The current folder passed in is preselected, so OK with it unchanged is refused.
            QCOMPARE(Frame(dialog)->CurrSelectedPath(), QStringLiteral("/Docs"));
            ClickLater(dialog, "btnOK");
        });
        driver.Then([&](QWidget* box) {
            refusal = BoxMessage(box);
            ClickChild(box, "btnOK");
        });
        // Starts non-empty so the final comparison fails if the third callback never runs.
        QString fault = QStringLiteral("not shown");
        driver.Then([&fault](QWidget* dialog) {
            PickFolder(Frame(dialog), "Music");
            fault = PathBarFault(Frame(dialog), "Music");
            ClickChild(dialog, "btnOK");
        });
        QString selected;
        QVERIFY(TfrmSelectFolder::SelectFolder("alice", "/Docs", "Move", "Move 2 files", selected));
        QCOMPARE(driver.Unexpected(), 0);
        // The refusal box shows text 628.
        QCOMPARE(refusal, s_LangText(628));
        QCOMPARE(heading, QStringLiteral("Move 2 files"));
        // The second OK returns the newly picked folder.
        QCOMPARE(selected, QStringLiteral("/Music"));
        QCOMPARE(fault, QString());
        QCOMPARE(GetAccounts()->p_GetUserParams("alice", 0)->HistorySelectedServerFolders().value(0),
                 QStringLiteral("/Music"));
    }

    void selectFolderUnknownAccount() {
        TModalDriver driver;
        QString error;
        driver.Then([&](QWidget* box) {
            error = BoxMessage(box);
            ClickChild(box, "btnOK");
        });
        QString selected = "stale";
        // An unknown account returns false, clears the stale output and shows one error box: text
        // 188 followed by the login in parentheses.
        QVERIFY(!TfrmSelectFolder::SelectFolder("nobody", QString(), "Move", "Move", selected));
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(selected.isEmpty());
        QCOMPARE(error, s_LangText(188) + " (nobody)");
    }

    void downloadAccount_data() {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("shown");
        // Row columns: the account passed in, then the account the combo should show first.
        QTest::newRow("empty: the first account") << QString() << "alice";
        QTest::newRow("letter case ignored") << "Bob"
                                             << "bob";
        QTest::newRow("without a session: the first") << "carol"
                                                      << "alice";
    }
    void downloadAccount() {
        QFETCH(QString, initial);
        QFETCH(QString, shown);
        TModalDriver driver;
        QString selectedFirst;
        QStringList users;
        QString credit;
        driver.Then([&](QWidget* dialog) {
            auto* combo = dialog->findChild<QComboBox*>("cmbUsers");
            selectedFirst = combo->currentText();
            users = ComboTexts(combo);
            credit = dialog->findChild<QLabel*>("lbCredit")->text();
            // The download chooser has no placeholder, so index 1 is bob.
            combo->setCurrentIndex(1);
            ClickChild(dialog, "btnOK");
        });
        QString selected;
        QVERIFY(TfrmSelectAccount::SelectDownloadAccount(initial, selected));
        QCOMPARE(driver.Unexpected(), 0);
        QCOMPARE(selectedFirst, shown);
        QCOMPARE(users, (QStringList{"alice", "bob"}));
        // The credit label begins with text 146 and a colon.
        QVERIFY(credit.startsWith(s_LangText(146) + ": "));
        QCOMPARE(selected, QStringLiteral("bob"));
    }
};

// QTEST_MAIN creates the application and runs the private slots; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestFolderChooser)
#include "tst_FolderChooser.moc"
