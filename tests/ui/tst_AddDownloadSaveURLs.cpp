// The save-links dialog of the download and upload lists: the values of
// the selected rows in both layouts, what the check boxes change, the
// settings it keeps, the clipboard and the text file it writes.
#include "DialogScript.h"
#include "WidgetTestSupport.h"
#include "fBoxInfo.h"
#include "fSaveURLs.h"
#include "uDownload.Views.h"
#include "uDownload.h"
#include "uSettings.Folders.h"
#include "uShared.Format.h"
#include "uUpload.Batch.h"
#include "uUpload.Hooks.h"
#include "uUpload.Views.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

namespace {

// Drives the save-links dialog through scripted clicks and checks the text it builds. In init each
// test gets a fresh program and three downloads, the middle one without a link, in both the
// download list and its view. Select fills the SaveURLsSources row hooks the dialog asks for, and
// the TDialogScript handlers run in turn as dialogs open inside TfrmSaveURLs::Show or the upload
// hook. The captured memo text, setup.ini values, clipboard and saved file are compared
// afterwards. cleanup resets the row hooks, both lists and both models, so no test sees another's
// rows.
template <class T> T* Child(QWidget* aDialog, const char* aName) {
    return aDialog->findChild<T*>(QLatin1String(aName));
}
// A widget missing under that object name makes Child return null, so the test crashes here rather
// than failing a check.
QString MemoText(QWidget* aDialog) {
    return Child<QPlainTextEdit>(aDialog, "MemoURLs")->toPlainText();
}
// Sets a check box or radio button to the state by clicking it when needed.
void ClickTo(QWidget* aDialog, const char* aName, bool aChecked) {
    // Clicking only when the state differs means an already checked radio button is left alone,
    // and a real mouse click sends the button's clicked signal, which setChecked would not.
    auto* button = Child<QAbstractButton>(aDialog, aName);
    if (button->isChecked() != aChecked) {
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }
}

} // namespace

class TestAddDownloadSaveURLs : public QObject {
    Q_OBJECT

    std::unique_ptr<TProgramWithTexts> FProgram;

    // Appending to the list and then to the view keeps view row n equal to list item n, so rows 0,
    // 1 and 2 are long-name.zip, no-link.zip and b.iso.
    static TDownloadPtr AddDownload(const QString& aURL, const QString& aName, qint64 aLength) {
        auto download = std::make_shared<TDownloadClass>();
        download->fvURL.Set(aURL);
        download->fvFileName.Set(aName);
        download->fvFileLength.store(aLength);
        download->fvAccount.Set(QStringLiteral("alice"));
        GetDownloadList().append(download);
        TuDownloadViews::DOWNW_AddItemToDownloadView(download);
        return download;
    }
    static void Select(TActionType aKind, const QList<int>& aRows) {
        // The rows are captured by value, so the hook returns the same list each time the dialog
        // asks.
        auto source = [aRows] { return aRows; };
        if (aKind == TActionType::atDownload) {
            SaveURLsSources().SelectedDownloadRows = source;
        } else {
            SaveURLsSources().SelectedUploadRows = source;
        }
    }

private slots:
    void init() {
        FProgram = std::make_unique<TProgramWithTexts>();
        AddDownload(QStringLiteral("https://example.test/file/1/long-name/"), QStringLiteral("long-name.zip"),
                    1500000);
        AddDownload(QString(), QStringLiteral("no-link.zip"), 10);
        AddDownload(QStringLiteral("https://example.test/f/2/"), QStringLiteral("b.iso"), 999);
    }
    void cleanup() {
        // A default-constructed sources object drops this test's row lambdas before the next test
        // sets its own.
        SaveURLsSources() = TSaveURLsSources();
        GetDownloadList().clear();
        TuDownloadViews::Model()->Clear();
        GetUploadList().Clear();
        TuUploadViews::Model()->Clear();
        FProgram.reset();
    }

