// The add-download dialog as the user meets it, against the emulator:
// links typed, pasted from the clipboard and handed over from a ".qdv"
// link-list file become download records of the chosen account; foreign
// links are left out with the message that names the accepted hosts.
#include "AddDownloadTestSupport.h"
#include "DialogScript.h"
#include "ServerFilesTestSupport.h"
#include "WidgetTestSupport.h"
#include "fAddDownload.h"
#include "fBoxInfo.h"
#include "uDownload.Hooks.h"
#include "uDownload.LinkFile.h"
#include "uDownload.Queue.h"
#include "uDownload.Views.h"
#include "uDownload.h"
#include "uSettings.URLs.h"
#include "uShared.Messages.h"

#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace AddDownloadTest;

class TestAddDownload : public QObject {
    Q_OBJECT

    TSeededService FService;

    TEmulator& Emu() { return FService.Emu(); }
    QString Link(const QString& aName) {
        return Emu().BaseUrl() + QStringLiteral("/dl/g1000-1/%1/").arg(aName);
    }
    QString ForeignLink(const QString& aName) {
        return Emu().ForeignBaseUrl() + QStringLiteral("/dl/g1000-1/%1/").arg(aName);
    }

    static QString DownloadListFile() {
        QFile file(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("downloads.dat")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    static void SetClipboard(const QString& aText) { QGuiApplication::clipboard()->setText(aText); }

private slots:
    void initTestCase() {
        const QJsonObject seed{
            {"accounts",
             QJsonArray{QJsonObject{{"login", "demo"}, {"password", "demo"}, {"credit", 1000000000}},
                        QJsonObject{{"login", "alice"}, {"password", "a"}, {"credit", 5000000}},
                        QJsonObject{{"login", "poor"}, {"password", "p"}, {"credit", 0}}}}};
        QVERIFY(FService.Start(seed, {{"demo", "demo"}, {"alice", "a"}, {"poor", "p"}}));
        // As the main window does: the download list's messages in boxes.
        DownloadHooks().ShowMessage = [](const QString& aText) { s_ShowMessage(aText); };
    }
    void cleanupTestCase() {
        DownloadHooks() = TDownloadHooks();
        FService.Stop();
    }
    void init() {
        FService.Reset();
        SetClipboard(QString());
    }
    void cleanup() { QVERIFY(ClearDownloadList()); }

    // Typed links, one of them foreign: the service links are added, the
    // user is told how many lines were left out and which hosts count.
    void typedLinks() {
        TDialogScript script;
        script.When<TfrmAddDownload>([&](TfrmAddDownload* dialog) {
            QVERIFY(Memo(dialog)->toPlainText().isEmpty());
            QCOMPARE(Accounts(dialog)->currentText(), QStringLiteral("demo"));
            TypeLines(Memo(dialog),
                      {Link("a.zip"), ForeignLink("b.zip"), QStringLiteral("   "), Link("c.zip")});
            TDialogScript::Click(Button(dialog, "btnOk"));
        });
        QString message;
        script.When<TfrmBoxInfo>([&](TfrmBoxInfo* box) {
            message = BoxText(box);
            TDialogScript::Click(Button(box, "btnOK"));
        });
        ShowAddDownloadDialog(false, tWhenDownloadItemAddedAction::wdaNone);
        QCOMPARE(script.Pending(), 0);
        QCOMPARE(ListedURLs(), QStringList({Link("a.zip"), Link("c.zip")}));
        QCOMPARE(ListedAccounts(), QStringList({"demo", "demo"}));
        QCOMPARE(TuDownloadViews::Model()->rowCount(), 2);
        QVERIFY(message.startsWith(QStringLiteral("1 ") + s_LangText(QStringLiteral("307one")) +
                                   QStringLiteral(":")));
        // The emulator stands for every service host: it is named once.
        QCOMPARE(message.count(Emu().Host()), 1);
        // The list file holds them already.
        QTRY_VERIFY(DownloadListFile().contains(Link("c.zip")));
        // The dialog's size is kept.
        TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, false);
        QVERIFY(ini->ReadInteger(QStringLiteral("frmadddownload"), QStringLiteral("width"), 0) >=
                TfrmAddDownload::cMinWidth);
    }

    // From the clipboard: three lines, one of a foreign host; the memo shows
    // the two service links only.
    void pastedLinks() {
        SetClipboard(Link("a.zip") + QStringLiteral("\r\n") + ForeignLink("evil.zip") +
                     QStringLiteral("\n ") + Link("b.zip") + QStringLiteral(" \n"));
        TDialogScript script;
        script.When<TfrmAddDownload>([&](TfrmAddDownload* dialog) {
            QCOMPARE(Memo(dialog)->toPlainText(), Link("a.zip") + QLatin1Char('\n') + Link("b.zip"));
            // The second account: the user picks it.
            Accounts(dialog)->setFocus();
            QTest::keyClick(Accounts(dialog), Qt::Key_Down);
            QCOMPARE(Accounts(dialog)->currentText(), QStringLiteral("alice"));
            TDialogScript::Click(Button(dialog, "btnOk"));
        });
        ShowAddDownloadDialog(false, tWhenDownloadItemAddedAction::wdaNone);
        QCOMPARE(script.Pending(), 0);
        QCOMPARE(ListedURLs(), QStringList({Link("a.zip"), Link("b.zip")}));
        QCOMPARE(ListedAccounts(), QStringList({"alice", "alice"}));
    }

    // The lines of a ".qdv" file handed over with their account: the dialog
    // confirms itself and the links become downloads of that account.
    void linksOfALinkListFile() {
        const QString path = FService.HomePath() + QStringLiteral("/links.qdv");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            const QString text = Link("one.zip") + QStringLiteral("\r\n") + ForeignLink("two.zip") +
                                 QStringLiteral("\r\n\r\n") + Link("three.zip") + QStringLiteral("\r\n");
            QByteArray bytes("\xFF\xFE", 2);
            bytes += QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
            QVERIFY(file.write(bytes) == bytes.size());
        }
        const std::optional<QStringList> lines =
            TLinkListFile::ReadLines(path, TuDownload::cMaxLinkFileSize, nullptr);
        QVERIFY(lines);
        const TUserParamsPtr alice = GetAccounts()->p_GetUserParams(QStringLiteral("alice"), 0);
        TAddDownloadLinks links;
        for (const QString& line : *lines) {
            links.append({line, alice});
        }
        TModalDriver driver;
        ShowAddDownloadDialog(true, tWhenDownloadItemAddedAction::wdaNone, &links);
        QCOMPARE(driver.Unexpected(), 0);
        QCOMPARE(ListedURLs(), QStringList({Link("one.zip"), Link("three.zip")}));
        QCOMPARE(ListedAccounts(), QStringList({"alice", "alice"}));
        QTRY_VERIFY(DownloadListFile().contains(Link("three.zip")));
    }

