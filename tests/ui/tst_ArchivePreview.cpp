#include "CutTestSupport.h"
#include "RarTestArchives.h"
#include "TestOpener.h"
#include "WidgetTestSupport.h"
#include "fDownloadList.h"
#include "fMain.Hooks.h"
#include "fMain.Menus.h"
#include "fMain.h"
#include "uCommandLine.h"
#include "uDownload.Views.h"
#include "uDownload.h"
#include "uIniFile.h"
#include "uListViewHelper.h"
#include "uRar.h"
#include "uShared.LocalPath.h"
#include "uShared.Messages.h"
#include "uThreadEx.h"

#include <QBuffer>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <unistd.h>

// The archive tab of the main window, driven as the user does: the
// download row clicked, the tab opened, entries clicked, double-clicked or
// Entered, the commands triggered and their dialogs answered.
class TestArchivePreview : public QObject {
    Q_OBJECT

    std::unique_ptr<TProgramWithTexts> FProgram;
    std::unique_ptr<TMainForm> FForm;
    std::unique_ptr<TFakeOpener> FOpener;
    QString FSaveDir;

    QString SaveFile(const QString& aName) const { return FSaveDir + QLatin1Char('/') + aName; }
    QString TempFolder(const QString& aArchive) const {
        return FSaveDir + QStringLiteral("/kavrin-rar-temp/(") + QFileInfo(aArchive).completeBaseName() +
               QLatin1Char(')');
    }

