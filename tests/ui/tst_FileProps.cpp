/*
 * Qt Test cases that drive the file-properties dialog against an emulator seeded with one account
 * and four files. Before each test the service is reset and the two editable files are put back to
 * their seed values through direct update requests. The journal is then cleared so those requests
 * are not counted. Most tests queue steps on a TModalDriver, one for each window that opens in
 * turn: the dialog, then a message box, then the dialog again. They then read the PATCH bodies the
 * emulator recorded for the file's private path.
 */
#include "DialogTestSupport.h"
#include "HttpTestSupport.h"
#include "JXV.LIB.Json.h"
#include "ServerFilesTestSupport.h"
#include "WidgetTestSupport.h"
#include "fServerFileProps.h"
#include "uAPISLibrary.h"
#include "uServerFiles.h"
#include "uSettings.URLs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimeZone>
#include <QtTest>

namespace {

// What the file manager does with the dialog's changes: one request with
// every update, the answer put into the file.
class TSendingActions : public IfrmServerFilePropsActions {
public:
    // The token is kept so every update from this object goes out as the account the dialog's file
    // belongs to.
    explicit TSendingActions(QString aToken) : FToken(std::move(aToken)) {}

    // Calls is counted before the empty check, so an Apply with nothing changed still counts as
    // one call but sends no request. All updates go out in a single request to the file's private
    // URL, and the answer replaces the file's API object, so the file then holds what the service
    // returned.
    void ApplyFileUpdates(TServerFile* aFile, const TObjectList<TAPIFileUpdate>& aUpdates) override {
        ++Calls;
        if (aUpdates.IsEmpty()) {
            return;
        }
        std::shared_ptr<TAPIPrivateViewFileV2> view = TAPIPrivateFilesLib::UpdateFile(
            TAPILibBase::FormatURL(GetSettings()->URLs()->URL_APIS_PrivateFile(), {aFile->slug()}), FToken,
            aUpdates);
        aFile->ReplaceAPIObject(std::move(view));
    }

    int Calls = 0;

private:
    QString FToken;
};

} // namespace

// The file-properties dialog against the emulator: what each edit sends,
// what it keeps, and how it tells the user.
class TestFileProps : public QObject {
    Q_OBJECT

    TSeededService FService;
    TEmulator& Emu() { return FService.Emu(); }