    // The rows laid out: one line a row (padded) or one value a line.
    void layouts_data() {
        QTest::addColumn<bool>("name");
        QTest::addColumn<bool>("size");
        QTest::addColumn<bool>("column");
        QTest::addColumn<bool>("space");
        QTest::addColumn<QStringList>("lines");
        // The sizes are formatted with the same call and arguments used here for every expected
        // line, so the expected text follows any change in that formatting.
        const QString size1 = s_FormatSize(1500000, 1000);
        const QString size2 = s_FormatSize(999, 1000);
        const QString link1 = QStringLiteral("https://example.test/file/1/long-name/");
        const QString link2 = QStringLiteral("https://example.test/f/2/");
        // Every column is padded to its widest value, even the last: link1 has 38 characters and
        // link2 has 25, so link2 gets 13 trailing spaces.
        QTest::newRow("links only, one line a row")
            << false << false << false << false << QStringList{link1, link2.leftJustified(link1.size())};
        const qsizetype sizeWidth = std::max(size1.size(), size2.size());
        // Columns are joined by three spaces. Names are padded to 13, the length of
        // "long-name.zip", and sizes are right-aligned to the wider of the two formatted sizes.
        QTest::newRow("everything, one line a row")
            << true << true << false << false
            << QStringList{QStringLiteral("long-name.zip   ") + size1.rightJustified(sizeWidth) +
                               QStringLiteral("   ") + link1,
                           QStringLiteral("b.iso").leftJustified(13) + QStringLiteral("   ") +
                               size2.rightJustified(sizeWidth) + QStringLiteral("   ") +
                               link2.leftJustified(link1.size())};
        QTest::newRow("names and links, one value a line")
            << true << false << true << false
            << QStringList{QStringLiteral("long-name.zip"), link1, QStringLiteral("b.iso"), link2};
        // Spacing puts an empty line after each row's values, so the joined text ends in a
        // newline.
        QTest::newRow("everything, one value a line, spaced")
            << true << true << true << true
            << QStringList{QStringLiteral("long-name.zip"), size1, link1, QString(),
                           QStringLiteral("b.iso"),         size2, link2, QString()};
    }
    void layouts() {
        QFETCH(bool, name);
        QFETCH(bool, size);
        QFETCH(bool, column);
        QFETCH(bool, space);
        QFETCH(QStringList, lines);
        // Rows in any order; the one without a link is left out.
        Select(TActionType::atDownload, {2, 1, 0});
        TDialogScript script;
        QString shown;
        bool spaceEnabled = false;
        script.When<TfrmSaveURLs>([&](TfrmSaveURLs* dialog) {
            QVERIFY(Child<QRadioButton>(dialog, "radioLines")->isChecked());
            QVERIFY(!Child<QCheckBox>(dialog, "checkSpace")->isEnabled());
            ClickTo(dialog, "checkFileName", name);
            ClickTo(dialog, "checkFileSize", size);
            ClickTo(dialog, column ? "radioColumn" : "radioLines", true);
            // The state is read after the layout is chosen; checkSpace is expected to be enabled
            // only for the column layout, which is compared with column at the end.
            spaceEnabled = Child<QCheckBox>(dialog, "checkSpace")->isEnabled();
            if (column) {
                // checkSpace is clicked only in the column layout because it is disabled in the
                // other one.
                ClickTo(dialog, "checkSpace", space);
            }
            shown = MemoText(dialog);
            QTest::mouseClick(Child<QPushButton>(dialog, "btnClose"), Qt::LeftButton);
        });
        // Show returns after the dialog closes, and a zero Pending count proves the handler ran.
        TfrmSaveURLs::Show(TActionType::atDownload);
        QCOMPARE(script.Pending(), 0);
        QCOMPARE(spaceEnabled, column);
        QCOMPARE(shown, lines.join(QLatin1Char('\n')));
    }

