/*
 * Drives the settings dialog as a user would. RunDialog registers a TModalDriver callback, opens
 * TfrmSettings on a page, runs the case's steps and closes with Save or Cancel; the case then
 * reads "setup.ini" back through IniValue. Step turns short strings such as
 * "type:EditProxyPort:8080" into clicks and key presses, after ShowPageOf has clicked through the
 * tree until the named control is visible. Each case starts from a fresh TProgramWithTexts and an
 * "accounts.ini" holding alice and bob. Neither is signed in until SignIn gives it a session, and
 * cleanup releases hooks, workers, accounts and program so no case sees another's state.
 */
#include "TestOpener.h"
#include "WidgetTestSupport.h"
#include "fMain.Menus.h"
#include "fMain.h"
#include "fSettings.h"
#include "uAccounts.h"
#include "uIniFile.h"
#include "uSettings.Params.h"
#include "uShared.Crypto.h"
#include "uThreadEx.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QtTest>

// The settings dialog as the user meets it: each control's value in
// "setup.ini" after Save, Cancel, the page it opens on, the language that
// applies at once, the proxy password, the automatic-download accounts, the
// file types, the batch mode, the save-folder history and the report file.
class TestSettingsDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<TProgramWithTexts> FProgram;

    static QString SetupIni() {
        return GetSettings()->Folders()->UserAppDataFile(QStringLiteral("setup.ini"));
    }
    // Returns the whole file as text, or empty when it cannot be opened; used to search for a
    // secret anywhere in the file.
    static QString SetupIniText() {
        QFile file(SetupIni());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // "<missing>" tells an absent key from one stored empty. A cleared proxy password compares
    // with an empty string, while a removed history entry compares with "<missing>".
    static QString IniValue(const QString& section, const QString& key) {
        return TMemIniFile(SetupIni()).ReadString(section, key, QStringLiteral("<missing>"));
    }

    void WriteSetupIni(const QList<std::tuple<QString, QString, QString>>& aValues) {
        FProgram->WriteSetupIni(aValues);
    }

    // Looks a child up by object name; returns null when none has that name.
    template <class T> static T* Child(QWidget* dialog, const QString& name) {
        return dialog->findChild<T*>(name);
    }

    // Clicks the tree's nodes until the control's page is shown.
    static bool ShowPageOf(QWidget* dialog, QWidget* control) {
        auto* tree = Child<QTreeWidget>(dialog, QStringLiteral("TreeView1"));
        // Items are clicked in tree order, and the loop stops at the first page where the control
        // shows, leaving the dialog on that page; if no page shows it the result is false.
        for (QTreeWidgetItemIterator it(tree); *it && !control->isVisible(); ++it) {
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(*it).center());
        }
        return control->isVisible();
    }

    // Ctrl+A and Delete empty the field first, so the text replaces the shown value; empty text
    // leaves the field empty.
    static void TypeInto(QWidget* edit, const QString& text) {
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    // One step as the user takes it: "click:control", "type:control:text",
    // "choose:control:item" or "key:control:Home|End".
    static bool Step(QWidget* dialog, const QString& step) {
        // "type:EditProxyServer:  proxy.example  " splits into the verb, the control's name and
        // the text with its spaces intact.
        const QStringList parts = step.split(QLatin1Char(':'));
        QWidget* control = Child<QWidget>(dialog, parts.value(1));
        // A missing or never-shown control warns and returns false, which the caller's QVERIFY
        // turns into a failure.
        if (!control || !ShowPageOf(dialog, control)) {
            qWarning("no visible control %s", qPrintable(parts.value(1)));
            return false;
        }
        const QString verb = parts.value(0);
        if (verb == QLatin1String("click")) {
            // The click lands 6 pixels in from the left edge, at half the control's height.
            QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(6, control->height() / 2));
        } else if (verb == QLatin1String("type")) {
            // Parts after the name are joined again, so a text holding colons is typed whole, and
            // "type:x:" types nothing.
            TypeInto(control, parts.mid(2).join(QLatin1Char(':')));
        } else if (verb == QLatin1String("choose")) {
            // Home followed by N Down presses selects item N counting from 0, so
            // "choose:ComboUpBuffer:6" lands on the seventh item.
            QTest::keyClick(control, Qt::Key_Home);
            for (int i = 0; i < parts.value(2).toInt(); ++i) {
                QTest::keyClick(control, Qt::Key_Down);
            }
        } else if (verb == QLatin1String("key")) {
            // Any key other than "End" presses Home. An unknown verb does nothing and still
            // returns true.
            QTest::keyClick(control, parts.value(2) == QLatin1String("End") ? Qt::Key_End : Qt::Key_Home);
        }
        return true;
    }

    // Opens the dialog on the page, lets the user's steps run in it and
    // closes it with the button (btnSave or btnCancel), whatever the steps
    // found.
    static void RunDialog(int aPage, const std::function<void(QWidget*)>& aSteps, const char* aButton) {
        TModalDriver driver;
        // The callback is registered before Show because Show blocks until the dialog closes.
        driver.Then([&](QWidget* dialog) {
            aSteps(dialog);
            // The button is clicked even when a QVERIFY in the steps returned from them early, so
            // a failed step never leaves the dialog open.
            QTest::mouseClick(Child<QPushButton>(dialog, QLatin1String(aButton)), Qt::LeftButton);
        });
        TfrmSettings::Show(aPage);
        // Zero pending means the callback ran.
        QCOMPARE(driver.Pending(), 0);
        QCOMPARE(driver.Unexpected(), 0);
    }

    static void SignIn(const QString& aLogin) {
        // A session with a token, stored in the login's user params, is what the
        // automatic-download page counts as signed in, as automaticDownloadAccounts shows.
        auto session = std::make_shared<TAPINewSession>();
        session->token_id = QStringLiteral("token-") + aLogin;
        GetAccounts()->p_GetUserParams(aLogin, 0)->ReplaceAPIObject(session);
    }

