/*
 * Checks windows against a screen made small by scaling: main sets QT_SCALE_FACTOR to 2 before the
 * QApplication exists, so every logical pixel takes two device pixels. One case shows the main
 * window with and without a stored size. Another opens the settings dialog and measures its tree
 * captions, check boxes and Save button. A third opens the link-import file dialog and reads Qt's
 * own label in the chosen language. Each case gets a fresh TProgramWithTexts from init, dropped in
 * cleanup after the hooks are reset and the workers joined.
 */
#include "WidgetTestSupport.h"
#include "fMain.Menus.h"
#include "fMain.h"
#include "fSettings.h"
#include "uCommandLine.h"
#include "uThreadEx.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>

// The windows on a screen that is small for them (Qt scales everything by
// two here, so the offscreen screen offers half its pixels), and Qt's own
// texts in the program's language.
class TestScreenFit : public QObject {
    Q_OBJECT

    std::unique_ptr<TProgramWithTexts> FProgram;

    // The available area of the window's current screen, in the same scaled logical pixels the
    // window geometry uses.
    static QRect Available(const QWidget* aWindow) { return aWindow->screen()->availableGeometry(); }

private slots:
    void init() {
        FProgram = std::make_unique<TProgramWithTexts>();
        // The arguments hold only a program name, so the main window sees no options.
        CommandLine::SetArguments({QStringLiteral("kavrin-file-manager")});
    }
    void cleanup() {
        MainMenuHooks() = TMainMenuHooks();
        TWorkerRegistry::StopAndJoinAll();
        FProgram.reset();
    }

    void mainWindowFitsTheScreen_data() {
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::newRow("first size") << QString() << QString();
        // A stored size larger than the scaled screen; the window must still come out inside it.
        QTest::newRow("restored from a larger screen") << "1800"
                                                       << "1120";
    }
    void mainWindowFitsTheScreen() {
        QFETCH(QString, width);
        QFETCH(QString, height);
        // The empty row writes nothing, so the window takes its first-start size.
        if (!width.isEmpty()) {
            FProgram->WriteSetupIni({{"mainform", "width", width}, {"mainform", "height", height}});
        }
        GetSettings()->SetAutoCheckUpdate(false);
        GetSettings()->SetRunCounter(5);
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // On failure the message gives the window's size and the available size, both in logical
        // pixels.
        QVERIFY2(Available(&form).contains(form.geometry()), qPrintable(QStringLiteral("%1x%2 on %3x%4")
                                                                            .arg(form.width())
                                                                            .arg(form.height())
                                                                            .arg(Available(&form).width())
                                                                            .arg(Available(&form).height())));
    }

    // The settings dialog fits and its buttons can be reached; no caption of
    // its tree or its general page is cut.
    void settingsButtonsWithinReach() {
        TModalDriver driver;
        QRect window;
        QRect save;
        QRect area;
        QStringList cut;
        driver.Then([&](QWidget* dialog) {
            auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("TreeView1"));
            for (QTreeWidgetItemIterator it(tree); *it; ++it) {
                const QRect text = tree->visualItemRect(*it);
                // A caption is cut when its left edge plus its text width passes the viewport. For
                // example, left 40 with text 200 wide in a 230-wide viewport ends at 240, which is
                // cut.
                if (text.left() + tree->fontMetrics().horizontalAdvance((*it)->text(0)) >
                    tree->viewport()->width()) {
                    cut.append((*it)->text(0));
                }
            }
            for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
                // A visible check box narrower than its size hint cannot show all of its text.
                if (box->isVisible() && box->width() < box->sizeHint().width()) {
                    cut.append(box->text());
                }
            }
            auto* button = dialog->findChild<QPushButton*>(QStringLiteral("btnSave"));
            window = dialog->geometry();
            // The button's top-left is mapped to global coordinates so its rect compares with the
            // screen's available area.
            save = QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
            area = Available(dialog);
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnCancel")), Qt::LeftButton);
        });
        TfrmSettings::Show(TfrmSettings::pgGeneral);
        // Zero pending means the callback ran before Show returned.
        QCOMPARE(driver.Pending(), 0);
        QVERIFY(area.contains(window));
        QVERIFY(area.contains(save));
        QCOMPARE(cut, QStringList());
    }

    // Qt's dialogs speak the program's language.
    void qtTextsInTheProgramLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("fileTypes");
        QTest::newRow("english") << "english.lng"
                                 << "Files of type:";
        QTest::newRow("czech") << "cestina.lng" << QStringLiteral("Soubory typu:");
        QTest::newRow("slovak") << "slovencina.lng" << QStringLiteral("Súbory typu:");
    }
    void qtTextsInTheProgramLanguage() {
        QFETCH(QString, language);
        QFETCH(QString, fileTypes);
        FProgram->UseLanguage(language);
        GetSettings()->SetAutoCheckUpdate(false);
        GetSettings()->SetRunCounter(5);
        TMainForm form;
        TModalDriver driver;
        QString shown;
        driver.Then([&](QWidget* dialog) {
            auto* label = dialog->findChild<QLabel*>(QStringLiteral("fileTypeLabel"));
            // Without the label, shown stays empty and the comparison fails, printing the expected
            // text.
            shown = label ? label->text() : QString();
            dialog->close();
        });
        // The import-links action opens the file dialog that the callback reads and closes.
        form.aImportLinks->trigger();
        QCOMPARE(driver.Pending(), 0);
        // Mnemonic ampersands are removed before comparing with the plain text.
        QCOMPARE(shown.remove(QLatin1Char('&')), fileTypes);
    }
};

// Written out instead of QTEST_MAIN so the scale factor can be set before the application is
// built.
int main(int argc, char** argv) {
    // Before the application: Qt reads the scale factor once.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication application(argc, argv);
    TestScreenFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ScreenFit.moc"
