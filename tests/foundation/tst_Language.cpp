/*
 * Tests TLanguageManager against language files written into a "program" folder under the test
 * home. It covers lookups by number and by name, the first-line validity check, count texts with
 * word forms through s_LangCountText, the language chosen from a file name, and whether each
 * shipped file holds every text the sources ask for. initTestCase makes that folder the
 * start-folder override. load writes a file there, then names and loads it on the one manager
 * GetLanguageManager returns, so every case rereads the same instance.
 */
#include "TestSupport.h"
#include "uSettings.CountText.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uSettings.h"

#include <QDirIterator>
#include <QtTest>

class TestLanguage : public QObject {
    Q_OBJECT

    TTestHome FHome;
    QString FProgram;

    // The manager over a language file of this text (none: no file).
    TLanguageManager* load(const QByteArray& text, const QString& name = QStringLiteral("test.lng")) {
        // Removed first so that a null text leaves no file from an earlier case behind; an empty
        // but non-null text still writes an empty file.
        QFile::remove(FProgram + QLatin1Char('/') + name);
        if (!text.isNull()) {
            QFile file(FProgram + QLatin1Char('/') + name);
            // A failed write returns nullptr, which countTexts checks for.
            if (!file.open(QIODevice::WriteOnly)) {
                return nullptr;
            }
            file.write(text);
        }
        TLanguageManager* language = GetLanguageManager();
        language->SetLanguageFile(name);
        language->LoadLanguageFile();
        return language;
    }

private Q_SLOTS:
    void initTestCase() {
        FProgram = FHome.Path() + QStringLiteral("/program");
        QVERIFY(QDir().mkpath(FProgram));
        TFoldersManager::SetStartFolderOverride(FProgram);
    }
    void cleanupTestCase() { TSettings::ReleaseInstance(); }

    void lookups_data() {
        // Each row gives a key, parsed as a number for GetTranslatedText or kept as a name for
        // GetTranslatedText2, and the text expected.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("number") << "558"
                                << "Soubor";
        // The file has "mprops01b", so names match ignoring case.
        QTest::newRow("name in other letter case") << "MPROPS01B"
                                                   << "Vlastnosti";
        // The \CRLF; marker in any letter case becomes \r\n, also at the end of a text.
        QTest::newRow("line break in capitals") << "12"
                                                << "jedna\r\ndvě";
        QTest::newRow("line break in lower case") << "13"
                                                  << "jedna\r\ndvě\r\n";
        QTest::newRow("line break in mixed case") << "uplhelp1"
                                                  << "a\r\nb";
        // With a number given twice, the first line's text is returned.
        QTest::newRow("first of two lines wins") << "14"
                                                 << "první";
        // Only the first = splits the key from the text.
        QTest::newRow("text keeps its equals signs") << "15"
                                                     << "a=b";
        // A missing key and an empty text both give "<?>".
        QTest::newRow("missing number") << "999"
                                        << "<?>";
        QTest::newRow("empty text") << "16"
                                    << "<?>";
        QTest::newRow("missing name") << "total44"
                                      << "<?>";
    }
    void lookups() {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        TLanguageManager* language = load("[language]\r\n558=Soubor\r\nmprops01b=Vlastnosti\r\n"
                                          "12=jedna\\CRLF;dvě\r\n13=jedna\\crlf;dvě\\crlf;\r\n"
                                          "uplhelp1=a\\CrLf;b\r\n14=první\r\n14=druhá\r\n15=a=b\r\n16=\r\n");
        QVERIFY(language->LanguageFileValid());
        bool isNumber = false;
        const int number = key.toInt(&isNumber);
        QCOMPARE(isNumber ? language->GetTranslatedText(number) : language->GetTranslatedText2(key),
                 expected);
    }