private slots:
    void init() {
        FProgram = std::make_unique<TProgramWithTexts>();
        {
            // Two accounts, alice and bob, are written to the file; neither has a session.
            TMemIniFile ini(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("accounts.ini")));
            ini.WriteString(QStringLiteral("account(0)"), QStringLiteral("username"),
                            QStringLiteral("alice"));
            ini.WriteString(QStringLiteral("account(1)"), QStringLiteral("username"), QStringLiteral("bob"));
            ini.UpdateFile(true);
        }
        // Drops the accounts object so the next use reads the file just written.
        TAccounts::ReleaseInstance();
    }
    void cleanup() {
        SettingsDialogHooks() = TSettingsDialogHooks();
        TWorkerRegistry::StopAndJoinAll();
        TAccounts::ReleaseInstance();
        FProgram.reset();
    }

    void controlsToSetupIni_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        const QString s = QStringLiteral("settings");
        // Adds one row. The section is passed as a QString built once in the short locals s, p, e,
        // d and b.
        auto row = [](const char* name, const QStringList& steps, const QString& section, const char* key,
                      const char* stored) {
            QTest::newRow(name) << steps << section << QString::fromLatin1(key)
                                << QString::fromLatin1(stored);
        };
        row("confirm end off", {"click:CheckConfirmEnd"}, s, "confirmend", "0");
        row("confirm remove off", {"click:CheckConfirmFileRemove"}, s, "confirmfileremove", "0");
        row("one instance off", {"click:CheckOneInstance"}, s, "onlyoneinstance", "0");
        row("button captions off", {"click:CheckButtonCaptions"}, s, "showbuttoncaptions", "0");
        row("update check off", {"click:CheckUpdate"}, s, "autocheckupdate", "0");
        row("expert terminal", {"click:CheckExpertTerminal"}, s, "expertterminal", "1");
        row("grid lines", {"click:checkShowGrids"}, s, "showgridinlists", "1");
        row("alerts off", {"click:checkShowAlerts"}, s, "showalerts", "0");
        row("hidden from task bar", {"click:CheckHideFromTaskbar"}, s, "hideappfromtaskbar", "1");
        row("error report", {"click:cbLog"}, s, "logtransfererrors2", "1");
        row("remove finished downloads", {"click:CheckRemoveFinishedDownloads"}, s, "removefinisheddownloads",
            "1");
        row("remove finished uploads", {"click:CheckRemoveFinishedUploads"}, s, "removefinisheduploads", "1");
        row("archive files deleted", {"click:CheckRARDeleteFiles"}, s, "rarfilesdelete", "1");
        row("archive pictures off", {"click:CheckRARIMGPreview"}, s, "rarimgprev", "0");
        row("buffer chosen by hand", {"click:boxAutoBuffer"}, s, "autobuffer", "0");
        // Unchecking the automatic buffer enables the track: End gives 52428800 (50 × 1048576) and
        // Home gives 102400 (100 × 1024).
        row("largest buffer", {"click:boxAutoBuffer", "key:TrackBuffer:End"}, s, "memory_buffer", "52428800");
        row("least buffer", {"click:boxAutoBuffer", "key:TrackBuffer:Home"}, s, "memory_buffer", "102400");
        // While automatic, the track ignores End and the stored value is a whole number of
        // kilobytes: 999424 = 976 × 1024.
        row("buffer track disabled while automatic, whole kilobytes", {"key:TrackBuffer:End"}, s,
            "memory_buffer", "999424");
        row("download time-out", {"type:Edit_downHTTP_Timeout:25000"}, s, "downhttp_timeout", "25000");
        // 500 is raised to the least value, 1000; an empty field also stores 1000.
        row("download time-out below the least", {"type:Edit_downHTTP_Timeout:500"}, s, "downhttp_timeout",
            "1000");
        row("download time-out empty", {"type:Edit_downHTTP_Timeout:"}, s, "downhttp_timeout", "1000");
        // Only digits are taken, so "4x5y000" stores 45000; of fourteen digits, only the first
        // nine, 123456789, are kept.
        row("upload time-out takes digits only", {"type:Edit_upHTTP_Timeout:4x5y000"}, s, "uphttp_timeout",
            "45000");
        row("upload time-out of too many digits", {"type:Edit_upHTTP_Timeout:12345678901234"}, s,
            "uphttp_timeout", "123456789");
        row("download socket buffer", {"choose:ComboDownBuffer:3"}, s, "downhttp_buffer", "8192");
        row("upload socket buffer", {"choose:ComboUpBuffer:6"}, s, "uphttp_buffer", "65536");
        row("system HTTP client", {"choose:cbHTTPimplementation:1"}, s, "httpimpl", "1");
        row("segment attempts", {"type:SpinAttemptsMax:25"}, s, "download_attempts", "25");
        row("parts per download", {"type:SpinMDownloads:7"}, s, "multiplydownloads", "7");
        row("upload attempts", {"type:seUploadAttempts:12"}, s, "uploadattempts", "12");
        // Combo items 1 to 4 store 4, 3, 2 and 1, so the list order runs opposite to the stored
        // values.
        row("conflict: new name", {"choose:cmbDownloadConflictAction:1"}, s, "DownloadConflictAction", "4");
        row("conflict: overwrite", {"choose:cmbDownloadConflictAction:2"}, s, "DownloadConflictAction", "3");
        row("conflict: resume", {"choose:cmbDownloadConflictAction:3"}, s, "DownloadConflictAction", "2");
        row("conflict: do not download", {"choose:cmbDownloadConflictAction:4"}, s, "DownloadConflictAction",
            "1");
        row("uploads only for me", {"choose:cmbFileAccessibility:2"}, s, "upinitaccess", "2");
        const QString p = QStringLiteral("proxy");
        row("proxy server trimmed", {"type:EditProxyServer:  proxy.example  "}, p, "server", "proxy.example");
        row("proxy port", {"type:EditProxyPort:8080"}, p, "port", "8080");
        row("proxy port empty", {"type:EditProxyPort:"}, p, "port", "0");
        row("proxy port takes digits only", {"type:EditProxyPort:80a80"}, p, "port", "8080");
        row("proxy user", {"type:EditProxyUsername:bob"}, p, "username", "bob");
        const QString e = QStringLiteral("down_error");
        row("error recovery off", {"click:cbDownErrRcActive"}, e, "active", "0");
        row("error recovery limit", {"type:SpinDownErrRcLimit:45"}, e, "retrylimit", "45");
        const QString d = QStringLiteral("down_auto");
        // Minutes are stored as seconds: 5 gives 300, and 1000 gives 60000.
        row("refresh in minutes", {"type:daSpinRefreshInterval:5"}, d, "refresh", "300");
        row("refresh at most", {"type:daSpinRefreshInterval:1000"}, d, "refresh", "60000");
        // Turning the restriction on and ticking the second type box stores 4; turning it on with
        // no type ticked stores 0.
        row("only audio", {"click:chkUseDaGrpFilter", "click:daGrpFilter1"}, d, "filters", "4");
        row("restricted to no type", {"click:chkUseDaGrpFilter"}, d, "filters", "0");
        const QString b = QStringLiteral("up_batch");
        row("batches", {"click:rbUploadBatchMulti"}, b, "mode", "1");
        // Multi mode leaves automatic commit on unless its box is clicked.
        row("batches keep automatic commit", {"click:rbUploadBatchMulti"}, b, "autocommit", "1");
        row("batches committed by hand", {"click:rbUploadBatchMulti", "click:chkUploadBatchAutoCommit"}, b,
            "autocommit", "0");
    }
    void controlsToSetupIni() {
        QFETCH(QStringList, steps);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, stored);
        // Every row starts on the connection page, and ShowPageOf moves to the control's own page.
        RunDialog(
            TfrmSettings::pgConnection,
            [&](QWidget* dialog) {
                for (const QString& step : steps) {
                    QVERIFY(Step(dialog, step));
                }
            },
            "btnSave");
        QCOMPARE(IniValue(section, key), stored);
    }

    // Cancel keeps every setting; the file is still written.
    void cancelStoresNothing() {
        RunDialog(
            TfrmSettings::pgConnection,
            [&](QWidget* dialog) {
                for (const char* step : {"click:CheckConfirmEnd", "type:Edit_downHTTP_Timeout:25000",
                                         "type:EditProxyPassword:secret", "click:rbUploadBatchMulti"}) {
                    QVERIFY(Step(dialog, QLatin1String(step)));
                }
            },
            "btnCancel");
        // Each value still equals what a fresh setup holds, checked both in the file and in the
        // live settings.
        QCOMPARE(IniValue(QStringLiteral("settings"), QStringLiteral("confirmend")), QStringLiteral("1"));
        QCOMPARE(IniValue(QStringLiteral("settings"), QStringLiteral("downhttp_timeout")),
                 QStringLiteral("10000"));
        QCOMPARE(IniValue(QStringLiteral("proxy"), QStringLiteral("password")), QString());
        QCOMPARE(IniValue(QStringLiteral("up_batch"), QStringLiteral("mode")), QStringLiteral("0"));
        QVERIFY(GetSettings()->ConfirmEnd());
        QCOMPARE(GetSettings()->downHTTP_Timeout(), 10000);
    }

    void opensOnPage_data() {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("shown");
        // Each row gives the page asked for and the expected stacked page index; 42 is no page and
        // falls back to the first.
        QTest::newRow("connection (the menu)") << int(TfrmSettings::pgConnection) << 0;
        QTest::newRow("automatic download (its picture)") << int(TfrmSettings::pgDownloadAuto) << 3;
        QTest::newRow("file types, a node below another") << int(TfrmSettings::pgDownloadAutoFilter) << 7;
        QTest::newRow("no such page: the first node") << 42 << 0;
    }
    void opensOnPage() {
        QFETCH(int, asked);
        QFETCH(int, shown);
        int page = -1;
        QString node;
        RunDialog(
            asked,
            [&](QWidget* dialog) {
                page = Child<QStackedWidget>(dialog, QStringLiteral("PageControl1"))->currentIndex();
                node = Child<QTreeWidget>(dialog, QStringLiteral("TreeView1"))->currentItem()->text(0);
            },
            "btnCancel");
        QCOMPARE(page, shown);
        // Lists the language text ids of the tree captions by page index, so the selected node
        // must name the page shown.
        constexpr int captions[]{160, 161, 162, 518, 165, 163, 164, 517};
        QCOMPARE(node, s_LangText(captions[shown]));
    }

    // Every page reads whole in every language: no page scrolls sideways,
    // nothing of it lies right of what the dialog shows, and the General
    // page's last row is above the fold.  The dialog opens on General, as
    // the user met it, and every other page is clicked after it.
    void everyPageWhole_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("czech") << "cestina.lng" << QString();
        QTest::newRow("english") << "english.lng" << QString();
        QTest::newRow("slovak") << "slovencina.lng" << QString();
        QTest::newRow("english, then slovak chosen in it") << "english.lng"
                                                           << "slovencina.lng";
    }
    void everyPageWhole() {
        QFETCH(QString, language);
        QFETCH(QString, chosen);
        FProgram->UseLanguage(language);
        QStringList cut;
        RunDialog(
            TfrmSettings::pgGeneral,
            [&](QWidget* dialog) {
                auto* tree = Child<QTreeWidget>(dialog, QStringLiteral("TreeView1"));
                // The language is clicked in its list and then the General node, so the rest runs
                // after the dialog has re-labelled itself.
                if (!chosen.isEmpty()) {
                    auto* list = Child<QListWidget>(dialog, QStringLiteral("listLanguages"));
                    const QList<QListWidgetItem*> items = list->findItems(chosen, Qt::MatchExactly);
                    // A language missing from the list, or a list that is never shown, is recorded
                    // as a failure and the steps end.
                    if (items.isEmpty() || !ShowPageOf(dialog, list)) {
                        cut << QStringLiteral("no language ") + chosen;
                        return;
                    }
                    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                      list->visualItemRect(items.first()).center());
                    QTest::mouseClick(
                        tree->viewport(), Qt::LeftButton, {},
                        tree->visualItemRect(tree->topLevelItem(TfrmSettings::pgGeneral)).center());
                }
                // Each page scrolls in a scroll area of its own.
                const auto shownScroller = [&] {
                    return qobject_cast<QScrollArea*>(
                        Child<QStackedWidget>(dialog, QStringLiteral("PageControl1"))->currentWidget());
                };
                const auto check = [&](const QString& node) {
                    QScrollArea* scroller = shownScroller();
                    QWidget* page = scroller->widget();
                    if (scroller->horizontalScrollBar()->isVisible()) {
                        cut << node + QStringLiteral(": scrolls sideways");
                    }
                    // Anything whose right edge passes the visible part of the viewport counts as
                    // cut, reported by object name and its text property.
                    const QRect shown = scroller->viewport()->rect();
                    for (QWidget* widget : page->findChildren<QWidget*>()) {
                        const QRect at(widget->mapTo(scroller->viewport(), QPoint(0, 0)), widget->size());
                        if (widget->isVisible() && at.right() > shown.right()) {
                            cut << node + QStringLiteral(": ") + widget->objectName() + QLatin1Char(' ') +
                                       widget->property("text").toString();
                        }
                    }
                };
                check(QStringLiteral("first shown"));
                QScrollArea* scroller = shownScroller();
                // edtDownTimedQueueTimeToRun is the row whose bottom edge must lie within the
                // viewport's height on the General page.
                auto* lastRow = Child<QWidget>(dialog, QStringLiteral("edtDownTimedQueueTimeToRun"));
                if (lastRow->mapTo(scroller->viewport(), QPoint(0, lastRow->height())).y() >
                    scroller->viewport()->height()) {
                    cut << QStringLiteral("start of the queue below the fold");
                }
                // Every node is clicked, General included, and its page checked.
                for (QTreeWidgetItemIterator it(tree); *it; ++it) {
                    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                                      tree->visualItemRect(*it).center());
                    check((*it)->text(0));
                }
            },
            "btnCancel");
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("\n"))));
    }

    // The tool button opens the dialog on its first page; a language chosen
    // in the list re-labels the main window and the dialog at once and stays
    // after Cancel.
    void languageAppliesAtOnce() {
        // The settings command opens the dialog as the program wires it.
        MainMenuHooks().ShowSettings = [](int aPage) { TfrmSettings::Show(aPage); };
        // The guard clears the hook even when a QCOMPARE returns early.
        const auto unwire = qScopeGuard([] { MainMenuHooks().ShowSettings = nullptr; });
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Before the change, the action shows the English caption.
        QCOMPARE(form.TBSettings->text(), QStringLiteral("Settings"));
        TModalDriver driver;
        QString mainAction, mainTab, dialogButton;
        int page = -1;
        driver.Then([&](QWidget* dialog) {
            page = Child<QStackedWidget>(dialog, QStringLiteral("PageControl1"))->currentIndex();
            auto* list = Child<QListWidget>(dialog, QStringLiteral("listLanguages"));
            // If the list or the Czech entry is missing, nothing is clicked and the later
            // comparisons fail.
            if (ShowPageOf(dialog, list)) {
                const QList<QListWidgetItem*> czech =
                    list->findItems(QStringLiteral("cestina.lng"), Qt::MatchExactly);
                if (!czech.isEmpty()) {
                    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                      list->visualItemRect(czech.first()).center());
                }
            }
            // Labels are read while the dialog is open, so they show the language applied before
            // any Save.
            mainAction = form.TBSettings->text();
            mainTab = form.MainPageControl->tabText(TMainForm::pgDownload);
            dialogButton = Child<QPushButton>(dialog, QStringLiteral("btnSave"))->text();
            QTest::mouseClick(Child<QPushButton>(dialog, QStringLiteral("btnCancel")), Qt::LeftButton);
        });
        QTest::mouseClick(form.ToolBar1->widgetForAction(form.TBSettings), Qt::LeftButton);
        QTRY_COMPARE(driver.Pending(), 0);
        // The tool button opens page 0.
        QCOMPARE(page, 0);
        QCOMPARE(mainAction, QStringLiteral("Nastavení"));
        // Text 61 comes from the language now loaded, so the tab follows the change.
        QCOMPARE(mainTab, s_LangText(61));
        QCOMPARE(dialogButton, QStringLiteral("Uložit"));
        // Cancel keeps the chosen language, both loaded and stored.
        QCOMPARE(GetLanguageManager()->LanguageFile(), QStringLiteral("cestina.lng"));
        QCOMPARE(IniValue(QStringLiteral("settings"), QStringLiteral("language")),
                 QStringLiteral("cestina.lng"));
    }

    // The password is masked in its field and kept enciphered; the next
    // start reads it back.
    void proxyPasswordNeverInTheClear() {
        const QString password = QStringLiteral("Tajne heslo 42");
        bool masked = false;
        RunDialog(
            TfrmSettings::pgConnection,
            [&](QWidget* dialog) {
                auto* edit = Child<QLineEdit>(dialog, QStringLiteral("EditProxyPassword"));
                // The field must use password echo mode.
                masked = edit->echoMode() == QLineEdit::Password && edit->displayText() != password;
                QVERIFY(Step(dialog, QStringLiteral("type:EditProxyPassword:") + password));
            },
            "btnSave");
        QVERIFY(masked);
        // No word of the password may appear anywhere in the file.
        QVERIFY(!SetupIniText().contains(QStringLiteral("heslo")));
        const QString stored = IniValue(QStringLiteral("proxy"), QStringLiteral("password"));
        QVERIFY(!stored.isEmpty());
        // The stored value deciphers with the account password key back to what was typed.
        QCOMPARE(DecryptText(stored, GetSettings()->ProgramParams()->AccountPasswordKey()), password);
        // Releasing the settings and then loading a language reads the file anew, as at the next
        // start.
        TSettings::ReleaseInstance();
        FProgram->UseLanguage(QStringLiteral("english.lng"));
        QCOMPARE(GetSettings()->PROXY().Password, password);
    }

    // Stored values the dialog cannot show: a buffer of whole kilobytes on
    // the track, a socket buffer that is not offered replaced by 1024 even
    // after Cancel.
    void storedValuesShown() {
        // 1000000 is not a whole number of kilobytes, and 3000 is not an offered socket buffer.
        WriteSetupIni({{"settings", "memory_buffer", "1000000"},
                       {"settings", "autobuffer", "0"},
                       {"settings", "downhttp_buffer", "3000"},
                       {"settings", "uphttp_buffer", "16384"},
                       {"settings", "DownloadConflictAction", "3"}});
        int track = 0;
        QString label, down, up, conflict;
        bool trackEnabled = false;
        RunDialog(
            TfrmSettings::pgDownloads,
            [&](QWidget* dialog) {
                auto* slider = Child<QSlider>(dialog, QStringLiteral("TrackBuffer"));
                track = slider->value();
                trackEnabled = slider->isEnabled();
                label = Child<QLabel>(dialog, QStringLiteral("Label_Buffer"))->text();
                down = Child<QComboBox>(dialog, QStringLiteral("ComboDownBuffer"))->currentText();
                up = Child<QComboBox>(dialog, QStringLiteral("ComboUpBuffer"))->currentText();
                conflict =
                    Child<QComboBox>(dialog, QStringLiteral("cmbDownloadConflictAction"))->currentText();
            },
            "btnCancel");
        // 1000000 / 1024 = 976.56, so the track shows 976.
        QCOMPARE(track, 976);
        QVERIFY(trackEnabled);
        QCOMPARE(label, QStringLiteral("1 MB"));
        // The unoffered 3000 is shown as 1024 and, even after Cancel, stored as 1024, while the
        // memory buffer keeps its stored 1000000.
        QCOMPARE(down, QStringLiteral("1024"));
        QCOMPARE(up, QStringLiteral("16384"));
        // The stored 3 shows as language text 587.
        QCOMPARE(conflict, s_LangText(587));
        QCOMPARE(IniValue(QStringLiteral("settings"), QStringLiteral("downhttp_buffer")),
                 QStringLiteral("1024"));
        QCOMPARE(IniValue(QStringLiteral("settings"), QStringLiteral("memory_buffer")),
                 QStringLiteral("1000000"));
    }

    // Without a signed-in account the automatic download cannot be set up;
    // a session pass that ends while the dialog is open brings the accounts.
    void automaticDownloadAccounts() {
        // The stored values name bob and a move-when-finished action, although no account is
        // signed in yet.
        WriteSetupIni({{"down_auto", "account", "bob"},
                       {"down_auto", "enabled", "1"},
                       {"down_auto", "finish", "2"},
                       {"down_auto", "finishmove", "/Photos"},
                       {"down_auto", "queuesched", "1"}});
        bool disabledAtFirst = false, firstChosen = false, enabledAfter = false, moveChosen = false;
        QString account, folder;
        RunDialog(
            TfrmSettings::pgDownloadAuto,
            [&](QWidget* dialog) {
                auto* users = Child<QComboBox>(dialog, QStringLiteral("daCmbUsers"));
                auto* enable = Child<QCheckBox>(dialog, QStringLiteral("daChkEnableDownloadAuto"));
                auto* move = Child<QRadioButton>(dialog, QStringLiteral("daRbWhenFinished3"));
                // Before any sign-in, the account list is empty and disabled, the enable box
                // disabled and unchecked, the move choice disabled and queue scheduling unchecked.
                disabledAtFirst =
                    users->count() == 0 && !users->isEnabled() && !enable->isEnabled() &&
                    !enable->isChecked() && !move->isEnabled() &&
                    !Child<QCheckBox>(dialog, QStringLiteral("daChkScheduleToQueue"))->isChecked();
                // The first finish choice shows, even though "finish" is stored as 2.
                firstChosen = Child<QRadioButton>(dialog, QStringLiteral("daRbWhenFinished1"))->isChecked();
                SignIn(QStringLiteral("alice"));
                SignIn(QStringLiteral("bob"));
                // The message tells subscribers the accounts changed; QTRY_COMPARE then waits
                // until the list holds both.
                GetAccounts()->PostToSubscribers(cMsgAccountsChanged);
                QTRY_COMPARE(users->count(), 2);
                account = users->currentText();
                // Once the accounts appear, the stored choices come back: bob, enabled, move and
                // "/Photos".
                enabledAfter = users->isEnabled() && enable->isEnabled() && enable->isChecked();
                moveChosen = move->isChecked();
                folder = Child<QLineEdit>(dialog, QStringLiteral("daFrameSelFolder"))->text();
            },
            "btnSave");
        QVERIFY(disabledAtFirst);
        QVERIFY(firstChosen);
        QCOMPARE(account, QStringLiteral("bob"));
        QVERIFY(enabledAfter);
        QVERIFY(moveChosen);
        QCOMPARE(folder, QStringLiteral("/Photos"));
        QCOMPARE(IniValue(QStringLiteral("down_auto"), QStringLiteral("account")), QStringLiteral("bob"));
        QCOMPARE(IniValue(QStringLiteral("down_auto"), QStringLiteral("finish")), QStringLiteral("2"));
        QCOMPARE(IniValue(QStringLiteral("down_auto"), QStringLiteral("finishmove")),
                 QStringLiteral("/Photos"));
    }

    // With no signed-in account Save stores no account and no further action.
    void automaticDownloadWithoutAccounts() {
        WriteSetupIni(
            {{"down_auto", "account", "bob"}, {"down_auto", "enabled", "1"}, {"down_auto", "finish", "2"}});
        RunDialog(
            TfrmSettings::pgDownloadAuto, [](QWidget*) {}, "btnSave");
        // The account key is written with an empty value rather than left out, and the enable and
        // finish keys are set back to 0.
        QCOMPARE(IniValue(QStringLiteral("down_auto"), QStringLiteral("account")), QString());
        QCOMPARE(IniValue(QStringLiteral("down_auto"), QStringLiteral("enabled")), QStringLiteral("0"));
        QCOMPARE(IniValue(QStringLiteral("down_auto"), QStringLiteral("finish")), QStringLiteral("0"));
    }

    // Unchecking the file-type restriction unchecks every type and stores
    // "no restriction".
    void fileTypesCleared() {
        // 6 = 2 + 4 ticks the first two type boxes. With "only audio" storing 4, box i adds 2 to
        // the power i+1.
        WriteSetupIni({{"down_auto", "filters", "6"}}); // video and audio
        QList<bool> before, after;
        bool groupEnabled = true;
        RunDialog(
            TfrmSettings::pgDownloadAutoFilter,
            [&](QWidget* dialog) {
                for (int i = 0; i < 5; ++i) {
                    before << Child<QCheckBox>(dialog, QStringLiteral("daGrpFilter%1").arg(i))->isChecked();
                }
                // Unchecking the restriction unticks every type box and disables their group.
                QVERIFY(Step(dialog, QStringLiteral("click:chkUseDaGrpFilter")));
                for (int i = 0; i < 5; ++i) {
                    after << Child<QCheckBox>(dialog, QStringLiteral("daGrpFilter%1").arg(i))->isChecked();
                }
                groupEnabled = Child<QWidget>(dialog, QStringLiteral("daGrpFilter"))->isEnabled();
            },
            "btnSave");
        QCOMPARE(before, (QList<bool>{true, true, false, false, false}));
        QCOMPARE(after, (QList<bool>{false, false, false, false, false}));
        QVERIFY(!groupEnabled);
        // No restriction stores 1, unlike a restriction with no type ticked, which stores 0.
        QCOMPARE(IniValue(QStringLiteral("down_auto"), QStringLiteral("filters")), QStringLiteral("1"));
    }

    // The simple mode always commits at once: choosing it checks and
    // disables automatic commit.
    void simpleBatchModeCommits() {
        // The dialog starts in multi mode with manual commit, so the box is enabled and unchecked.
        WriteSetupIni({{"up_batch", "mode", "1"}, {"up_batch", "autocommit", "0"}});
        bool enabledBefore = false, checkedBefore = true, enabledAfter = true, checkedAfter = false;
        RunDialog(
            TfrmSettings::pgUploads,
            [&](QWidget* dialog) {
                auto* commit = Child<QCheckBox>(dialog, QStringLiteral("chkUploadBatchAutoCommit"));
                enabledBefore = commit->isEnabled();
                checkedBefore = commit->isChecked();
                // Choosing simple mode checks automatic commit and disables the box.
                QVERIFY(Step(dialog, QStringLiteral("click:rbUploadBatchSimple")));
                enabledAfter = commit->isEnabled();
                checkedAfter = commit->isChecked();
            },
            "btnSave");
        QVERIFY(enabledBefore);
        QVERIFY(!checkedBefore);
        QVERIFY(!enabledAfter);
        QVERIFY(checkedAfter);
        QCOMPARE(IniValue(QStringLiteral("up_batch"), QStringLiteral("mode")), QStringLiteral("0"));
        QCOMPARE(IniValue(QStringLiteral("up_batch"), QStringLiteral("autocommit")), QStringLiteral("1"));
    }

    // The history shows the folders that exist; a folder chosen in the
    // browser goes first and becomes the save folder; an entry can be
    // removed and the history cleared.
    void saveFolderHistory() {
        // Folders a, b and c exist under the program's home; the "missing" entry is never created.
        const QString base = FProgram->Home().Path();
        const QString a = base + QStringLiteral("/a"), b = base + QStringLiteral("/b"),
                      c = base + QStringLiteral("/c");
        for (const QString& folder : {a, b, c}) {
            QDir().mkpath(folder);
        }
        WriteSetupIni({{"settings", "default_save_dir", a},
                       {"save_dir_history", "item0", b},
                       {"save_dir_history", "item1", base + QStringLiteral("/missing")}});
        QStringList shown, afterBrowse, afterRemove, afterClear;
        TModalDriver driver;
        driver.Then([&](QWidget* dialog) {
            auto* box = Child<QComboBox>(dialog, QStringLiteral("EditSaveDir"));
            ShowPageOf(dialog, box);
            // The list starts with the combo's current text and then every entry. So {a, a, b}
            // means current a with entries a and b, the missing folder having been dropped.
            auto items = [box] {
                QStringList list{box->currentText()};
                for (int i = 0; i < box->count(); ++i) {
                    list << box->itemText(i);
                }
                return list;
            };
            shown = items();
            // A dialog opened from a dialog: a driver of its own answers it.
            TModalDriver inner;
            inner.Then([&](QWidget* browser) {
                if (auto* files = qobject_cast<QFileDialog*>(browser)) {
                    // Only a QFileDialog has its directory set to c; any other browser is simply
                    // accepted.
                    files->setDirectory(c);
                }
                // Queued, so done runs once the browser's own event loop has started.
                QMetaObject::invokeMethod(browser, "done", Qt::QueuedConnection,
                                          Q_ARG(int, QDialog::Accepted));
            });
            QTest::mouseClick(Child<QPushButton>(dialog, QStringLiteral("btnSelectSaveDir")), Qt::LeftButton);
            // c comes first and becomes current: {c, c, a, b}.
            afterBrowse = items();
            // Removing drops the current c, and the current text falls back to a.
            QTest::mouseClick(Child<QWidget>(dialog, QStringLiteral("btnactRemoveFromHistory")),
                              Qt::LeftButton);
            afterRemove = items();
            // Clearing keeps only the current folder.
            QTest::mouseClick(Child<QWidget>(dialog, QStringLiteral("btnactClearSaveDirHistory")),
                              Qt::LeftButton);
            afterClear = items();
            QTest::mouseClick(Child<QPushButton>(dialog, QStringLiteral("btnSave")), Qt::LeftButton);
        });
        TfrmSettings::Show(TfrmSettings::pgGeneral);
        QCOMPARE(driver.Pending(), 0);
        QCOMPARE(shown, (QStringList{a, a, b}));
        QCOMPARE(afterBrowse, (QStringList{c, c, a, b}));
        QCOMPARE(afterRemove, (QStringList{a, a, b}));
        QCOMPARE(afterClear, (QStringList{a, a}));
        // After Save, a is the save folder and the only history entry.
        QCOMPARE(IniValue(QStringLiteral("settings"), QStringLiteral("default_save_dir")), a);
        QCOMPARE(IniValue(QStringLiteral("save_dir_history"), QStringLiteral("item0")), a);
        QCOMPARE(IniValue(QStringLiteral("save_dir_history"), QStringLiteral("item1")),
                 QStringLiteral("<missing>"));
    }

    // "Show" writes the error reports first and then opens the file; with no
    // file it says so.  "Delete" removes it.
    void reportFile() {
        const QString report = GetSettings()->Folders()->UserAppDataFile(QStringLiteral("report2.log"));
        // When Show asks for the error reports to be saved, the hook writes a one-line report
        // file.
        SettingsDialogHooks().SaveErrorReports = [report] {
            QFile file(report);
            if (file.open(QIODevice::WriteOnly)) {
                file.write("[DOWNLOAD]\n");
            }
        };
        // Records the URLs the dialog asks to open instead of opening them.
        TFakeOpener opener;
        bool deleted = false;
        RunDialog(
            TfrmSettings::pgGeneral,
            [&](QWidget* dialog) {
                QVERIFY(Step(dialog, QStringLiteral("click:btnShow")));
                // Polled until the dialog has asked to open something.
                QTRY_VERIFY(!opener.Opened().isEmpty());
                QVERIFY(Step(dialog, QStringLiteral("click:btnDelete")));
                // Delete must remove the file while the dialog is still open.
                deleted = !QFile::exists(report);
            },
            "btnCancel");
        // Exactly one open is expected, of the report file's fully encoded file URL.
        QCOMPARE(opener.Opened(), QStringList{QUrl::fromLocalFile(report).toString(QUrl::FullyEncoded)});
        QVERIFY(deleted);

        // With no hook and the file deleted, Show finds no report and shows a message box, which a
        // driver of its own answers.
        SettingsDialogHooks().SaveErrorReports = nullptr;
        opener.Clear();
        QString message;
        TModalDriver driver;
        driver.Then([&](QWidget* dialog) {
            TModalDriver inner;
            inner.Then([&](QWidget* box) {
                message = Child<QLabel>(box, QStringLiteral("lblMessage"))->text();
                QTest::mouseClick(Child<QPushButton>(box, QStringLiteral("btnOK")), Qt::LeftButton);
            });
            // The button is clicked only when its page could be shown; otherwise no message comes
            // and the check fails.
            if (ShowPageOf(dialog, Child<QWidget>(dialog, QStringLiteral("btnShow")))) {
                QTest::mouseClick(Child<QPushButton>(dialog, QStringLiteral("btnShow")), Qt::LeftButton);
            }
            QTest::mouseClick(Child<QPushButton>(dialog, QStringLiteral("btnCancel")), Qt::LeftButton);
        });
        TfrmSettings::Show(TfrmSettings::pgGeneral);
        QCOMPARE(driver.Pending(), 0);
        // The message must contain language text 118.
        QVERIFY2(message.contains(s_LangText(118)), qPrintable(message));
        QVERIFY(opener.Opened().isEmpty());
    }
};

QTEST_MAIN(TestSettingsDialog)
#include "tst_SettingsDialog.moc"