    // Every file gets a name, a slug and a size of 1500; keys in extra are added, and any with the
    // same name replace these.
    static QJsonObject FileSeed(const QString& name, const QString& slug, const QJsonObject& extra = {}) {
        QJsonObject file{{"name", name}, {"slug", slug}, {"size", 1500}};
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            file.insert(it.key(), it.value());
        }
        return file;
    }

    static QJsonObject Seed() {
        const QJsonArray files{
            FileSeed("plain.txt", "plain"),
            // An expiry with a time of day, a description, a limit and a visibility.
            FileSeed("timed.txt", "timed",
                     {{"description", "old words"},
                      {"expire_download", 5},
                      {"expire_time", "2031-05-20T14:30:00+02:00"},
                      {"privacy", "with_link"},
                      {"rating", -3}}),
            FileSeed(QString(101, QLatin1Char('n')), "long"),
            FileSeed("<b>bold</b>.txt", "markup"),
        };
        const QJsonObject alice{{"login", "alice"},
                                {"password", "alice-pw"},
                                {"root_folder_slug", "aliceroot"},
                                {"files", files}};
        return QJsonObject{{"accounts", QJsonArray{alice}}};
    }

    // Read anew from the signed-in accounts on each call.
    QString Token() { return GetAccounts()->p_GetUser_Token_ID("alice"); }
    std::shared_ptr<TServerFile> File(const QString& slug) {
        // Fetches the file's information from the service by slug with alice's token.
        return TuServerFilesManager::GetOwnFileInfo(slug, Token(), QString());
    }
    // Journal entries for the file's private path, of any method.
    QJsonArray Patches(const QString& slug) { return JournalOf(Emu(), "/v6/file/" + slug + "/private"); }
    // The journal keeps each body as JSON text, which is parsed back into an object.
    static QJsonObject BodyOf(const QJsonValue& entry) {
        return QJsonDocument::fromJson(entry.toObject().value("body").toString().toUtf8()).object();
    }
    // Only PATCH entries are kept, so reads of the same path do not count as edits.
    QJsonArray PatchBodies(const QString& slug) {
        QJsonArray bodies;
        for (const QJsonValue& entry : Patches(slug)) {
            if (entry.toObject().value("method").toString() == QLatin1String("PATCH")) {
                bodies.append(BodyOf(entry));
            }
        }
        return bodies;
    }

    // All four fields go in one request, so a single call puts every field the tests edit back to
    // a known value.
    void Restore(const QString& slug, std::optional<QString> description, std::optional<qint32> count,
                 std::optional<QDateTime> expiry, FilePrivacyEnum privacy) {
        TObjectList<TAPIFileUpdate> updates;
        auto d = std::make_shared<TAPIFileUpdateDescription>();
        d->description = description;
        updates.Add(d);
        auto c = std::make_shared<TAPIFileUpdateExpire_download>();
        c->expire_download = count;
        updates.Add(c);
        auto e = std::make_shared<TAPIFileUpdateExpire_time>();
        e->expire_time = expiry;
        updates.Add(e);
        auto p = std::make_shared<TAPIFileUpdatePrivacy>();
        p->privacy = privacy;
        updates.Add(p);
        TAPIPrivateFilesLib::UpdateFile(
            TAPILibBase::FormatURL(GetSettings()->URLs()->URL_APIS_PrivateFile(), {slug}), Token(), updates);
    }