    void validity_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        // The first line, after an optional byte-order mark, must be [language], ignoring case and
        // surrounding blanks; plain \n line ends are accepted.
        QTest::newRow("first line [language]") << QByteArray("[language]\n1=a\n") << true;
        QTest::newRow("byte-order mark first") << QByteArray("\xEF\xBB\xBF[language]\r\n1=a\r\n") << true;
        QTest::newRow("other letter case and blanks") << QByteArray("  [LANGUAGE] \r\n1=a\r\n") << true;
        QTest::newRow("blank line first") << QByteArray("\r\n[language]\r\n1=a\r\n") << false;
        QTest::newRow("other first line") << QByteArray("1=a\r\n[language]\r\n") << false;
        QTest::newRow("empty file") << QByteArray("") << false;
        // A null array makes load write no file at all, unlike the empty file in the row above.
        QTest::newRow("no file") << QByteArray() << false;
    }
    void validity() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        TLanguageManager* language = load(text);
        QCOMPARE(language->LanguageFileValid(), valid);
        // An invalid file is loaded all the same.
        QCOMPARE(language->GetTranslatedText(1),
                 text.contains("1=a") ? QStringLiteral("a") : QStringLiteral("<?>"));
    }

    // A count's text takes its word form where the file has one; a file
    // made before the forms (or with a form left empty) gives the
    // numbered text, never "<?>".
    void countTexts_data() {
        QTest::addColumn<QByteArray>("forms");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("expected");
        // Both word forms of text 307, while 307 itself holds the base text.
        const QByteArray both("307one=řádek\r\n307few=řádky\r\n");
        // 0, 5 and 21 take the base text even when both forms are present.
        for (const qint64 count : {0, 5, 21}) {
            QTest::addRow("%lld with both forms", count) << both << count << "řádků";
        }
        // 1 takes the one form; 2 and 4 take the few form.
        QTest::newRow("1 with both forms") << both << qint64(1) << "řádek";
        QTest::newRow("2 with both forms") << both << qint64(2) << "řádky";
        QTest::newRow("4 with both forms") << both << qint64(4) << "řádky";
        for (const qint64 count : {1, 2, 4, 5}) {
            QTest::addRow("%lld without the forms", count) << QByteArray() << count << "řádků";
        }
        // When the form a count would take is missing, the base text is used, never "<?>"; 3 does
        // not take the one form either.
        QTest::newRow("1, only the few form") << QByteArray("307few=řádky\r\n") << qint64(1) << "řádků";
        QTest::newRow("3, only the one form") << QByteArray("307one=řádek\r\n") << qint64(3) << "řádků";
        // An empty form counts as missing.
        QTest::newRow("1, the form empty") << QByteArray("307one=\r\n") << qint64(1) << "řádků";
    }
    void countTexts() {
        QFETCH(QByteArray, forms);
        QFETCH(qint64, count);
        QFETCH(QString, expected);
        QVERIFY(load("[language]\r\n307=řádků\r\n" + forms));
        QCOMPARE(s_LangCountText(307, count), expected);
    }

    void supportedLanguage_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("language");
        // The file name decides the language, ignoring letter case; any other name falls back to
        // lngEN.
        QTest::newRow("cestina.lng") << "cestina.lng" << int(TSuportedLanguagesEnum::lngCZ);
        QTest::newRow("SLOVENCINA.LNG") << "SLOVENCINA.LNG" << int(TSuportedLanguagesEnum::lngSK);
        QTest::newRow("english.lng") << "english.lng" << int(TSuportedLanguagesEnum::lngEN);
        QTest::newRow("other") << "polski.lng" << int(TSuportedLanguagesEnum::lngEN);
    }
    void supportedLanguage() {
        QFETCH(QString, file);
        QFETCH(int, language);
        // Only the name is set and nothing is loaded, so the name alone decides.
        GetLanguageManager()->SetLanguageFile(file);
        QCOMPARE(int(GetLanguageManager()->CurrentSupportedLanguage()), language);
    }

    // Every text the program asks for by number or name is in each shipped
    // language file, and not empty.
    void shippedFilesHoldEveryUsedText() {
        QSet<QString> used;
        // GetTranslatedText(558), GetTranslatedText2("name") or (QStringLiteral("name"))
        const QRegularExpression call(
            QStringLiteral("GetTranslatedText\\s*\\(\\s*(\\d+)\\s*\\)|"
                           "GetTranslatedText2\\s*\\(\\s*(?:QStringLiteral\\s*\\(\\s*)?\"([^\"]+)\""));
        QDirIterator sources(QStringLiteral(KAVRIN_SOURCE_DIR "/src"),
                             {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                             QDirIterator::Subdirectories);
        while (sources.hasNext()) {
            QFile file(sources.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            for (auto it = call.globalMatch(text); it.hasNext();) {
                const auto m = it.next();
                // Numbers and names go into one set as text, and each is later asked for through
                // GetTranslatedText2.
                used.insert(m.captured(1).isEmpty() ? m.captured(2) : m.captured(1));
            }
        }
        QMap<QString, QStringList> keysOfFile;
        for (const char* name : {"cestina.lng", "slovencina.lng", "english.lng"}) {
            const QString shipped = QStringLiteral(KAVRIN_LANG_DIR "/") + QLatin1String(name);
            // QFile::copy does not overwrite, so a copy left from an earlier run passes through
            // the exists check instead.
            QVERIFY2(QFile::copy(shipped, FProgram + QLatin1Char('/') + QLatin1String(name)) ||
                         QFile::exists(FProgram + QLatin1Char('/') + QLatin1String(name)),
                     qPrintable(shipped));
            TLanguageManager* language = GetLanguageManager();
            language->SetLanguageFile(QLatin1String(name));
            language->LoadLanguageFile();
            QVERIFY2(language->LanguageFileValid(), name);
            for (const QString& key : std::as_const(used)) {
                QVERIFY2(language->GetTranslatedText2(key) != QLatin1String("<?>"),
                         qPrintable(QStringLiteral("%1 lacks %2").arg(QLatin1String(name), key)));
            }
            QStringList keys;
            // Skips the first item; each key is the text before the first =, trimmed and
            // lower-cased to compare the way lookups do.
            for (const QString& line : language->LanguageItems().mid(1)) {
                keys.append(line.section(QLatin1Char('='), 0, 0).trimmed().toLower());
            }
            // Sorted so that the order of lines within a file does not matter.
            keys.sort();
            keysOfFile.insert(QLatin1String(name), keys);
        }
        // The three files name the same texts.
        QCOMPARE(keysOfFile.value(QStringLiteral("slovencina.lng")),
                 keysOfFile.value(QStringLiteral("cestina.lng")));
        QCOMPARE(keysOfFile.value(QStringLiteral("english.lng")),
                 keysOfFile.value(QStringLiteral("cestina.lng")));
    }
};

QTEST_GUILESS_MAIN(TestLanguage)
#include "tst_Language.moc"
