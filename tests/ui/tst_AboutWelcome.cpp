/*
 * Drives the main window's about box and first-run welcome dialog through TModalDriver, which runs
 * a queued callback against a modal dialog while it is open; the test then checks what the
 * callback captured once the modal call has returned. init gives each test a fresh program object,
 * a single command-line argument, update checks switched off and the main form's dialogs
 * connected. cleanup undoes these, resets the form and menu hooks and joins worker threads before
 * the program object goes. The settings' run counter decides whether constructing TMainForm brings
 * up the welcome dialog, so every test sets it before building a form.
 */
#include "TestOpener.h"
#include "WidgetTestSupport.h"
#include "fAbout.LinkLabel.h"
#include "fAbout.h"
#include "fMain.Menus.h"
#include "fMain.h"
#include "fWelcome.h"
#include "uCommandLine.h"
#include "uPictures.h"
#include "uSettings.Params.h"
#include "uShared.System.h"
#include "uThreadEx.h"

#include <QRegularExpression>
#include <QtTest>

// The about dialog from the help menu, and the welcome dialog of the first
// run only.
class TestAboutWelcome : public QObject {
    Q_OBJECT

    std::unique_ptr<TProgramWithTexts> FProgram;

    // Finds a child by object name and type; the result is null when no child of that type carries
    // the name.
    template <class T> static T* Child(QWidget* dialog, const char* name) {
        return dialog->findChild<T*>(QLatin1String(name));
    }
    // A picture that was really drawn: not null, not one flat colour.
    static bool Drawn(const QPixmap& aPicture) {
        // Samples every second pixel in each direction, so a 16x16 picture gives 64 samples. More
        // than two distinct colours counts as drawn, which rejects a null image, one flat colour,
        // and a single fill on a transparent background.
        const QImage image = aPicture.toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2) {
                colours.insert(image.pixel(x, y));
            }
        }
        return !image.isNull() && colours.size() > 2;
    }

