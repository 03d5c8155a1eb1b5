#include "SettingsPagesTestSupport.h"
#include "SpeedTestSupport.h"
#include "WidgetTestSupport.h"
#include "fAddUpload.h"
#include "fMain.Menus.h"
#include "fMain.h"
#include "fServerFileProps.h"
#include "fSettings.h"
#include "fUploadList.h"
#include "uCommandLine.h"
#include "uServerFiles.h"
#include "uThreadEx.h"
#include "uUpload.Views.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>

// The windows on a 1366x768 laptop screen with Qt scaling by two, as a user
// with a large scale factor meets them: each fits the screen's available
// area with its buttons in reach, and the lists keep a share of the window.
class TestLaptopScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<TProgramWithTexts> FProgram;

    static QRect Available(const QWidget* aWindow) { return aWindow->screen()->availableGeometry(); }
    static QRect OnScreen(const QWidget* aWidget) {
        return {aWidget->mapToGlobal(QPoint(0, 0)), aWidget->size()};
    }
    static QString Describe(const QRect& aRect) {
        return QStringLiteral("%1x%2+%3+%4")
            .arg(aRect.width())
            .arg(aRect.height())
            .arg(aRect.x())
            .arg(aRect.y());
    }
    // The window whole on the screen, and the button whole in the window.
    static QString Misfit(const QWidget* aWindow, const QWidget* aButton) {
        QStringList wrong;
        if (!Available(aWindow).contains(aWindow->frameGeometry())) {
            wrong << QStringLiteral("window %1 on %2")
                         .arg(Describe(aWindow->frameGeometry()), Describe(Available(aWindow)));
        }
        if (aButton && !aWindow->geometry().contains(OnScreen(aButton))) {
            wrong << QStringLiteral("button %1 in %2")
                         .arg(Describe(OnScreen(aButton)), Describe(aWindow->geometry()));
        }
        return wrong.join(QStringLiteral("; "));
    }
    // The controls of a window drawn lower or narrower than they need (a
    // squeezed line loses its descenders, a link its end).
    static QStringList Squeezed(const QWidget* aWindow) {
        QStringList squeezed;
        for (QWidget* control : aWindow->findChildren<QWidget*>()) {
            // Named controls only: the parts Qt makes inside its own are its own.
            const bool named =
                !control->objectName().isEmpty() && !control->objectName().startsWith(QLatin1String("qt_"));
            if (!named || !control->isVisible() ||
                !(qobject_cast<QLabel*>(control) || qobject_cast<QLineEdit*>(control) ||
                  qobject_cast<QComboBox*>(control))) {
                continue;
            }
            const QSize least = control->minimumSizeHint();
            const int height = control->hasHeightForWidth()
                                   ? std::max(least.height(), control->heightForWidth(control->width()))
                                   : least.height();
            if (control->width() < least.width() || control->height() < height) {
                squeezed << QStringLiteral("%1 %2x%3 < %4x%5")
                                .arg(control->objectName())
                                .arg(control->width())
                                .arg(control->height())
                                .arg(least.width())
                                .arg(height);
            }
        }
        return squeezed;
    }
    static QWidget* ListOf(TMainForm& aForm, const char* aName) {
        return aForm.MainPageControl->currentWidget()->findChild<QAbstractItemView*>(QLatin1String(aName));
    }
    static void ShowPage(TMainForm& aForm, int aPage) {
        QTabBar* tabs = aForm.MainPageControl->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(aPage).center());
        QTRY_COMPARE(aForm.MainPageControl->currentIndex(), aPage);
    }