    // Links that are all left out add nothing: the user is told how many
    // (in the form that goes with the number), and the dialog stays with
    // the typed text, so that a mistyped link is mended rather than typed
    // again.
    void nothingTakenKeepsTheDialogAndItsText_data() {
        QTest::addColumn<int>("foreign");
        QTest::addColumn<QString>("wording");
        QTest::newRow("one line") << 1 << QStringLiteral("307one");
        QTest::newRow("three lines") << 3 << QStringLiteral("307few");
        QTest::newRow("five lines") << 5 << QStringLiteral("307");
    }
    void nothingTakenKeepsTheDialogAndItsText() {
        QFETCH(int, foreign);
        QFETCH(QString, wording);
        QStringList typed;
        for (int i = 0; i < foreign; ++i) {
            typed.append(ForeignLink(QStringLiteral("f%1.zip").arg(i)));
        }
        TDialogScript script;
        script.When<TfrmAddDownload>([&](TfrmAddDownload* dialog) {
            TypeLines(Memo(dialog), typed);
            TDialogScript::Click(Button(dialog, "btnOk"));
        });
        QString message;
        script.When<TfrmBoxInfo>([&](TfrmBoxInfo* box) {
            message = BoxText(box);
            TDialogScript::Click(Button(box, "btnOK"));
        });
        QString kept;
        script.When<TfrmAddDownload>([&](TfrmAddDownload* dialog) {
            kept = Memo(dialog)->toPlainText();
            // The user mends the text: the service's link is taken.
            Memo(dialog)->selectAll();
            QTest::keyClick(Memo(dialog), Qt::Key_Delete);
            TypeLines(Memo(dialog), {Link("mended.zip")});
            TDialogScript::Click(Button(dialog, "btnOk"));
        });
        ShowAddDownloadDialog(false, tWhenDownloadItemAddedAction::wdaNone);
        QCOMPARE(script.Pending(), 0);
        QVERIFY2(message.startsWith(QString::number(foreign) + QLatin1Char(' ') + s_LangText(wording) +
                                    QLatin1Char(':')),
                 qPrintable(message));
        QCOMPARE(kept, typed.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        QCOMPARE(ListedURLs(), QStringList{Link("mended.zip")});
    }

    // Confirming a memo of blanks says so and keeps the dialog open.
    void blanksOnlyKeepTheDialogOpen() {
        TDialogScript script;
        script.When<TfrmAddDownload>([](TfrmAddDownload* dialog) {
            TypeLines(Memo(dialog), {QStringLiteral("   "), QStringLiteral(" ")});
            TDialogScript::Click(Button(dialog, "btnOk"));
        });
        QString message;
        script.When<TfrmBoxInfo>([&](TfrmBoxInfo* box) {
            message = BoxText(box);
            TDialogScript::Click(Button(box, "btnOK"));
        });
        bool stillOpen = false;
        script.When<TfrmAddDownload>([&](TfrmAddDownload* dialog) {
            stillOpen = dialog->isVisible();
            TDialogScript::Click(Button(dialog, "btnCancel"));
        });
        ShowAddDownloadDialog(false, tWhenDownloadItemAddedAction::wdaNone);
        QCOMPARE(script.Pending(), 0);
        QCOMPARE(message, s_LangText(234));
        QVERIFY(stillOpen);
        QVERIFY(GetDownloadList().isEmpty());
    }

    // An account without credit takes nothing: the user is told, the links
    // stay, and another account takes them.
    void accountWithoutCreditKeepsTheLinks() {
        SetClipboard(Link("a.zip"));
        TDialogScript script;
        script.When<TfrmAddDownload>([](TfrmAddDownload* dialog) {
            QCOMPARE(Accounts(dialog)->count(), 3);
            Accounts(dialog)->setFocus();
            QTest::keyClick(Accounts(dialog), Qt::Key_End);
            QCOMPARE(Accounts(dialog)->currentText(), QStringLiteral("poor"));
            TDialogScript::Click(Button(dialog, "btnOk"));
        });
        QString message;
        script.When<TfrmBoxInfo>([&](TfrmBoxInfo* box) {
            message = BoxText(box);
            TDialogScript::Click(Button(box, "btnOK"));
        });
        script.When<TfrmAddDownload>([this](TfrmAddDownload* dialog) {
            QCOMPARE(Memo(dialog)->toPlainText(), Link("a.zip"));
            QVERIFY(GetDownloadList().isEmpty());
            QTest::keyClick(Accounts(dialog), Qt::Key_Home);
            TDialogScript::Click(Button(dialog, "btnOk"));
        });
        ShowAddDownloadDialog(false, tWhenDownloadItemAddedAction::wdaNone);
        QCOMPARE(script.Pending(), 0);
        QCOMPARE(message, s_LangText(137));
        QCOMPARE(ListedURLs(), QStringList{Link("a.zip")});
        QCOMPARE(ListedAccounts(), QStringList{"demo"});
    }
};

QTEST_MAIN(TestAddDownload)
#include "tst_AddDownload.moc"