    // A finished download of the file in the save folder.
    TDownloadPtr AddDownload(const QString& aName, TDownloadStatus aStatus = TDownloadStatus::dsFull) {
        auto download = std::make_shared<TDownloadClass>();
        download->fvAccount.Set(QStringLiteral("demo"));
        download->fvURL.Set(QStringLiteral("https://kavrin.example/file/") + aName);
        download->fvFileName.Set(aName);
        download->fvSavePath.Set(SaveFile(aName));
        download->fvStatus.store(aStatus);
        TuDownloadViews::DOWNW_AddItemToDownloadView(download);
        return download;
    }
    void WriteFile(const QString& aName, const QByteArray& aBytes) {
        QFile file(SaveFile(aName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(aBytes), aBytes.size());
    }

    TAdvListView* DownloadView() const { return DownloadListFrame()->Down_URLView; }
    void ClickDownload(int aRow) {
        const QRect rect =
            DownloadView()->visualRect(DownloadView()->model()->index(aRow, TDownloadListModel::colAccount));
        QTest::mouseClick(DownloadView()->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // The archive tab opened by a click on it.
    void OpenArchiveTab() {
        QTabBar* tabs = FForm->InfoPageControl->tabBar();
        QTRY_VERIFY(tabs->isTabVisible(TMainForm::ipRAR));
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(TMainForm::ipRAR).center());
        QCOMPARE(FForm->InfoPageControl->currentIndex(), int(TMainForm::ipRAR));
    }
    // The download's archive shown in the tab.
    void ShowArchive(const QString& aName) {
        ClickDownload(0);
        OpenArchiveTab();
        QCOMPARE(Preview().State().RarArchiveName, aName);
    }

    TRarPreview& Preview() const { return *FForm->RarPreview; }
    QTreeWidget* Entries() const { return FForm->RARView; }
    QStringList EntryNames() const {
        QStringList names;
        for (int i = 0; i < Entries()->topLevelItemCount(); ++i) {
            names.append(Entries()->topLevelItem(i)->text(0));
        }
        return names;
    }
    QRect EntryRect(const QString& aName) const {
        const QList<QTreeWidgetItem*> found = Entries()->findItems(aName, Qt::MatchExactly);
        return found.isEmpty() ? QRect() : Entries()->visualItemRect(found.first());
    }
    void ClickEntry(const QString& aName) {
        const QRect rect = EntryRect(aName);
        QVERIFY(rect.isValid());
        QTest::mouseClick(Entries()->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // Runs an extraction started by the user's action and waits for its end
    // (the archive helper runs several times slower under a sanitizer).
    template <class Action> void Extracting(Action aAction) {
        QSignalSpy finished(&Preview(), &TRarPreview::ExtractionFinished);
        aAction();
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() > 0, 30000);
    }
    void EnterOn(const QString& aName) {
        ClickEntry(aName);
        // A picture's preview is extracted on the click; the user sees it
        // come before pressing Return (a request that finds the archive busy
        // for longer than a second is dropped, as on a slow machine).
        QTRY_VERIFY(!Preview().Extracting());
        Extracting([this] { QTest::keyClick(Entries(), Qt::Key_Return); });
    }

    static QString MessageOf(QWidget* aBox) {
        const auto* label = aBox->findChild<QLabel*>(QStringLiteral("lblMessage"));
        return label ? label->text() : QString();
    }
    static TModalDriver::TAction Press(const char* aButton, QString* aMessage = nullptr) {
        return [aButton, aMessage](QWidget* box) {
            if (aMessage) {
                *aMessage = MessageOf(box);
            }
            QTest::mouseClick(box->findChild<QPushButton*>(QLatin1String(aButton)), Qt::LeftButton);
        };
    }
    // The password dialog answered with the text typed into it.
    static TModalDriver::TAction TypePassword(const QString& aPassword, bool* aMasked = nullptr) {
        return [aPassword, aMasked](QWidget* dialog) {
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("edtValue0"));
            if (aMasked) {
                *aMasked = edit->echoMode() == QLineEdit::Password;
            }
            edit->setFocus();
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(edit, aPassword);
            QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                              Qt::LeftButton);
        };
    }

    static QByteArray Picture(Qt::GlobalColor aColor, int aWidth, int aHeight) {
        QImage image(aWidth, aHeight, QImage::Format_RGB32);
        image.fill(aColor);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG");
        return bytes;
    }
    static RarTestArchives::Entry File(const QString& aName, const QByteArray& aData) {
        RarTestArchives::Entry entry;
        entry.name = aName;
        entry.data = aData;
        return entry;
    }
    // The archive written to the save folder and its finished download
    // selected with the archive tab open.
    TDownloadPtr ShowNewArchive(const QString& aName, const QByteArray& aBytes) {
        if (!RarTestArchives::WriteArchive(SaveFile(aName), aBytes)) {
            return nullptr;
        }
        const TDownloadPtr download = AddDownload(aName);
        ClickDownload(0);
        OpenArchiveTab();
        return download;
    }
    // Table tokens as the window shows them.
    static QStringList Texts(QStringList aTokens) {
        for (QString& token : aTokens) {
            if (token == QLatin1String("yes")) {
                token = s_LangText(1);
            } else if (token == QLatin1String("no")) {
                token = s_LangText(2);
            } else if (token == QLatin1String("wrong")) {
                token = s_LangText(71);
            }
        }
        return aTokens;
    }
    // How the desktop opener is handed a local file.
    static QString Url(const QString& aPath) { return QUrl::fromLocalFile(aPath).toString(); }
    static QByteArray ReadAll(const QString& aPath) {
        QFile file(aPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void init() {
        FProgram = std::make_unique<TProgramWithTexts>();
        FOpener = std::make_unique<TFakeOpener>();
        CommandLine::SetArguments({QStringLiteral("kavrin-file-manager")});
        FSaveDir = FProgram->Home().Path() + QStringLiteral("/save");
        QVERIFY(QDir().mkpath(FSaveDir));
        GetSettings()->Folders()->SetDefaultSaveDir(FSaveDir);
        GetSettings()->SetRunCounter(5);
        GetSettings()->SetAutoCheckUpdate(false);
        GetSettings()->SetRARShowImgPrev(true);
        FForm = std::make_unique<TMainForm>();
        QSignalSpy done(FForm.get(), &TMainForm::FirstRunDone);
        FForm->show();
        QVERIFY(done.wait(10000));
        FForm->menu_Bottom->setChecked(true);
    }
    void cleanup() {
        FForm.reset();
        MainFormHooks() = TMainFormHooks();
        MainMenuHooks() = TMainMenuHooks();
        TWorkerRegistry::StopAndJoinAll();
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        FOpener.reset();
        FProgram.reset();
    }

    // What the list and the information box show for each kind of archive.
    void listing_data() {
        using namespace RarTestArchives;
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("password"); // typed when the archive asks; empty: no question
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("encrypted");
        // files, locked, right password, encrypted, multi-volume, solid
        QTest::addColumn<QStringList>("facts");
        // The texts are read once the language is loaded.
        const QString yes = QStringLiteral("yes");
        const QString no = QStringLiteral("no");
        const QList<Entry> two{File(QStringLiteral("a.txt"), "alpha"),
                               File(QStringLiteral("sub/b.txt"), "beta")};
        QTest::newRow("plain RAR5") << BuildRar5(two) << QString() << QStringList{"a.txt", "sub/b.txt"}
                                    << QStringList{no, no} << QStringList{"2", no, "", no, no, no};
        QList<Entry> windows{File(QStringLiteral("a.txt"), "alpha"),
                             File(QStringLiteral("sub\\b.txt"), "beta")};
        windows[1].windowsHost = true;
        QTest::newRow("plain RAR4 made on Windows")
            << BuildRar4(windows) << QString() << QStringList{"a.txt", "sub/b.txt"} << QStringList{no, no}
            << QStringList{"2", no, "", no, no, no};
        Options solid;
        solid.solid = true;
        QTest::newRow("solid RAR4") << BuildRar4(two, solid) << QString() << QStringList{"a.txt", "sub/b.txt"}
                                    << QStringList{no, no} << QStringList{"2", no, "", no, no, yes};
        Options firstVolume;
        firstVolume.volume = true;
        firstVolume.lastVolume = false;
        QList<Entry> split = two;
        split[1].splitAfter = true;
        QTest::newRow("first volume")
            << BuildRar5(split, firstVolume) << QString() << QStringList{"a.txt", "sub/b.txt"}
            << QStringList{no, no} << QStringList{"2", no, "", no, yes, no};
        QList<Entry> secret = two;
        secret[1].encrypted = true;
        QTest::newRow("encrypted entry")
            << BuildRar5(secret) << QString() << QStringList{"a.txt", "sub/b.txt"} << QStringList{no, yes}
            << QStringList{"2", no, "", yes, no, no};
        Options locked;
        locked.headerEncrypted = true;
        locked.headerPassword = QStringLiteral("secret");
        QTest::newRow("encrypted headers")
            << BuildRar5(two, locked) << QStringLiteral("secret") << QStringList() << QStringList()
            << QStringList{"?", yes, "wrong", yes, no, no};
        QTest::newRow("Unicode names")
            << BuildRar5({File(QStringLiteral("Příliš žluťoučký kůň.txt"), "x"),
                          File(QStringLiteral("日本語/ファイル.txt"), "y")})
            << QString() << QStringList{"Příliš žluťoučký kůň.txt", "日本語/ファイル.txt"}
            << QStringList{no, no} << QStringList{"2", no, "", no, no, no};
        const QByteArray whole =
            BuildRar5({File(QStringLiteral("first.txt"), "1"), File(QStringLiteral("second.txt"), "2"),
                       File(QStringLiteral("third.txt"), "3")});
        QTest::newRow("cut inside the third header")
            << whole.left(whole.indexOf("third.txt") - 4) << QString()
            << QStringList{"first.txt", "second.txt"} << QStringList{no, no}
            << QStringList{"2", no, "", no, no, no};
    }
    void listing() {
        QFETCH(QByteArray, archive);
        QFETCH(QString, password);
        QFETCH(QStringList, names);
        QFETCH(QStringList, encrypted);
        QFETCH(QStringList, facts);
        encrypted = Texts(encrypted);
        facts = Texts(facts);
        QVERIFY(RarTestArchives::WriteArchive(SaveFile(QStringLiteral("listed.rar")), archive));
        AddDownload(QStringLiteral("listed.rar"));
        TModalDriver driver;
        bool masked = false;
        if (!password.isEmpty()) {
            driver.Then(TypePassword(password, &masked));
        }
        ClickDownload(0);
        OpenArchiveTab();
        QCOMPARE(driver.Pending(), 0);
        QCOMPARE(driver.Unexpected(), 0);
        QCOMPARE(masked, !password.isEmpty());
        QCOMPARE(EntryNames(), names);
        QStringList encryptedColumn;
        for (int i = 0; i < Entries()->topLevelItemCount(); ++i) {
            encryptedColumn.append(Entries()->topLevelItem(i)->text(3));
        }
        QCOMPARE(encryptedColumn, encrypted);
        // Entries that cannot be extracted here say so.
        for (int i = 0; i < Entries()->topLevelItemCount(); ++i) {
            if (encrypted[i] == s_LangText(1)) {
                QCOMPARE(Entries()->topLevelItem(i)->toolTip(0),
                         s_LangText(QStringLiteral("rarlockedentry")));
            }
        }
        const QStringList shown{FForm->LabelRARFilesCount->text(),    FForm->LabelRARLocked->text(),
                                FForm->LabelRARRightPassword->text(), FForm->LabelRAREncrypted->text(),
                                FForm->LabelRARMultivolume->text(),   FForm->LabelRARSolid->text()};
        QCOMPARE(shown, facts);
        // A yes in "locked" or "encrypted" is red.
        QCOMPARE(FForm->LabelRARLocked->styleSheet().contains(QLatin1String("red")),
                 facts[1] == s_LangText(1));
        QCOMPARE(FForm->LabelRAREncrypted->styleSheet().contains(QLatin1String("red")),
                 facts[3] == s_LangText(1));
        // The password action is offered once the archive asked for one.
        QCOMPARE(FForm->aSetPassword->isEnabled(), !password.isEmpty());
        if (!password.isEmpty()) {
            QCOMPARE(ArchiveDownload()->fvRARPassword.Get(), password);
        }
    }

    // The size column, the extension column, the unpacked size and the
    // comment; a file that is not an archive clears the tab.
    void entryColumnsAndOtherFiles() {
        TModalDriver driver;
        RarTestArchives::Options commented;
        commented.comment = QStringLiteral("Greetings");
        const QByteArray big(1234567, 'z');
        ShowNewArchive(
            QStringLiteral("cols.rar"),
            RarTestArchives::BuildRar5({File(QStringLiteral("dir.v2/Big.Data.TXT"), big)}, commented));
        QCOMPARE(EntryNames(), QStringList{"dir.v2/Big.Data.TXT"});
        QTreeWidgetItem* row = Entries()->topLevelItem(0);
        QCOMPARE(row->text(1), QStringLiteral("TXT"));
        QCOMPARE(row->text(2), QStringLiteral("1 234 567 "));
        QCOMPARE(FForm->LabelRARUncompressed->text(), QStringLiteral("1.23 MB"));
        QCOMPARE(FForm->MemoComment->toPlainText(), QStringLiteral("Greetings"));
        // A download of another kind hides the tab and empties it.
        WriteFile(QStringLiteral("notes.txt"), "text");
        AddDownload(QStringLiteral("notes.txt"));
        const int notesRow = TuDownloadViews::Model()->RowOf(GetDownloadList().last().get());
        ClickDownload(notesRow);
        QTRY_VERIFY(!FForm->InfoPageControl->tabBar()->isTabVisible(TMainForm::ipRAR));
        QCOMPARE(Entries()->topLevelItemCount(), 0);
        QCOMPARE(FForm->LabelRARFilesCount->text(), QString());
        QCOMPARE(FForm->MemoComment->toPlainText(), QString());
    }

    // The entries read whole beside free width, at the sizes the window
    // has on common screens and on the smallest one.
    void entriesReadWholeBesideFreeWidth_data() { AddScreenRows(); }
    void entriesReadWholeBesideFreeWidth() {
        QFETCH(QString, language);
        QFETCH(QSize, window);
        FProgram->UseLanguage(language);
        FForm->p_SetStrings();
        FForm->resize(window);
        TModalDriver driver;
        ShowNewArchive(QStringLiteral("long.rar"),
                       RarTestArchives::BuildRar5(
                           {File(QStringLiteral("Fotky z dovolené 2026/Příliš žluťoučký kůň úpěl.jpeg"), "x"),
                            File(QStringLiteral("a.txt"), QByteArray(4321, 'a'))}));
        QCOMPARE(Entries()->topLevelItemCount(), 2);
        QTRY_VERIFY(Entries()->isVisible());
        SettleEvents();
        CheckNoCutBesideFreeWidth(Entries(), Entries()->header(), QStringLiteral("archive"), {{}, {}, false});
    }

    // A column the user sized by its header keeps that width when the list
    // is filled again (another archive) and is saved so; a column the user
    // never sized is fitted, and saved at its own width, not the fitted one.
    void aWidthTheUserSetIsKeptAndSaved() {
        TModalDriver driver;
        ShowNewArchive(
            QStringLiteral("first.rar"),
            RarTestArchives::BuildRar5({File(QStringLiteral("a rather long entry name.txt"), "x")}));
        QTRY_VERIFY(Entries()->isVisible());
        QHeaderView* header = Entries()->header();
        // The user narrows the name column, as dragging its edge does.
        header->resizeSection(0, 80);
        // Another archive fills the list again.
        WriteFile(
            QStringLiteral("second.rar"),
            RarTestArchives::BuildRar5({File(QStringLiteral("another long entry name.Extensionlong"), "y")}));
        AddDownload(QStringLiteral("second.rar"));
        ClickDownload(TuDownloadViews::Model()->RowOf(GetDownloadList().last().get()));
        QTRY_COMPARE(Preview().State().RarArchiveName, QStringLiteral("second.rar"));
        QTRY_COMPARE(EntryNames(), QStringList{"another long entry name.Extensionlong"});
        // The extension column, never sized, grows for its cell.
        QTRY_VERIFY(Entries()->columnWidth(1) > 87);
        QCOMPARE(Entries()->columnWidth(0), 80);
        FForm->p_SaveLayout();
        TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, false);
        QCOMPARE(ini->ReadInteger(QStringLiteral("settings"), QStringLiteral("rarcolwidths0"), 0), 80);
        QCOMPARE(ini->ReadInteger(QStringLiteral("settings"), QStringLiteral("rarcolwidths1"), 0), 87);
    }

    // Enter or a double click extracts the entry into the archive's own
    // folder below the save folder and opens it; the command extracts all,
    // with ordinary permissions.
    void extractOneAndAll() {
        const QByteArray photo = Picture(Qt::red, 40, 30);
        ShowNewArchive(
            QStringLiteral("music.rar"),
            RarTestArchives::BuildRar5({File(QStringLiteral("docs/readme.txt"), "read me"),
                                        File(QStringLiteral("photo.jpg"), photo),
                                        File(QStringLiteral("tools/run.sh"), "#!/bin/sh\necho hi\n")}));
        const QString folder = TempFolder(QStringLiteral("music.rar"));
        TModalDriver driver;
        ClickEntry(QStringLiteral("docs/readme.txt"));
        Extracting([this] {
            QTest::mouseDClick(Entries()->viewport(), Qt::LeftButton, {},
                               EntryRect(QStringLiteral("docs/readme.txt")).center());
        });
        QCOMPARE(ReadAll(folder + QStringLiteral("/docs/readme.txt")), QByteArray("read me"));
        QTRY_COMPARE(FOpener->Opened(), QStringList{Url(folder + QStringLiteral("/docs/readme.txt"))});
        // The file is left writable (the read-only mark is taken off).
        QVERIFY(QFileInfo(folder + QStringLiteral("/docs/readme.txt")).isWritable());

        Extracting([this] { FForm->aExtractAll->trigger(); });
        QCOMPARE(ReadAll(folder + QStringLiteral("/photo.jpg")), photo);
        const QString script = folder + QStringLiteral("/tools/run.sh");
        QCOMPARE(ReadAll(script), QByteArray("#!/bin/sh\necho hi\n"));
        QVERIFY(!(QFile::permissions(script) &
                  (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther)));
        QCOMPARE(driver.Unexpected(), 0);
        QCOMPARE(ArchiveDownload()->fvRARFileBeingExtracted.load(), false);
        // Extracting all opens nothing.
        QCOMPARE(FOpener->Opened().size(), 1);
    }

    // A download saved under a name that is not UTF-8 is listed in the
    // tab, and an entry extracted from it opens from a folder named in
    // valid text.
    void archiveNamedInBytesThatAreNotUtf8() {
        const QByteArray path = s_LocalPathBytes(FSaveDir) + "/caf\xE9.rar";
        // Qt's file classes cannot remove this name: the test home would stay.
        const auto removeArchive = qScopeGuard([&] { ::unlink(path.constData()); });
        const QString name = s_LocalPathFromBytes("caf\xE9.rar");
        QVERIFY(RarTestArchives::WriteArchive(
            s_LocalPathFromBytes(path),
            RarTestArchives::BuildRar5({File(QStringLiteral("docs/readme.txt"), "read me")})));
        AddDownload(name);
        TModalDriver driver;
        ShowArchive(name);
        QCOMPARE(EntryNames(), QStringList{"docs/readme.txt"});
        QCOMPARE(FForm->LabelRARFilesCount->text(), QStringLiteral("1"));
        EnterOn(QStringLiteral("docs/readme.txt"));
        const QString extracted = FSaveDir + QStringLiteral("/kavrin-rar-temp/(caf\uFFFD)/docs/readme.txt");
        QCOMPARE(ReadAll(extracted), QByteArray("read me"));
        QTRY_COMPARE(FOpener->Opened().size(), 1);
        QCOMPARE(QUrl(FOpener->Opened().constFirst()).toLocalFile(), extracted);
        QCOMPARE(driver.Unexpected(), 0);
    }

    // A program, a script or a launcher asks before it is opened (by its
    // type, also without a telling name); No opens nothing.  Pictures and
    // texts open without a question.
    void programsAskFirst_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<bool>("answerYes");
        const QByteArray exe = QByteArray("MZ\x90\x00\x03", 5) + QByteArray(200, '\0');
        const QByteArray elf = QByteArray("\x7f"
                                          "ELF\x02\x01\x01",
                                          7) +
                               QByteArray(200, '\0');
        QTest::newRow("setup.exe, No") << "setup.exe" << exe << true << false;
        QTest::newRow("setup.exe, Yes") << "setup.exe" << exe << true << true;
        QTest::newRow("shell script") << "install.sh" << QByteArray("#!/bin/sh\nrm -rf ~\n") << true << false;
        QTest::newRow("launcher") << "game.desktop"
                                  << QByteArray("[Desktop Entry]\nType=Application\nExec=sh\n") << true
                                  << false;
        QTest::newRow("program without extension") << "tool" << elf << true << false;
        QTest::newRow("photo.jpg") << "photo.jpg" << Picture(Qt::green, 8, 8) << false << false;
        QTest::newRow("text") << "readme.txt" << QByteArray("plain words") << false << false;
    }
    void programsAskFirst() {
        QFETCH(QString, entry);
        QFETCH(QByteArray, content);
        QFETCH(bool, asks);
        QFETCH(bool, answerYes);
        ShowNewArchive(QStringLiteral("pack.rar"), RarTestArchives::BuildRar5({File(entry, content)}));
        TModalDriver driver;
        QString question;
        if (asks) {
            driver.Then(Press(answerYes ? "btnOK" : "btnNo", &question));
        }
        EnterOn(entry);
        QCOMPARE(driver.Pending(), 0);
        QCOMPARE(driver.Unexpected(), 0);
        const QString path = TempFolder(QStringLiteral("pack.rar")) + QLatin1Char('/') + entry;
        QCOMPARE(ReadAll(path), content);
        QCOMPARE(question.startsWith(s_LangText(261)), asks);
        const bool opened = !asks || answerYes;
        QTRY_COMPARE(FOpener->Opened(), opened ? QStringList{Url(path)} : QStringList());
    }

    // Entries that would land outside the folder, links, encrypted entries
    // and a folder replaced by a link: nothing is written outside, the user
    // is told which entries were left out.
    void unsafeAndRefusedEntries() {
        using namespace RarTestArchives;
        Entry link = File(QStringLiteral("link"), "/etc/passwd");
        link.symlink = true;
        Entry secret = File(QStringLiteral("secret.txt"), "cipher");
        secret.encrypted = true;
        ShowNewArchive(QStringLiteral("evil.rar"),
                       BuildRar5({File(QStringLiteral("../escaped.txt"), "out"), link,
                                  File(QStringLiteral("/tmp/kavrin-absolute.txt"), "abs"), secret,
                                  File(QStringLiteral("docs/fine.txt"), "fine")}));
        const QString folder = TempFolder(QStringLiteral("evil.rar"));
        TModalDriver driver;
        QString told;
        driver.Then(Press("btnOK", &told));
        Extracting([this] { FForm->aExtractAll->trigger(); });
        QCOMPARE(driver.Pending(), 0);
        QVERIFY2(told.startsWith(s_LangText(QStringLiteral("rarskipped"))), qPrintable(told));
        for (const char* name : {"../escaped.txt", "/tmp/kavrin-absolute.txt", "link", "secret.txt"}) {
            QVERIFY2(told.contains(QLatin1String(name)), name);
        }
        QCOMPARE(ReadAll(folder + QStringLiteral("/docs/fine.txt")), QByteArray("fine"));
        QVERIFY(!QFileInfo::exists(FSaveDir + QStringLiteral("/kavrin-rar-temp/escaped.txt")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/kavrin-absolute.txt")));
        QVERIFY(!QFileInfo(folder + QStringLiteral("/link")).isSymLink());
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/secret.txt")));

        // One entry at a time: refused with a message, nothing opened.
        const QList<std::pair<QString, QString>> refused{
            {QStringLiteral("../escaped.txt"), s_LangText(QStringLiteral("rarskipped"))},
            {QStringLiteral("secret.txt"), s_LangText(QStringLiteral("rarlockedentry"))}};
        for (const auto& [entry, message] : refused) {
            driver.Then(Press("btnOK", &told));
            EnterOn(entry);
            QCOMPARE(driver.Pending(), 0);
            QVERIFY2(told.startsWith(message), qPrintable(told));
        }
        // A folder of the extraction replaced by a link to elsewhere.
        const QString elsewhere = FProgram->Home().Path() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QDir(folder + QStringLiteral("/docs")).removeRecursively());
        QVERIFY(QFile::link(elsewhere, folder + QStringLiteral("/docs")));
        driver.Then(Press("btnOK", &told));
        EnterOn(QStringLiteral("docs/fine.txt"));
        QCOMPARE(driver.Pending(), 0);
        QVERIFY(!QFileInfo::exists(elsewhere + QStringLiteral("/fine.txt")));
        QCOMPARE(driver.Unexpected(), 0);
        QCOMPARE(FOpener->Opened(), QStringList());
    }

    // The picture of the selected entry is shown; a second click loads
    // nothing again; selecting the download again extracts and loads it
    // anew; a click on the picture opens it.
    void picturePreview() {
        TModalDriver driver;
        const QByteArray red = Picture(Qt::red, 40, 30);
        ShowNewArchive(QStringLiteral("pics.rar"),
                       RarTestArchives::BuildRar5(
                           {File(QStringLiteral("photo.jpg"), red), File(QStringLiteral("notes.txt"), "n")}));
        const QString extracted = TempFolder(QStringLiteral("pics.rar")) + QStringLiteral("/photo.jpg");
        QTRY_VERIFY(FForm->ImgFrame->isVisible());
        QCOMPARE(ReadAll(extracted), red);
        const qint64 shown = FForm->ImageRAR->pixmap().cacheKey();
        QVERIFY(!FForm->ImageRAR->pixmap().isNull());

        // The copy on disk changed behind the preview's back: a second
        // click neither extracts nor loads again.
        const QByteArray blue = Picture(Qt::blue, 10, 10);
        QFile::setPermissions(extracted, QFile::permissions(extracted) | QFileDevice::WriteOwner);
        {
            QFile file(extracted);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(blue);
        }
        ClickEntry(QStringLiteral("photo.jpg"));
        QCOMPARE(FForm->ImageRAR->pixmap().cacheKey(), shown);
        QCOMPARE(ReadAll(extracted), blue);

        // A text entry hides the preview; the picture again shows the copy
        // on disk, which this listing extracted already.
        ClickEntry(QStringLiteral("notes.txt"));
        QVERIFY(!FForm->ImgFrame->isVisible());
        ClickEntry(QStringLiteral("photo.jpg"));
        QTRY_VERIFY(FForm->ImgFrame->isVisible());
        QCOMPARE(ReadAll(extracted), blue);

        // Selecting the download again extracts and loads the picture anew.
        const qint64 before = FForm->ImageRAR->pixmap().cacheKey();
        ClickDownload(0);
        QTRY_COMPARE(ReadAll(extracted), red);
        QTRY_VERIFY(FForm->ImageRAR->pixmap().cacheKey() != before);
        QVERIFY(FForm->ImgFrame->isVisible());

        QTest::mouseClick(FForm->ImageRAR, Qt::LeftButton);
        QTRY_COMPARE(FOpener->Opened(), QStringList{Url(extracted)});

        // Previews switched off: nothing is shown.
        GetSettings()->SetRARShowImgPrev(false);
        ClickEntry(QStringLiteral("photo.jpg"));
        QVERIFY(!FForm->ImgFrame->isVisible());
        QCOMPARE(driver.Unexpected(), 0);
    }

    // The password command shows the stored password masked and keeps what
    // the user types for the next listing, which asks no more.
    void passwordCommand() {
        RarTestArchives::Options locked;
        locked.headerEncrypted = true;
        locked.headerPassword = QStringLiteral("right");
        QVERIFY(RarTestArchives::WriteArchive(
            SaveFile(QStringLiteral("locked.rar")),
            RarTestArchives::BuildRar5({File(QStringLiteral("a.txt"), "a")}, locked)));
        AddDownload(QStringLiteral("locked.rar"));
        TModalDriver driver;
        driver.Then(TypePassword(QStringLiteral("wrong")));
        ClickDownload(0);
        OpenArchiveTab();
        QCOMPARE(driver.Pending(), 0);
        QCOMPARE(FForm->LabelRARRightPassword->text(), s_LangText(71));
        QVERIFY(FForm->aSetPassword->isEnabled());

        bool masked = false;
        QString shownText;
        driver.Then([&masked, &shownText](QWidget* dialog) {
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("edtValue0"));
            shownText = edit->text();
            TypePassword(QStringLiteral("right"), &masked)(dialog);
        });
        FForm->btnSetPassword->click();
        QCOMPARE(driver.Pending(), 0);
        QVERIFY(masked);
        QCOMPARE(shownText, QStringLiteral("wrong"));
        QCOMPARE(ArchiveDownload()->fvRARPassword.Get(), QStringLiteral("right"));
        QCOMPARE(driver.Unexpected(), 0);
        QCOMPARE(FForm->LabelRARLocked->text(), s_LangText(1));
    }

    // A download still running: its archive is listed again as it grows.
    void growingArchiveIsListedAgain() {
        TModalDriver driver;
        const QByteArray whole =
            RarTestArchives::BuildRar5({File(QStringLiteral("first.txt"), QByteArray(300, '1')),
                                        File(QStringLiteral("second.txt"), QByteArray(300, '2')),
                                        File(QStringLiteral("third.txt"), QByteArray(300, '3'))});
        const int cut = whole.indexOf("second.txt") - 4;
        QVERIFY(RarTestArchives::WriteArchive(SaveFile(QStringLiteral("grow.rar")), whole.left(cut)));
        const TDownloadPtr download = AddDownload(QStringLiteral("grow.rar"), TDownloadStatus::dsPart);
        ClickDownload(0);
        OpenArchiveTab();
        QCOMPARE(EntryNames(), QStringList{"first.txt"});
        {
            QFile file(SaveFile(QStringLiteral("grow.rar")));
            QVERIFY(file.open(QIODevice::Append));
            file.write(whole.mid(cut));
        }
        download->fvRARSegmentDone.store(true);
        QTRY_COMPARE(EntryNames(), (QStringList{"first.txt", "second.txt", "third.txt"}));
        QCOMPARE(download->fvRARSegmentDone.load(), false);
        // While the download thread writes, the archive is left alone.
        download->fvFileBeingAccessed.store(true);
        QVERIFY(RarTestArchives::WriteArchive(SaveFile(QStringLiteral("grow.rar")), whole.left(cut)));
        download->fvRARSegmentDone.store(true);
        QTRY_COMPARE(download->fvRARSegmentDone.load(), false);
        QCOMPARE(EntryNames(), (QStringList{"first.txt", "second.txt", "third.txt"}));
        download->fvFileBeingAccessed.store(false);
    }

    // Extracting all shows the archive's progress and keeps the download's
    // busy flag set until everything is written; the bar returns to 0.
    void extractAllProgressAndBusyFlag() {
        QList<RarTestArchives::Entry> entries;
        for (const char* name : {"one.bin", "two.bin", "three.bin", "four.bin"}) {
            entries.append(File(QLatin1String(name), QByteArray(200000, name[0])));
        }
        const TDownloadPtr download =
            ShowNewArchive(QStringLiteral("big.rar"), RarTestArchives::BuildRar5(entries));
        TModalDriver driver;
        QList<std::pair<int, bool>> seen;
        connect(FForm->RARProgress, &QProgressBar::valueChanged, this, [&seen, download](int aValue) {
            seen.append({aValue, download->fvRARFileBeingExtracted.load()});
        });
        Extracting([this] { FForm->aExtractAll->trigger(); });
        QVERIFY(std::any_of(seen.cbegin(), seen.cend(),
                            [](const auto& s) { return s.first > 0 && s.first < 100; }));
        for (const auto& [value, busy] : seen) {
            QVERIFY2(busy || value == 0, qPrintable(QString::number(value)));
        }
        QCOMPARE(FForm->RARProgress->value(), 0);
        QCOMPARE(download->fvRARFileBeingExtracted.load(), false);
        QCOMPARE(driver.Unexpected(), 0);
    }

    // While the download thread keeps writing the archive, a request to
    // extract is dropped after a short wait, without a word.
    void busyArchiveDropsTheRequest() {
        const TDownloadPtr download = ShowNewArchive(
            QStringLiteral("busy.rar"), RarTestArchives::BuildRar5({File(QStringLiteral("a.txt"), "a")}));
        TModalDriver driver;
        download->fvFileBeingAccessed.store(true);
        QSignalSpy dropped(&Preview(), &TRarPreview::ExtractionDropped);
        ClickEntry(QStringLiteral("a.txt"));
        QTest::keyClick(Entries(), Qt::Key_Return);
        QVERIFY(dropped.wait(5000));
        download->fvFileBeingAccessed.store(false);
        QVERIFY(!QFileInfo::exists(TempFolder(QStringLiteral("busy.rar")) + QStringLiteral("/a.txt")));
        QCOMPARE(FOpener->Opened(), QStringList());
        QCOMPARE(driver.Unexpected(), 0);
    }

    // At exit the temporary folder goes to the trash when "rarfilesdelete"
    // is on, and stays otherwise.
    void temporaryFolderAtExit_data() {
        QTest::addColumn<bool>("deleteAtExit");
        QTest::newRow("rarfilesdelete on") << true;
        QTest::newRow("rarfilesdelete off") << false;
    }
    void temporaryFolderAtExit() {
        QFETCH(bool, deleteAtExit);
        GetSettings()->SetRARDelTempDir(deleteAtExit);
        GetSettings()->SetConfirmEnd(false);
        ShowNewArchive(QStringLiteral("bye.rar"),
                       RarTestArchives::BuildRar5({File(QStringLiteral("bye.txt"), "bye")}));
        TModalDriver driver;
        ClickEntry(QStringLiteral("bye.txt"));
        Extracting([this] { FForm->aExtractAll->trigger(); });
        const QString root = FSaveDir + QStringLiteral("/kavrin-rar-temp");
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/(bye)/bye.txt")));
        QSignalSpy closed(FForm.get(), &TMainForm::ClosingDone);
        FForm->close();
        QTRY_COMPARE(closed.count(), 1);
        const QString trashed = FProgram->Home().Path() + QStringLiteral("/data/Trash/files/kavrin-rar-temp");
        QCOMPARE(QFileInfo::exists(root), !deleteAtExit);
        QCOMPARE(QFileInfo::exists(trashed + QStringLiteral("/(bye)/bye.txt")), deleteAtExit);
    }
};

QTEST_MAIN(TestArchivePreview)
#include "tst_ArchivePreview.moc"
