#include "Emulator.h"
#include "HttpTestSupport.h"
#include "WidgetTestSupport.h"
#include "uIniFile.h"
#include "uNews.Gui.h"
#include "uNews.h"
#include "uShared.Crypto.h"
#include "uShared.System.h"
#include "uThreadEx.h"

#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

// The news reminder against the emulator's static host: fetched by the
// worker, unread news told to the main window once, the text shown and
// stored as read, the language's text, and the markup of the text.
class TestNews : public QObject {
    Q_OBJECT

    std::unique_ptr<TEmulator> FEmulator;
    std::unique_ptr<TProgramWithTexts> FProgram;
    int FUnread = 0;

    static QString NewsName() { return s_GetProgramVersion(1, false); }
    void SetNews(const QJsonValue& aDocument) {
        FEmulator->Control("PUT", QStringLiteral("apis/news/") + NewsName(), aDocument);
    }
    static QString StoredDigest() {
        return TMemIniFile(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("setup.ini")))
            .ReadString(QStringLiteral("reminders64"), QStringLiteral("hash"), QString());
    }
    // Fetches the news anew and waits until the worker installed them.
    bool Fetch() {
        SetCurrentReminder(nullptr);
        // The main window measures the service's clock when the program
        // starts; the signed news request waits for that measure.
        GetSettings()->RunUpdateApiTimeDiff();
        TReminder::p_GetInstanceInThread();
        const bool installed = QTest::qWaitFor([] { return CurrentReminder() != nullptr; }, 20000);
        TWorkerRegistry::StopAndJoinAll();
        QCoreApplication::processEvents();
        return installed;
    }
    // Clicks the news icon's action and answers the box; its text.
    static QString ShowAndRead() {
        QString text;
        TModalDriver driver;
        driver.Then([&](QWidget* box) {
            text = box->findChild<QLabel*>(QStringLiteral("lblMessage"))->text();
            QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
        });
        ShowNewsReminder();
        return text;
    }

private slots:
    void initTestCase() {
        FEmulator = std::make_unique<TEmulator>();
        UseEmulator(*FEmulator);
    }
    void init() {
        FProgram = std::make_unique<TProgramWithTexts>();
        FUnread = 0;
        NewsHooks().UnreadNews = [this] { ++FUnread; };
        FEmulator->Control("POST", QStringLiteral("reset"));
    }
    void cleanup() {
        TWorkerRegistry::StopAndJoinAll();
        SetCurrentReminder(nullptr);
        NewsHooks() = TNewsHooks();
        FProgram.reset();
    }

    // New news: told once; shown and stored as read; the next fetch of the
    // same news tells nothing and a click writes nothing.
    void newsShownOnce() {
        QVERIFY(Fetch());
        QCOMPARE(FUnread, 1);
        QVERIFY(!CurrentReminder()->WasRead());
        const QString shown = ShowAndRead();
        QVERIFY2(shown.contains(QStringLiteral("News of the emulator")), qPrintable(shown));
        QCOMPARE(StoredDigest(), MD5Hex(QStringLiteral("News of the emulator")));

        QVERIFY(Fetch());
        QCOMPARE(FUnread, 1);
        QVERIFY(CurrentReminder()->WasRead());
        {
            TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, true);
            ini->WriteString(QStringLiteral("reminders64"), QStringLiteral("hash"), QStringLiteral("kept"));
            ini.Close();
        }
        ShowAndRead();
        QCOMPARE(StoredDigest(), QStringLiteral("kept"));
    }

    void textOfTheLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("highlights");
        QTest::addColumn<QString>("text");
        QTest::newRow("Slovak highlight over the Slovak text") << "slovencina.lng" << true << "Zvýraznenie";
        QTest::newRow("Czech text without highlights") << "cestina.lng" << false << "Text CZ";
        QTest::newRow("English for any other") << "english.lng" << false << "Text EN";
    }
    void textOfTheLanguage() {
        QFETCH(QString, language);
        QFETCH(bool, highlights);
        QFETCH(QString, text);
        FProgram->UseLanguage(language);
        QJsonObject document{{"EN", "Text EN"}, {"CZ", "Text CZ"}, {"SK", "Text SK"}, {"PL", "Text PL"}};
        if (highlights) {
            document.insert(
                QStringLiteral("highlights"),
                QJsonObject{{"EN", "EN"}, {"CZ", "CZ"}, {"SK", QStringLiteral("Zvýraznenie")}, {"PL", "PL"}});
        }
        SetNews(document);
        QVERIFY(Fetch());
        QCOMPARE(CurrentReminder()->ReminderText(), text);
    }

    // A plain text is escaped and its addresses linked; a text with its own
    // links is shown unchanged; an empty text never counts as unread.
    void markupOfTheText() {
        SetNews(QJsonObject{{"EN", "New <b>release</b> at https://example.com/news?a=1"}});
        QVERIFY(Fetch());
        QString shown = ShowAndRead();
        QVERIFY2(shown.contains(QStringLiteral("&lt;b&gt;")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("<a href=\"https://example.com/news?a=1\"")),
                 qPrintable(shown));

        SetNews(QJsonObject{{"EN", "See <A HREF=\"https://example.com\">this</A>"}});
        QVERIFY(Fetch());
        shown = ShowAndRead();
        QVERIFY2(shown.contains(QStringLiteral("<A HREF=\"https://example.com\">this</A>")),
                 qPrintable(shown));

        FUnread = 0;
        SetNews(QJsonObject{{"EN", ""}});
        QVERIFY(Fetch());
        QCOMPARE(FUnread, 0);
    }

    // A failed fetch installs nothing, so the next showing tries again; it
    // is no crash of the program, so no error report is made of it.
    void failedFetchInstallsNothing_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("no news") << 0;
        QTest::newRow("error status") << 500;
    }
    void failedFetchInstallsNothing() {
        QFETCH(int, status);
        SetNews(QJsonValue::Null);
        if (status != 0) {
            FEmulator->SetFault(QStringLiteral("/content/QDV64/Reminder/*"), {{"status", status}});
        }
        std::atomic<int> reported{0};
        TThreadEx::SetExceptionHandler([&reported](std::exception_ptr, const QString&) { ++reported; });
        TReminder::p_GetInstanceInThread();
        TWorkerRegistry::StopAndJoinAll();
        TThreadEx::SetExceptionHandler({});
        QCOMPARE(CurrentReminder(), nullptr);
        QCOMPARE(FUnread, 0);
        QCOMPARE(reported.load(), 0);
    }
};

QTEST_MAIN(TestNews)
#include "tst_News.moc"