    // The choices are kept in "setup.ini" and shown again next time.
    void settingsKept() {
        Select(TActionType::atDownload, {0});
        {
            TDialogScript script;
            script.When<TfrmSaveURLs>([](TfrmSaveURLs* dialog) {
                ClickTo(dialog, "checkFileName", true);
                ClickTo(dialog, "radioColumn", true);
                ClickTo(dialog, "checkSpace", true);
                // Escape closes the dialog, and the checks below show the choices are written even
                // on that way out.
                QTest::keyClick(dialog, Qt::Key_Escape);
            });
            TfrmSaveURLs::Show(TActionType::atDownload);
            QCOMPARE(script.Pending(), 0);
        }
        {
            TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, false);
            QVERIFY(ini->ReadBool(QStringLiteral("frmsaveurls"), QStringLiteral("filename"), false));
            QVERIFY(ini->ReadBool(QStringLiteral("frmsaveurls"), QStringLiteral("column"), false));
            // "lines" is stored as the opposite of "column", and "fileurl" is read as set although
            // it was never clicked.
            QVERIFY(!ini->ReadBool(QStringLiteral("frmsaveurls"), QStringLiteral("lines"), true));
            QVERIFY(ini->ReadBool(QStringLiteral("frmsaveurls"), QStringLiteral("space"), false));
            QVERIFY(ini->ReadBool(QStringLiteral("frmsaveurls"), QStringLiteral("fileurl"), false));
        }
        TDialogScript script;
        QString shown;
        script.When<TfrmSaveURLs>([&](TfrmSaveURLs* dialog) {
            QVERIFY(Child<QRadioButton>(dialog, "radioColumn")->isChecked());
            QVERIFY(Child<QCheckBox>(dialog, "checkSpace")->isEnabled());
            shown = MemoText(dialog);
            dialog->close();
        });
        TfrmSaveURLs::Show(TActionType::atDownload);
        // Only row 0 is selected; with names, links and spacing restored, the text is the name,
        // the link and the blank line that spacing adds.
        QCOMPARE(shown, QStringLiteral("long-name.zip\nhttps://example.test/file/1/long-name/\n"));
    }

    // Uploads with a server address only; the text goes to the clipboard
    // and into a text file (".txt" added).
    void uploadsToClipboardAndFile() {
        // Only the first upload has a server address, so only its row reaches the text.
        for (const auto& [path, url] :
             {std::pair{QStringLiteral("/data/sent.bin"), QStringLiteral("https://x.test/s/")},
              std::pair{QStringLiteral("/data/waiting.bin"), QString()}}) {
            auto upload = std::make_shared<TUploadClass>();
            upload->upFileInfo.ufiFilePath.Set(path);
            upload->upFileInfo.ufiFileSize.store(2000);
            upload->upFileInfo.ufiServerURL.Set(url);
            QVERIFY(TuUploadViews::UPW_AddItemToUploadView(upload));
        }
        Select(TActionType::atUpload, {0, 1});
        const QString saveFolder = FProgram->Home().Path() + QStringLiteral("/save");
        QVERIFY(QDir().mkpath(saveFolder));
        // The file dialog is expected to open in this folder, so typing a bare name saves into
        // saveFolder.
        GetSettings()->Folders()->SetDefaultSaveDir(saveFolder);
        InstallSaveURLsDialog();
        // With the clipboard emptied first, equal text at the end proves the copy button wrote it.
        QGuiApplication::clipboard()->clear();
        TDialogScript script;
        QString shown;
        script.When<TfrmSaveURLs>([&](TfrmSaveURLs* dialog) {
            ClickTo(dialog, "checkFileName", true);
            shown = MemoText(dialog);
            QTest::mouseClick(Child<QPushButton>(dialog, "btnCopyToClipboard"), Qt::LeftButton);
            QTest::mouseClick(Child<QPushButton>(dialog, "btnSave"), Qt::LeftButton);
        });
        // The file name is typed into the line edit named "fileNameEdit", and QVERIFY stops the
        // handler if that field is not found.
        script.When<QFileDialog>([](QFileDialog* files) {
            auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            QTest::keyClicks(name, QStringLiteral("links"));
            QTest::keyClick(name, Qt::Key_Return);
        });
        // This third handler closes the save-links dialog after the file dialog returns, so the
        // hook call can return.
        script.When<TfrmSaveURLs>([](TfrmSaveURLs* dialog) { dialog->close(); });
        CallUploadHook(UploadHooks().SaveURLsOfUploaded);
        // The hook is cleared so that no later test sees it.
        UploadHooks().SaveURLsOfUploaded = nullptr;
        QCOMPARE(script.Pending(), 0);
        // A single row needs no padding: the file name from the path, three spaces, then the
        // address.
        QCOMPARE(shown, QStringLiteral("sent.bin   https://x.test/s/"));
        QCOMPARE(QGuiApplication::clipboard()->text(), shown);
        QFile saved(saveFolder + QStringLiteral("/links.txt"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The file holds the memo text plus a closing newline that the memo does not show.
        QCOMPARE(QString::fromUtf8(saved.readAll()), shown + QLatin1Char('\n'));
    }
};

QTEST_MAIN(TestAddDownloadSaveURLs)
#include "tst_AddDownloadSaveURLs.moc"
