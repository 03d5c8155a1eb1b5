/*
 * Drives the input query dialog through s_InputQuery with simulated keys and clicks. Each test
 * gives a TModalDriver a callback that receives the dialog while s_InputQuery waits on it. The
 * callback records what it sees into captured locals and then dismisses the dialog, and the checks
 * after s_InputQuery compare those locals and the value list. init builds a fresh
 * TProgramWithTexts before every test and cleanup drops it, so a chosen language does not carry
 * into the next test.
 */
#include "WidgetTestSupport.h"
#include "uExceptions.h"
#include "uShared.InputQuery.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// The input query as the user meets it: typing, confirming, cancelling,
// the validation that keeps the dialog open, the password field and the
// translated Cancel button.
class TestInputQuery : public QObject {
    Q_OBJECT

    std::unique_ptr<TProgramWithTexts> FProgram;

    // Edits are found by object name, so the edit for the value at index i of the prompt list is
    // edtValue followed by i; an index with no edit gives null.
    static QLineEdit* Edit(QWidget* dialog, int index) {
        return dialog->findChild<QLineEdit*>(QStringLiteral("edtValue%1").arg(index));
    }
    static QPushButton* Button(QWidget* dialog, QDialogButtonBox::StandardButton which) {
        // Takes the first QDialogButtonBox found; a dialog without one would make this dereference
        // null.
        return dialog->findChild<QDialogButtonBox*>()->button(which);
    }
    static void Retype(QLineEdit* edit, const QString& text) {
        // Focus first so the key clicks land in this edit; Ctrl+A then Delete clears the prefilled
        // text, so the typed text replaces it instead of being added to it.
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

private slots:
    void init() { FProgram = std::make_unique<TProgramWithTexts>(); }
    void cleanup() { FProgram.reset(); }

    void typedValuesComeBack() {
        TModalDriver driver;
        QString shownFirst;
        driver.Then([&](QWidget* dialog) {
            // Read before retyping, which proves the initial value is shown in the first edit.
            shownFirst = Edit(dialog, 0)->text();
            Retype(Edit(dialog, 0), QStringLiteral("new name"));
            Retype(Edit(dialog, 1), QStringLiteral("a description"));
            QTest::mouseClick(Button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        });
        // Two values for two prompts; the empty second value gives an empty Description edit.
        QStringList values{QStringLiteral("old name"), QString()};
        QVERIFY(s_InputQuery(QStringLiteral("Rename"),
                             {QStringLiteral("Name"), QStringLiteral("Description")}, values));
        QCOMPARE(shownFirst, QStringLiteral("old name"));
        QCOMPARE(values, (QStringList{QStringLiteral("new name"), QStringLiteral("a description")}));
    }

    // Three ways to leave without OK, each expected to return false and keep the values as they
    // were.
    void cancelLeavesValues_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel button") << "button";
        QTest::newRow("Esc") << "Esc";
        QTest::newRow("close box") << "close";
    }
    void cancelLeavesValues() {
        QFETCH(QString, how);
        TModalDriver driver;
        driver.Then([how](QWidget* dialog) {
            Retype(Edit(dialog, 0), QStringLiteral("typed"));
            if (how == QLatin1String("button")) {
                QTest::mouseClick(Button(dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
            } else if (how == QLatin1String("Esc")) {
                QTest::keyClick(dialog, Qt::Key_Escape);
            } else {
                // close() goes through the window's close event, as the title bar's close box
                // does.
                dialog->close();
            }
        });
        QStringList values{QStringLiteral("kept")};
        QVERIFY(!s_InputQuery(QStringLiteral("Rename"), {QStringLiteral("Name")}, values));
        QCOMPARE(values, QStringList{QStringLiteral("kept")});
    }

    // OK with a value the validation refuses keeps the dialog open with the
    // value; the corrected value closes it.
    void validationKeepsDialogOpen() {
        TModalDriver driver;
        QStringList checked;
        bool openAfterRefusal = false;
        QString keptText;
        driver.Then([&](QWidget* dialog) {
            Retype(Edit(dialog, 0), QStringLiteral("ten"));
            QTest::mouseClick(Button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
            // Read right after the OK click: a refused value must leave the dialog visible with
            // the typed text still in the edit.
            openAfterRefusal = dialog->isVisible();
            keptText = Edit(dialog, 0)->text();
            Retype(Edit(dialog, 0), QStringLiteral("10"));
            // Return in the edit confirms like OK, so the validation is asked a second time.
            QTest::keyClick(Edit(dialog, 0), Qt::Key_Return);
        });
        QStringList values{QString()};
        const bool confirmed =
            s_InputQuery(QStringLiteral("Downloads"), {QStringLiteral("Maximum downloads")}, values,
                         [&checked](const QStringList& v) {
                             checked.append(v.first());
                             bool ok = false;
                             // For "ten", toInt gives 0 with ok false, so the value is refused;
                             // "10" gives 10 with ok true and is accepted.
                             return v.first().trimmed().toInt(&ok) > 0 && ok;
                         });
        QVERIFY(confirmed);
        QVERIFY(openAfterRefusal);
        QCOMPARE(keptText, QStringLiteral("ten"));
        // One entry per confirm attempt shows that the validation runs each time and sees the
        // current text.
        QCOMPARE(checked, (QStringList{QStringLiteral("ten"), QStringLiteral("10")}));
        QCOMPARE(values, QStringList{QStringLiteral("10")});
    }

    // Cancel never asks the validation.
    void cancelSkipsValidation() {
        TModalDriver driver;
        int asked = 0;
        // Nothing is typed; only Cancel is clicked, and the counter must stay at 0.
        driver.Then([](QWidget* dialog) {
            QTest::mouseClick(Button(dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        QStringList values{QString()};
        QVERIFY(!s_InputQuery(QStringLiteral("Name"), {QStringLiteral("Name")}, values,
                              [&asked](const QStringList&) {
                                  ++asked;
                                  return false;
                              }));
        QCOMPARE(asked, 0);
    }

    // A prompt that starts with a control character asks for a password; one
    // that starts with a blank does not.
    void passwordPromptEchoesAsPassword() {
        TModalDriver driver;
        // Each echo mode starts at the opposite of its expected value, so an edit that was never
        // read fails the compare.
        QLineEdit::EchoMode plainEcho = QLineEdit::Password;
        QLineEdit::EchoMode passwordEcho = QLineEdit::Normal;
        QString passwordLabel;
        driver.Then([&](QWidget* dialog) {
            plainEcho = Edit(dialog, 0)->echoMode();
            passwordEcho = Edit(dialog, 1)->echoMode();
            for (const QLabel* label : dialog->findChildren<QLabel*>()) {
                // The label tied to the password edit; its text is expected without the
                // cPasswordPrompt prefix.
                if (label->buddy() == Edit(dialog, 1)) {
                    passwordLabel = label->text();
                }
            }
            Retype(Edit(dialog, 1), QStringLiteral("s3cret"));
            QTest::mouseClick(Button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        });
        QStringList values{QStringLiteral("file.txt"), QString()};
        QVERIFY(s_InputQuery(
            QStringLiteral("File password"),
            {QStringLiteral(" File, a blank first"), cPasswordPrompt + QStringLiteral("Password")}, values));
        QCOMPARE(plainEcho, QLineEdit::Normal);
        QCOMPARE(passwordEcho, QLineEdit::Password);
        QCOMPARE(passwordLabel, QStringLiteral("Password"));
        QCOMPARE(values.at(1), QStringLiteral("s3cret"));
    }

    // The Cancel button carries text 456 of the language in use.
    void cancelButtonCarriesText456() {
        // Chosen before the dialog is built, so the button caption comes from this language.
        FProgram->UseLanguage(QStringLiteral("cestina.lng"));
        TModalDriver driver;
        QString cancelText;
        driver.Then([&](QWidget* dialog) {
            // The caption is set by a queued call once the dialog runs.
            static_cast<void>(QTest::qWaitFor(
                [dialog] {
                    return Button(dialog, QDialogButtonBox::Cancel)->text() == QStringLiteral("Zrušit");
                },
                5000));
            cancelText = Button(dialog, QDialogButtonBox::Cancel)->text();
            QTest::mouseClick(Button(dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        QStringList values{QString()};
        QVERIFY(!s_InputQuery(QStringLiteral("Název"), {QStringLiteral("Název")}, values));
        QCOMPARE(cancelText, QStringLiteral("Zrušit"));
    }

    // Two prompts against one value make s_InputQuery throw Exception, so no driver is needed.
    void unequalListsAreRefused() {
        QStringList values{QString()};
        QVERIFY_THROWS_EXCEPTION(
            Exception, s_InputQuery(QStringLiteral("x"), {QStringLiteral("a"), QStringLiteral("b")}, values));
    }
};

// Runs each private slot as a test, with init before it and cleanup after it.
QTEST_MAIN(TestInputQuery)
#include "tst_InputQuery.moc"