private slots:
    void initTestCase() { QVERIFY(FService.Start(Seed(), {{"alice", "alice-pw"}})); }
    void cleanupTestCase() { FService.Stop(); }
    // Every test starts from the seed's values of the files it edits.
    void init() {
        // Restore's own PATCHes would otherwise appear in the journal, so it is cleared only after
        // both files are restored.
        FService.Reset();
        Restore("plain", std::nullopt, std::nullopt, std::nullopt, FilePrivacyEnum::public_file);
        Restore("timed", QStringLiteral("old words"), 5,
                QDateTime(QDate(2031, 5, 20), QTime(14, 30), QTimeZone(7200)), FilePrivacyEnum::with_link);
        Emu().ClearJournal();
    }

    // Each row edits one file as the user would and names the body that
    // reaches the service; an empty body: no request at all.
    void editsSendOnlyWhatChanged_data() {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QJsonObject>("body");

        // Only the changed field is sent; the timed expiry is not sent again.
        QTest::newRow("description only keeps a timed expiry")
            << "timed"
            << "description"
            << "new words" << QJsonObject{{"description", "new words"}};
        // Text made only of blanks is sent as null, which clears the description.
        QTest::newRow("blank description clears it")
            << "timed"
            << "description"
            << "   " << QJsonObject{{"description", QJsonValue::Null}};
        // Blanks around the text are trimmed before sending, so "  first  " goes out as "first".
        QTest::newRow("description on a file without one")
            << "plain"
            << "description"
            << "  first  " << QJsonObject{{"description", "first"}};
        // " 7 " is trimmed and sent as the string "7", not as a number.
        QTest::newRow("count set") << "plain"
                                   << "count"
                                   << " 7 " << QJsonObject{{"expire_download", "7"}};
        QTest::newRow("count emptied clears it") << "timed"
                                                 << "count"
                                                 << "" << QJsonObject{{"expire_download", QJsonValue::Null}};
        // Typing the count the file already has leaves nothing to send; the action is still called
        // once with an empty list.
        QTest::newRow("same count typed again") << "timed"
                                                << "count"
                                                << "5" << QJsonObject{};
        QTest::newRow("expiry unticked clears it") << "timed"
                                                   << "untick"
                                                   << "" << QJsonObject{{"expire_time", QJsonValue::Null}};
        // Index 2 of the visibility box is private_file; the timed file starts at index 1.
        QTest::newRow("visibility") << "timed"
                                    << "visibility"
                                    << "2" << QJsonObject{{"privacy", "private_file"}};
        // The box moves to the next of its three entries and back, so the value ends where it
        // began and nothing is sent.
        QTest::newRow("visibility changed back") << "timed"
                                                 << "visibility back"
                                                 << "" << QJsonObject{};
    }
    void editsSendOnlyWhatChanged() {
        QFETCH(QString, slug);
        QFETCH(QString, edit);
        QFETCH(QString, value);
        QFETCH(QJsonObject, body);
        const auto file = File(slug);
        QVERIFY(file);
        TSendingActions actions(Token());
        TModalDriver driver;
        QString confirmation;
        driver.Then([&](QWidget* dialog) {
            if (edit == QLatin1String("description")) {
                Retype(dialog->findChild<QPlainTextEdit*>("memoDescription"), value);
            } else if (edit == QLatin1String("count")) {
                Retype(dialog->findChild<QLineEdit*>("edExpire_download"), value);
            } else if (edit == QLatin1String("untick")) {
                QTest::mouseClick(dialog->findChild<QCheckBox*>("chkExpire_time"), Qt::LeftButton);
            } else if (edit == QLatin1String("visibility")) {
                dialog->findChild<QComboBox*>("cmbVisibility")->setCurrentIndex(value.toInt());
            } else {
                auto* visibility = dialog->findChild<QComboBox*>("cmbVisibility");
                const int before = visibility->currentIndex();
                visibility->setCurrentIndex((before + 1) % 3);
                visibility->setCurrentIndex(before);
            }
            // Apply is clicked through ClickLater, and the box it opens is handled by the next
            // step.
            ClickLater(dialog, "btnApply");
        });
        driver.Then([&](QWidget* box) {
            confirmation = BoxMessage(box);
            ClickChild(box, "btnOK");
        });
        driver.Then([](QWidget* dialog) { ClickChild(dialog, "btnClose"); });
        // Returns when the dialog closes, after every queued step has run.
        ShowServerFileProps(file.get(), &actions);
        // Unexpected counts windows no step was queued for; Pending counts steps whose window
        // never opened.
        QCOMPARE(driver.Unexpected(), 0);
        QCOMPARE(driver.Pending(), 0);
        QCOMPARE(actions.Calls, 1);
        // The same confirmation, text 495, appears whether or not anything was sent.
        QCOMPARE(confirmation, s_LangText(495));
        const QJsonArray sent = PatchBodies(slug);
        if (body.isEmpty()) {
            QCOMPARE(sent.size(), 0);
        } else {
            QCOMPARE(sent.size(), 1);
            QCOMPARE(sent.first().toObject(), body);
        }
    }

    // A new date is sent as that day's midnight; the file keeps the answer.
    void expiryDateChanged() {
        const auto file = File("plain");
        TSendingActions actions(Token());
        TModalDriver driver;
        const QDate chosen(2032, 1, 15);
        QStringList oversized;
        driver.Then([&](QWidget* dialog) {
            // Every caption is about as high as the field beside it.
            const int field = dialog->findChild<QLineEdit*>("edExpire_download")->sizeHint().height();
            for (QLabel* label : dialog->findChildren<QLabel*>(QRegularExpression("^lbl"))) {
                if (label->isVisible() && label->sizeHint().height() > field) {
                    oversized.append(label->objectName() +
                                     QStringLiteral(" %1>%2").arg(label->sizeHint().height()).arg(field));
                }
            }
            // The plain file has no expiry, so the box starts unticked and clicking it enables the
            // date field.
            QTest::mouseClick(dialog->findChild<QCheckBox*>("chkExpire_time"), Qt::LeftButton);
            dialog->findChild<QDateEdit*>("edExpire_time")->setDate(chosen);
            ClickLater(dialog, "btnApply");
        });
        driver.Then([](QWidget* box) { ClickChild(box, "btnOK"); });
        driver.Then([](QWidget* dialog) { ClickChild(dialog, "btnClose"); });
        ShowServerFileProps(file.get(), &actions);
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY2(oversized.isEmpty(), qPrintable(oversized.join(", ")));
        const QJsonArray sent = PatchBodies("plain");
        QCOMPARE(sent.size(), 1);
        const QJsonObject body = sent.first().toObject();
        QCOMPARE(body.keys(), QStringList{"expire_time"});
        const QDateTime sentTime = JsonTextToDateTime(body.value("expire_time").toString());
        // Converted to local time, the sent value is midnight at the start of 2032-01-15.
        QCOMPARE(sentTime.toLocalTime(), QDateTime(chosen, QTime(0, 0)));
        // The file has an expiry because TSendingActions put the service's answer into it.
        QVERIFY(file->expire_time().has_value());
    }

    // A count that is not a whole number above 0: a message, the input kept,
    // nothing sent.
    void invalidCountIsRefused_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("text") << "many";
        QTest::newRow("zero") << "0";
        QTest::newRow("negative") << "-3";
        QTest::newRow("fraction") << "1.5";
        // 5000000000 is larger than 2147483647, the most a 32-bit count can hold.
        QTest::newRow("beyond 32 bits") << "5000000000";
    }
    void invalidCountIsRefused() {
        QFETCH(QString, value);
        const auto file = File("timed");
        TSendingActions actions(Token());
        TModalDriver driver;
        QString message;
        QString kept;
        driver.Then([&](QWidget* dialog) {
            Retype(dialog->findChild<QLineEdit*>("edExpire_download"), value);
            ClickLater(dialog, "btnApply");
        });
        driver.Then([&](QWidget* box) {
            message = BoxMessage(box);
            // The box uses the title of language text 54.
            QCOMPARE(box->windowTitle(), s_LangText(54));
            ClickChild(box, "btnOK");
        });
        driver.Then([&](QWidget* dialog) {
            auto* count = dialog->findChild<QLineEdit*>("edExpire_download");
            kept = count->text();
            ClickChild(dialog, "btnClose");
        });
        ShowServerFileProps(file.get(), &actions);
        QCOMPARE(driver.Unexpected(), 0);
        QCOMPARE(message, s_LangText(492));
        // The field keeps exactly what was typed, so the user can correct it.
        QCOMPARE(kept, value);
        // Zero calls: the count is refused before the actions are asked to apply anything.
        QCOMPARE(actions.Calls, 0);
        QCOMPARE(PatchBodies("timed").size(), 0);
    }

    // A refused request: an error box, and the dialog shows the file's last
    // known state again.
    void failedRequestReloadsTheFile() {
        const auto file = File("timed");
        TSendingActions actions(Token());
        // Every PATCH to the timed file's private path is answered with status 422.
        Emu().SetFault("/v6/file/timed/private", {{"status", 422}});
        TModalDriver driver;
        QString shownAfter;
        bool errorShown = false;
        driver.Then([&](QWidget* dialog) {
            Retype(dialog->findChild<QPlainTextEdit*>("memoDescription"), "refused words");
            ClickLater(dialog, "btnApply");
        });
        driver.Then([&](QWidget* box) {
            // The error box is recognised by its object name.
            errorShown = box->objectName() == QLatin1String("frmBoxInfo");
            ClickChild(box, "btnOK");
        });
        driver.Then([&](QWidget* dialog) {
            shownAfter = dialog->findChild<QPlainTextEdit*>("memoDescription")->toPlainText();
            ClickChild(dialog, "btnClose");
        });
        ShowServerFileProps(file.get(), &actions);
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(errorShown);
        // The dialog shows the description from before the edit, and the file still holds it too.
        QCOMPARE(shownAfter, QStringLiteral("old words"));
        QCOMPARE(file->description().value_or(QString()), QStringLiteral("old words"));
    }

    // What the dialog shows of a file.
    void showsTheFile() {
        const auto file = File("timed");
        // Used without a modal run: the file is set and loaded directly, and the widgets are read
        // afterwards.
        TfrmServerFileProps dialog;
        dialog.SetServerFile(file.get());
        dialog.LoadFromServerFile(file.get());
        QCOMPARE(dialog.findChild<QLabel*>("Panel")->text(), QStringLiteral("timed.txt"));
        QCOMPARE(dialog.findChild<QLineEdit*>("edExpire_download")->text(), QStringLiteral("5"));
        QVERIFY(dialog.findChild<QCheckBox*>("chkExpire_time")->isChecked());
        QCOMPARE(dialog.findChild<QDateEdit*>("edExpire_time")->date(), QDate(2031, 5, 20));
        // Index 1 matches the seed's with_link visibility.
        QCOMPARE(dialog.findChild<QComboBox*>("cmbVisibility")->currentIndex(), 1);
        // A rating of -3 is shown in red, with its sign.
        QVERIFY(dialog.findChild<QLabel*>("lblFileRatingValue")->text().contains("#FF0000"));
        QVERIFY(dialog.findChild<QLabel*>("lblFileRatingValue")->text().contains(">-3<"));
        QVERIFY(dialog.findChild<QLabel*>("llFileURL")->text().contains("/file/timed/"));
        // A freshly loaded file counts as unmodified, so Apply starts disabled.
        QVERIFY(!dialog.IsModified());
        QVERIFY(!dialog.findChild<QPushButton*>("btnApply")->isEnabled());

        const auto plain = File("plain");
        // The same dialog is reused for a file with no expiry, count or rating; loading it clears
        // the count field and the expiry box, and the rating reads +0.
        dialog.SetServerFile(plain.get());
        dialog.LoadFromServerFile(plain.get());
        QVERIFY(!dialog.findChild<QCheckBox*>("chkExpire_time")->isChecked());
        QVERIFY(dialog.findChild<QLineEdit*>("edExpire_download")->text().isEmpty());
        QVERIFY(dialog.findChild<QLabel*>("lblFileRatingValue")->text().contains(">+0<"));
    }

    void longAndMarkedUpNames() {
        const auto longFile = File("long");
        TfrmServerFileProps dialog;
        dialog.LoadFromServerFile(longFile.get());
        // The 101-character name is cut to its first 100 characters followed by " ...".
        QCOMPARE(dialog.findChild<QLabel*>("Panel")->text(), QString(100, QLatin1Char('n')) + " ...");
        const auto markup = File("markup");
        dialog.LoadFromServerFile(markup.get());
        auto* panel = dialog.findChild<QLabel*>("Panel");
        // Plain-text format makes the label show the tags as characters instead of rendering them.
        QCOMPARE(panel->textFormat(), Qt::PlainText);
        QCOMPARE(panel->text(), QStringLiteral("<b>bold</b>.txt"));
    }

    // Without actions the dialog cannot apply; the undo button drops edits.
    void clearChangesDropsEdits() {
        const auto file = File("timed");
        TfrmServerFileProps dialog;
        dialog.SetServerFile(file.get());
        dialog.LoadFromServerFile(file.get());
        dialog.show();
        Retype(dialog.findChild<QPlainTextEdit*>("memoDescription"), "scratch");
        QVERIFY(dialog.IsModified());
        // This dialog got no actions, so Apply stays disabled even though an edit was made.
        QVERIFY(!dialog.findChild<QPushButton*>("btnApply")->isEnabled());
        // Clearing the changes reloads the file's values and drops the modified state.
        ClickChild(&dialog, "btnClearChanges");
        QCOMPARE(dialog.findChild<QPlainTextEdit*>("memoDescription")->toPlainText(),
                 QStringLiteral("old words"));
        QVERIFY(!dialog.IsModified());
    }
};

QTEST_MAIN(TestFileProps)
#include "tst_FileProps.moc"