private slots:
    void init() {
        FProgram = std::make_unique<TProgramWithTexts>(QStringLiteral("cestina.lng"));
        CommandLine::SetArguments({QStringLiteral("kavrin-file-manager")});
        GetSettings()->SetAutoCheckUpdate(false);
        GetSettings()->SetRunCounter(5);
    }
    void cleanup() {
        DisconnectMainFormDialogs();
        TWorkerRegistry::StopAndJoinAll();
        TuUploadViews::Model()->Clear();
        FProgram.reset();
    }

    // The welcome dialog of the first run (fixed in size where it fits)
    // and its close button on the screen.
    void welcomeFits() {
        ConnectMainFormDialogs();
        GetSettings()->SetRunCounter(0);
        TModalDriver driver;
        QString misfit = QStringLiteral("not shown");
        driver.Then([&](QWidget* dialog) {
            misfit = Misfit(dialog, dialog->findChild<QPushButton*>(QStringLiteral("btnClose")));
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
        });
        TMainForm form;
        QCOMPARE(driver.Pending(), 0);
        QCOMPARE(misfit, QString());
    }

    // The add-upload dialog at its first size and at a stored size larger
    // than the screen.  (The Uploads page offers it only with an account
    // signed in; its size does not depend on one.)
    void addUploadFits_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("first size") << QString();
        QTest::newRow("stored larger than the screen") << "700x900";
    }
    void addUploadFits() {
        QFETCH(QString, stored);
        if (!stored.isEmpty()) {
            const QStringList size = stored.split(QLatin1Char('x'));
            FProgram->WriteSetupIni(
                {{"frmaddupload2", "width", size[0]}, {"frmaddupload2", "height", size[1]}});
        }
        TModalDriver driver;
        QString misfit = QStringLiteral("not shown");
        driver.Then([&](QWidget* dialog) {
            misfit = Misfit(dialog, dialog->findChild<QPushButton*>(QStringLiteral("btnOk")));
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnCancel")), Qt::LeftButton);
        });
        TfrmAddUpload::Show();
        QCOMPARE(driver.Pending(), 0);
        QCOMPARE(misfit, QString());
    }

    // The speed test (a window of fixed size): on the screen, its content
    // at its own size, scrolling, not squeezed out of sight.
    void speedTestFits() {
        TEmulator emulator;
        UseEmulator(emulator);
        GetSettings()->RunUpdateApiTimeDiff();
        std::unique_ptr<TfrmSpeedTest> form;
        QVERIFY(OpenSpeedTest(form));
        QCOMPARE(Misfit(form.get(), form->btnSS), QString());
        const auto* body = form->findChild<QWidget*>(QStringLiteral("frmSpeedTestBody"));
        QVERIFY(body);
        QVERIFY2(body->width() >= 551 && body->height() >= 546,
                 qPrintable(QStringLiteral("%1x%2").arg(body->width()).arg(body->height())));
        form.reset();
        QTRY_COMPARE_WITH_TIMEOUT(TWorkerRegistry::LiveCount(), 0, 30000);
    }

    // The settings dialog after Slovak (its longest texts) is chosen in it:
    // on the screen with its buttons, and a page whose content fits the
    // room the dialog gives it shows no scroll bar.
    void settingsAfterALanguageChange() {
        TModalDriver driver;
        QStringList wrong{QStringLiteral("not shown")};
        driver.Then([&](QWidget* dialog) {
            wrong.clear();
            wrong << ChooseSettingsLanguage(dialog, QStringLiteral("slovencina.lng"));
            const QString misfit =
                Misfit(dialog, dialog->findChild<QPushButton*>(QStringLiteral("btnCancel")));
            if (!misfit.isEmpty()) {
                wrong << misfit;
            }
            wrong << NeedlessScrollBarsOnEveryPage(dialog);
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnCancel")), Qt::LeftButton);
        });
        TfrmSettings::Show(TfrmSettings::pgGeneral);
        QCOMPARE(driver.Pending(), 0);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("\n"))));
    }

    // File properties: its title bar and buttons on the screen, its lines
    // at their height (they scroll above the buttons), and the service's
    // link to the file whole.
    void filePropertiesFit() {
        auto view = std::make_shared<TAPIPrivateViewFileV2>();
        view->name = QStringLiteral("Dovolená v Tatrách – fotky a videa.zip");
        view->slug = QStringLiteral("x7Kd9p2QaB");
        view->url = QStringLiteral("/file/x7Kd9p2QaB/dovolena-v-tatrach-fotky-a-videa-zip");
        view->filesize = 52'400'000;
        view->description = QStringLiteral("Fotky a videá z hôr");
        TServerFile file;
        file.ReplaceAPIObject(view);
        TModalDriver driver;
        QString misfit = QStringLiteral("not shown");
        QStringList squeezed;
        QString link;
        driver.Then([&](QWidget* dialog) {
            misfit = Misfit(dialog, dialog->findChild<QPushButton*>(QStringLiteral("btnClose")));
            if (misfit.isEmpty()) {
                misfit = Misfit(dialog, dialog->findChild<QPushButton*>(QStringLiteral("btnApply")));
            }
            squeezed = Squeezed(dialog);
            link = dialog->findChild<QLabel*>(QStringLiteral("llFileURL"))->text();
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
        });
        ShowServerFileProps(&file, nullptr);
        QCOMPARE(driver.Pending(), 0);
        QCOMPARE(misfit, QString());
        QCOMPARE(squeezed, QStringList());
        QVERIFY2(link.contains(view->url), qPrintable(link));
    }

    // The main window on its first start and after each page is opened, the
    // Uploads page again after the file manager (whose page, once made,
    // grew the window past the screen): whole on the screen, the transfer
    // lists at least a fifth of its height beside the bottom panel.
    void mainWindowKeepsItsLists() {
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QList<std::pair<int, const char*>> walk{{TMainForm::pgDownload, "Down_URLView"},
                                                      {TMainForm::pgUpload, "UP_URLView"},
                                                      {TMainForm::pgServerFiles, nullptr},
                                                      {TMainForm::pgUpload, "UP_URLView"},
                                                      {TMainForm::pgDownload, "Down_URLView"}};
        for (const auto& [page, list] : walk) {
            ShowPage(form, page);
            QTest::qWait(50);
            QCOMPARE(Misfit(&form, nullptr), QString());
            if (list) {
                QWidget* view = ListOf(form, list);
                QVERIFY(view);
                QVERIFY2(
                    view->height() >= form.height() / 5,
                    qPrintable(
                        QStringLiteral("%1: %2 of %3").arg(list).arg(view->height()).arg(form.height())));
            }
        }
    }

    // The file manager's top panel: no control drawn over another, in the
    // window's first size and in a window narrowed further.
    void fileManagerControlsApart_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("first size") << 0;
        QTest::newRow("narrowed") << 420;
    }
    void fileManagerControlsApart() {
        QFETCH(int, width);
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        if (width > 0) {
            form.resize(width, form.height());
            QTRY_COMPARE(form.width(), width);
        }
        ShowPage(form, TMainForm::pgServerFiles);
        QWidget* panel = form.tabServerFiles->findChild<QWidget*>(QStringLiteral("AdvSmoothPanel1"));
        QVERIFY(panel);
        QTRY_VERIFY(panel->isVisible());
        const auto overlaps = [panel] {
            QList<QWidget*> shown;
            for (QWidget* child : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (child->isVisible() && !child->geometry().isEmpty()) {
                    shown << child;
                }
            }
            QStringList found;
            for (int i = 0; i < shown.size(); ++i) {
                for (int j = i + 1; j < shown.size(); ++j) {
                    if (shown[i]->geometry().intersects(shown[j]->geometry())) {
                        found << shown[i]->objectName() + shown[i]->property("text").toString() +
                                     QStringLiteral(" / ") + shown[j]->objectName() +
                                     shown[j]->property("text").toString();
                    }
                }
            }
            return found;
        };
        // Once the layout has taken the texts the page was given.
        QTRY_COMPARE(overlaps(), QStringList());
    }

    // The status bar's panels side by side inside the window, none over
    // another, whatever their texts.
    void statusPanelsApart() {
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QList<QLabel*> panels;
        for (int i = 0; i < 6; ++i) {
            panels << form.StatusBar->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i));
            QVERIFY(panels.last());
        }
        QStringList wrong;
        const QRect bar = form.StatusBar->rect();
        for (int i = 0; i < panels.size(); ++i) {
            const QRect at = panels[i]->geometry();
            if (panels[i]->isVisible() && !bar.contains(at)) {
                wrong << QStringLiteral("%1 at %2 outside %3").arg(i).arg(Describe(at), Describe(bar));
            }
            for (int j = i + 1; j < panels.size(); ++j) {
                if (at.intersects(panels[j]->geometry())) {
                    wrong << QStringLiteral("%1 over %2").arg(i).arg(j);
                }
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("\n"))));
    }
};

int main(int argc, char** argv) {
    // Before the application: the offscreen screen is read at its start, and
    // Qt reads the scale factor once.
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("screen.json"));
    {
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            return 2;
        }
        const QJsonObject screen{{"name", "Laptop"},     {"x", 0},        {"y", 0},
                                 {"width", 1366},        {"height", 768}, {"logicalDpi", 96},
                                 {"logicalBaseDpi", 96}, {"dpr", 1}};
        file.write(QJsonDocument(QJsonObject{{"screens", QJsonArray{screen}}}).toJson());
    }
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication application(argc, argv);
    TestLaptopScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_LaptopScreen.moc"