private slots:
    // Each test starts from its own program object and one argument, so command lines and settings
    // from an earlier test do not carry over; update checks are off before any form is built.
    void init() {
        FProgram = std::make_unique<TProgramWithTexts>();
        CommandLine::SetArguments({QStringLiteral("kavrin-file-manager")});
        GetSettings()->SetAutoCheckUpdate(false);
        ConnectMainFormDialogs();
    }
    // Hooks go back to default-constructed values so a callback that captured a finished test's
    // locals, such as the accounts counter, cannot run later; workers are joined before the
    // program object is destroyed.
    void cleanup() {
        DisconnectMainFormDialogs();
        MainFormHooks() = TMainFormHooks();
        MainMenuHooks() = TMainMenuHooks();
        TWorkerRegistry::StopAndJoinAll();
        FProgram.reset();
    }

    // The header carries the full version (four numbers); the links open
    // their own text, the e-mail as a mailto link; Close ends the dialog.
    void aboutFromHelpMenu() {
        // A counter above zero means no welcome dialog, so the only modal the driver meets is the
        // about box.
        GetSettings()->SetRunCounter(5);
        TMainForm form;
        // FirstRunDone must have fired before the menu action is used; the spy waits up to ten
        // seconds for it.
        QSignalSpy done(&form, &TMainForm::FirstRunDone);
        form.show();
        QVERIFY(done.wait(10000));
        TFakeOpener opener;
        TModalDriver driver;
        QString header;
        QString homepage;
        QString caption;
        // Runs while the about box is modal: it reads the texts, clicks both links, which go to
        // the fake opener, then Close, which ends the modal call so trigger returns.
        driver.Then([&](QWidget* dialog) {
            caption = dialog->windowTitle();
            header = Child<QLabel>(dialog, "lblHeader")->text();
            homepage = Child<QLabel>(dialog, "lblHomepageH")->text();
            QTest::mouseClick(Child<QLabel>(dialog, "lblHomepageH"), Qt::LeftButton);
            QTest::mouseClick(Child<QLabel>(dialog, "lblEmailH"), Qt::LeftButton);
            QTest::mouseClick(Child<QPushButton>(dialog, "btnClose"), Qt::LeftButton);
        });
        form.aAboutBox->trigger();
        // A pending count of zero shows the queued callback was used, so the dialog did open.
        QCOMPARE(driver.Pending(), 0);
        QCOMPARE(caption, s_LangText(134));
        QVERIFY2(QRegularExpression(QStringLiteral("^Kavrin File Manager   \\d+\\.\\d+\\.\\d+\\.\\d+$"))
                     .match(header)
                     .hasMatch(),
                 qPrintable(header));
        QCOMPARE(homepage, GetSettings()->ProgramParams()->Homepage());
        // The opener may record the two links in either order, so both lists are compared sorted;
        // QTRY_COMPARE lets the opens arrive through the event loop.
        QStringList expected{homepage, QStringLiteral("mailto:") + QLatin1String(TfrmAbout::cSupportEmail)};
        expected.sort();
        QTRY_COMPARE(opener.OpenedInAnyOrder(), expected);
    }

    // The welcome dialog comes with the window's creation on the first run
    // only; its title shows the short version and its account link opens the
    // accounts dialog.
    void welcomeOnFirstRunOnly_data() {
        QTest::addColumn<int>("runCounter");
        QTest::addColumn<bool>("shown");
        QTest::newRow("first run") << 0 << true;
        // A negative counter is handled like zero and still brings the dialog; any counter of one
        // or more does not.
        QTest::newRow("damaged counter") << -3 << true;
        QTest::newRow("later run") << 1 << false;
    }
    void welcomeOnFirstRunOnly() {
        QFETCH(int, runCounter);
        QFETCH(bool, shown);
        GetSettings()->SetRunCounter(runCounter);
        int accounts = 0;
        // The hook counts clicks on the create-account link in place of opening the accounts
        // dialog.
        MainMenuHooks().ShowAccounts = [&accounts] { ++accounts; };
        TModalDriver driver;
        QString title;
        QString name;
        QPixmap banner;
        // Only rows that expect the dialog queue a callback; in the other row Unexpected stays
        // zero only if no modal opens.
        if (shown) {
            driver.Then([&](QWidget* dialog) {
                name = dialog->objectName();
                banner = Child<QLabel>(dialog, "imgHeader")->pixmap();
                title = Child<QLabel>(dialog, "lblTitleBig")->text();
                QTest::mouseClick(Child<QLabel>(dialog, "lblHypCreateAccount"), Qt::LeftButton);
                QTest::mouseClick(Child<QPushButton>(dialog, "btnClose"), Qt::LeftButton);
            });
        }
        // Constructing the form is enough: the welcome dialog runs modally during construction and
        // the callback closes it.
        TMainForm form;
        QCOMPARE(driver.Pending(), 0);
        QCOMPARE(driver.Unexpected(), 0);
        if (shown) {
            QCOMPARE(name, QStringLiteral("frmWelcome"));
            QCOMPARE(title, QStringLiteral("Kavrin File Manager ") + s_GetProgramVersion(1, false));
            QCOMPARE(accounts, 1);
            QVERIFY(Drawn(banner));
            // deviceIndependentSize divides by the pixmap's device pixel ratio, so this holds on
            // high-DPI screens as well.
            QCOMPARE(banner.deviceIndependentSize().toSize(), QSize(874, 100));
        }
        // The counter rises by one on every run, shown or not, so -3 becomes -2.
        QCOMPARE(GetSettings()->RunCounter(), runCounter + 1);
    }

    // The window and the tray show the program's own pictures; without Qt's
    // SVG plugins this fails rather than showing nothing.
    void picturesAreDrawn() {
        // An empty string means every program picture was found.
        QCOMPARE(MissingPictures(), QString());
        for (const QSize size : {QSize(16, 16), QSize(22, 22), QSize(64, 64)}) {
            QVERIFY(Drawn(ProgramIcon().pixmap(size)));
            QVERIFY(Drawn(TrayPicture(TTrayPicture::tpTransfer).pixmap(size)));
        }
        // The idle and transfer tray pictures must differ at 22 pixels.
        QVERIFY(TrayPicture(TTrayPicture::tpIdle).pixmap(22).toImage() !=
                TrayPicture(TTrayPicture::tpTransfer).pixmap(22).toImage());
        // Set so that no welcome dialog blocks construction.
        GetSettings()->SetRunCounter(5);
        TMainForm form;
        QVERIFY(Drawn(form.windowIcon().pixmap(32)));
    }
};

QTEST_MAIN(TestAboutWelcome)
#include "tst_AboutWelcome.moc"
