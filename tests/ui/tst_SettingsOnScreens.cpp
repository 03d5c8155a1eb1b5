#include "SettingsPagesTestSupport.h"
#include "WidgetTestSupport.h"
#include "fSettings.h"
#include "uCommandLine.h"
#include "uThreadEx.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>

// The settings dialog on the screens where it is whole (1280x800,
// 1024x768, and 1920x1080 with Qt scaling by one and a half), after the
// user chose another language in it: a page whose content fits the room
// the dialog gives it shows no scroll bar.  Qt reads the screen and its
// scale once per process, so each screen runs in a child process of this
// program, started with the screen in its environment.
namespace {

constexpr char cScreenVariable[] = "KAVRIN_TEST_SETTINGS_SCREEN";

struct TScreen {
    int Width;
    int Height;
    QByteArray Scale;
};

TScreen ParseScreen(const QByteArray& aText) {
    // "<width>x<height>@<scale>"
    const QList<QByteArray> parts = aText.split('@');
    const QList<QByteArray> size = parts.value(0).split('x');
    return {size.value(0).toInt(), size.value(1).toInt(), parts.value(1, "1")};
}

} // namespace

class TestSettingsOnScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<TProgramWithTexts> FProgram;

    static bool InChild() { return qEnvironmentVariableIsSet(cScreenVariable); }

private slots:
    void init() {
        if (!InChild()) {
            return;
        }
        FProgram = std::make_unique<TProgramWithTexts>(qEnvironmentVariable("KAVRIN_TEST_SETTINGS_FROM"));
        CommandLine::SetArguments({QStringLiteral("kavrin-file-manager")});
        GetSettings()->SetAutoCheckUpdate(false);
        GetSettings()->SetRunCounter(5);
        // As after a crash: the general page offers to open its reports.
        QDir().mkpath(GetSettings()->Folders()->EurekaLogReportsFolder());
    }
    void cleanup() {
        TWorkerRegistry::StopAndJoinAll();
        FProgram.reset();
    }

    // Each screen and change of language in a child process; its report on
    // failure.
    void noNeedlessScrollBarsAfterALanguageChange_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        const QList<std::pair<const char*, const char*>> screens{{"1280x800", "1280x800@1"},
                                                                 {"1024x768", "1024x768@1"},
                                                                 {"scale 1.5 on 1920x1080", "1920x1080@1.5"}};
        const QList<std::pair<const char*, const char*>> changes{{"cestina.lng", "english.lng"},
                                                                 {"english.lng", "cestina.lng"},
                                                                 {"cestina.lng", "slovencina.lng"}};
        for (const auto& [name, screen] : screens) {
            for (const auto& [from, to] : changes) {
                QTest::addRow("%s %s to %s", name, from, to)
                    << QString::fromLatin1(screen) << QString::fromLatin1(from) << QString::fromLatin1(to);
            }
        }
    }
    void noNeedlessScrollBarsAfterALanguageChange() {
        QFETCH(QString, screen);
        QFETCH(QString, from);
        QFETCH(QString, to);
        if (InChild()) {
            QSKIP("the child runs only the check on its screen");
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(cScreenVariable), screen);
        environment.insert(QStringLiteral("KAVRIN_TEST_SETTINGS_FROM"), from);
        environment.insert(QStringLiteral("KAVRIN_TEST_SETTINGS_TO"), to);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("pagesAfterALanguageChange")});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForFinished(120000));
        const QString output = QString::fromUtf8(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    }

    // In the child: every page walked in the first language, the second
    // one chosen on the language page, then every page again.
    void pagesAfterALanguageChange() {
        if (!InChild()) {
            QSKIP("runs in a child process on its own screen");
        }
        const QString to = qEnvironmentVariable("KAVRIN_TEST_SETTINGS_TO");
        TModalDriver driver;
        QStringList wrong{QStringLiteral("not shown")};
        driver.Then([&](QWidget* dialog) {
            wrong.clear();
            if (!dialog->screen()->availableGeometry().contains(dialog->frameGeometry())) {
                wrong << QStringLiteral("the dialog is not whole on its screen");
            }
            auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("TreeView1"));
            for (const int page : SettingsPagesInTreeOrder(tree)) {
                ClickSettingsNode(tree, page);
            }
            wrong << ChooseSettingsLanguage(dialog, to);
            wrong << NeedlessScrollBarsOnEveryPage(dialog);
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnCancel")), Qt::LeftButton);
        });
        TfrmSettings::Show(TfrmSettings::pgGeneral);
        QCOMPARE(driver.Pending(), 0);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("\n"))));
    }
};

int main(int argc, char** argv) {
    // Before the application: the offscreen screen is read at its start, and
    // Qt reads the scale factor once.
    QTemporaryDir folder;
    const QByteArray screenText = qgetenv(cScreenVariable);
    if (!screenText.isEmpty()) {
        const TScreen screen = ParseScreen(screenText);
        const QString config = folder.filePath(QStringLiteral("screen.json"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            return 2;
        }
        const QJsonObject description{{"name", "Screen"},
                                      {"x", 0},
                                      {"y", 0},
                                      {"width", screen.Width},
                                      {"height", screen.Height},
                                      {"logicalDpi", 96},
                                      {"logicalBaseDpi", 96},
                                      {"dpr", 1}};
        file.write(QJsonDocument(QJsonObject{{"screens", QJsonArray{description}}}).toJson());
        file.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
        qputenv("QT_SCALE_FACTOR", screen.Scale);
    }
    QApplication application(argc, argv);
    TestSettingsOnScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SettingsOnScreens.moc"
