/*
 * Drives the program's message box through Qt Test: each slot starts from a fresh program with
 * loaded texts, then shows a box either directly as TfrmBoxInfo or through the s_Show helpers.
 * Modal boxes are answered by a TModalDriver whose queued Then actions are used in order, one per
 * box that opens, so every action has to be queued before the call that shows its box. Remembered
 * answers go through GetSettings()->lastBoxInfoResults(), which the tests seed, read back and save
 * to setup.ini. Layout checks compare widget geometry with TfrmBoxInfo's client constants and the
 * message label's font metrics.
 */
#include "TestOpener.h"
#include "WidgetTestSupport.h"
#include "fBoxInfo.h"
#include "fMain.h"
#include "uShared.Messages.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QtTest>

// Lets QTest::addColumn and QFETCH carry TBOXFormType values in the data tables below; without it
// those columns would not compile.
Q_DECLARE_METATYPE(TBOXFormType)

// The message box as the user meets it: the box of each kind, its answers,
// the remembered answers and what "setup.ini" keeps of them, its height,
// the markup of outside text and the links in a message.
class TestBoxInfo : public QObject {
    Q_OBJECT

    std::unique_ptr<TProgramWithTexts> FProgram;

    // Reads setup.ini from the user's application data folder as UTF-8 text; a file that cannot be
    // opened yields an empty string, so a check with contains() on it then simply fails.
    static QString SetupIniText() {
        QFile file(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("setup.ini")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Looks a button up by its object name, e.g. "btnOK" or "btnNo"; the result is null when the
    // box has no child with that name.
    static QPushButton* Button(QWidget* box, const char* name) {
        return box->findChild<QPushButton*>(QLatin1String(name));
    }

private slots:
    // Each test gets a new program with its texts, so remembered answers and settings from one
    // slot cannot leak into the next.
    void init() { FProgram = std::make_unique<TProgramWithTexts>(); }
    // Destroying the program here ends the simulated run before the next init builds a new one.
    void cleanup() { FProgram.reset(); }

    // Each row is a remembered answer as text; " 7 " checks that surrounding blanks are trimmed
    // before the number is read.
    void rememberedAnswerReturnsWithoutWindow_data() {
        QTest::addColumn<QString>("remembered");
        QTest::newRow("no") << "7";
        QTest::newRow("yes") << "6";
        QTest::newRow("closed") << "2";
        QTest::newRow("blanks around") << " 7 ";
    }
    void rememberedAnswerReturnsWithoutWindow() {
        QFETCH(QString, remembered);
        // Seeds the remembered answer under the key the question will use, so the question must be
        // answered from settings.
        GetSettings()->lastBoxInfoResults().SetValue(QStringLiteral("askdelete"), remembered);
        // The driver gets no action, so any box that opened would be counted by Unexpected()
        // rather than answered.
        TModalDriver driver;
        // The expected value is the row's text trimmed and read as a number, e.g. " 7 " gives 7.
        QCOMPARE(s_ShowQuestion(QStringLiteral("Delete?"), false, QStringLiteral("askdelete"), true),
                 remembered.trimmed().toInt());
        QCOMPARE(driver.Unexpected(), 0);
    }

    // A remembered value that is no whole number is ignored: the question
    // is asked again.
    void rememberedNonNumberAsksAgain_data() {
        QTest::addColumn<QString>("remembered");
        QTest::newRow("text") << "yes";
        QTest::newRow("empty") << "";
        // 4294967302 is 2^32 + 6; a reading that wrapped to 32 bits would yield 6, the remembered
        // yes of the rows above, instead of asking again.
        QTest::newRow("beyond 32 bits") << "4294967302";
    }
    void rememberedNonNumberAsksAgain() {
        QFETCH(QString, remembered);
        // The entry is added as one "name=value" line, so the empty row stores a key with nothing
        // after the equals sign.
        GetSettings()->lastBoxInfoResults().Add(QStringLiteral("askdelete=") + remembered);
        TModalDriver driver;
        driver.Then([](QWidget* box) { QTest::mouseClick(Button(box, "btnNo"), Qt::LeftButton); });
        QCOMPARE(s_ShowQuestion(QStringLiteral("Delete?"), false, QStringLiteral("askdelete"), false), mrNo);
        // Pending() at 0 shows that the queued click was used, that is, the box really opened.
        QCOMPARE(driver.Pending(), 0);
    }

    void answers_data() {
        QTest::addColumn<TBOXFormType>("kind");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("answer");
        // Each row names the box kind, how it is answered (a button's object name, a key, or
        // closing the window) and the modal result expected.
        QTest::newRow("question, first button") << TBOXFormType::bftYesNo << "btnOK" << mrYes;
        QTest::newRow("question, second button") << TBOXFormType::bftYesNo << "btnNo" << mrNo;
        QTest::newRow("question, Enter") << TBOXFormType::bftYesNo << "Enter" << mrYes;
        QTest::newRow("question, Esc") << TBOXFormType::bftYesNo << "Esc" << mrNo;
        QTest::newRow("question, close box") << TBOXFormType::bftYesNo << "close" << mrCancel;
        QTest::newRow("warning question, second button") << TBOXFormType::bftYesNoWarn << "btnNo" << mrNo;
        QTest::newRow("message, its button") << TBOXFormType::bftMsg << "btnOK" << mrYes;
        QTest::newRow("message, Esc") << TBOXFormType::bftMsg << "Esc" << mrCancel;
        QTest::newRow("message, close box") << TBOXFormType::bftMsg << "close" << mrCancel;
        QTest::newRow("error, its button") << TBOXFormType::bftError << "btnOK" << mrYes;
    }
    void answers() {
        QFETCH(TBOXFormType, kind);
        QFETCH(QString, how);
        QFETCH(int, answer);
        TModalDriver driver;
        // The answer is captured by value because the action runs later, while Show is blocked in
        // the box's event loop.
        driver.Then([how](QWidget* box) {
            if (how == QLatin1String("Esc")) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else if (how == QLatin1String("Enter")) {
                QTest::keyClick(box, Qt::Key_Return);
            } else if (how == QLatin1String("close")) {
                box->close();
            } else {
                // Any other value is taken as a button's object name; qPrintable turns it into the
                // char pointer Button expects.
                QTest::mouseClick(Button(box, qPrintable(how)), Qt::LeftButton);
            }
        });
        QCOMPARE(TfrmBoxInfo::Show(QStringLiteral("Text"), QString(), kind), answer);
        QCOMPARE(driver.Pending(), 0);
    }

    void textsByKind_data() {
        QTest::addColumn<TBOXFormType>("kind");
        QTest::addColumn<int>("caption");
        QTest::addColumn<int>("firstButton");
        // The numbers are language text numbers, passed to s_LangText for the expected strings.
        QTest::addColumn<int>("secondButton"); // 0: the button is hidden
        QTest::addColumn<int>("dontAsk");
        QTest::newRow("message") << TBOXFormType::bftMsg << 369 << 370 << 0 << 453;
        QTest::newRow("question") << TBOXFormType::bftYesNo << 371 << 472 << 473 << 421;
        QTest::newRow("warning question") << TBOXFormType::bftYesNoWarn << 568 << 472 << 473 << 421;
        QTest::newRow("warning") << TBOXFormType::bftWarning << 568 << 370 << 0 << 453;
        QTest::newRow("error") << TBOXFormType::bftError << 89 << 370 << 0 << 453;
    }
    void textsByKind() {
        QFETCH(TBOXFormType, kind);
        QFETCH(int, caption);
        QFETCH(int, firstButton);
        QFETCH(int, secondButton);
        QFETCH(int, dontAsk);
        // Runs every kind twice, once with no caption, where the kind's own text is the title, and
        // once with a given caption, which must win.
        for (const QString& asked : {QString(), QStringLiteral("Asked caption")}) {
            TfrmBoxInfo box(QStringLiteral("Text"), asked, kind, true);
            // The box is shown without exec, so isVisible and geometry are settled without a modal
            // loop.
            box.show();
            QCOMPARE(box.windowTitle(), asked.isEmpty() ? s_LangText(caption) : asked);
            QPushButton* ok = Button(&box, "btnOK");
            QPushButton* no = Button(&box, "btnNo");
            QCOMPARE(ok->text(), s_LangText(firstButton));
            QCOMPARE(box.findChild<QCheckBox*>(QStringLiteral("cbDontAsk"))->text(),
                     QStringLiteral("  ") + s_LangText(dontAsk));
            QCOMPARE(no->isVisible(), secondButton != 0);
            // Buttons are centred over the client width widened by half the check box width; e.g.
            // with a client width of 400 and a check box 100 wide, a lone 85-wide button lands at
            // (400 + 50 - 85) / 2 = 182.
            const int offset = box.findChild<QCheckBox*>(QStringLiteral("cbDontAsk"))->width() / 2;
            QCOMPARE(ok->width(), 85);
            if (secondButton != 0) {
                QCOMPARE(no->text(), s_LangText(secondButton));
                // 182 is 97 + 85: the second button's offset from the first plus one button width,
                // the span the pair is centred over.
                QCOMPARE(ok->x(), (TfrmBoxInfo::cClientWidth + offset - 182) / 2);
                QCOMPARE(no->x(), ok->x() + 97);
                QCOMPARE(no->y(), ok->y());
            } else {
                QCOMPARE(ok->x(), (TfrmBoxInfo::cClientWidth + offset - 85) / 2);
            }
        }
    }

    void dontAskBoxOnlyWithAnswerKey() {
        TModalDriver driver;
        bool shownWithoutKey = true;
        bool shownWithKey = false;
        // The two actions go to the two boxes in order: the first box comes from a message without
        // an answer key, the second from one with the key "hello".
        driver.Then([&](QWidget* box) {
            shownWithoutKey = box->findChild<QCheckBox*>(QStringLiteral("cbDontAsk"))->isVisible();
            QTest::mouseClick(Button(box, "btnOK"), Qt::LeftButton);
        });
        driver.Then([&](QWidget* box) {
            shownWithKey = box->findChild<QCheckBox*>(QStringLiteral("cbDontAsk"))->isVisible();
            QTest::mouseClick(Button(box, "btnOK"), Qt::LeftButton);
        });
        s_ShowMessage(QStringLiteral("Hello"));
        s_ShowMessage(QStringLiteral("Hello"), QStringLiteral("hello"), false);
        QVERIFY(!shownWithoutKey);
        QVERIFY(shownWithKey);
        // Not ticked: nothing remembered.
        QCOMPARE(GetSettings()->lastBoxInfoResults().IndexOfName(QStringLiteral("hello")), -1);
    }

    // Ticking the box remembers the answer; only a persisted one reaches
    // "setup.ini", the other lives until the program ends.
    void tickedBoxRemembers_data() {
        // persist is passed as the last argument of s_ShowQuestion and decides whether the
        // remembered answer is written to setup.ini.
        QTest::addColumn<bool>("persist");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("answer");
        QTest::newRow("kept, yes") << true << "btnOK" << mrYes;
        QTest::newRow("kept, no") << true << "btnNo" << mrNo;
        QTest::newRow("for this run, yes") << false << "btnOK" << mrYes;
    }
    void tickedBoxRemembers() {
        QFETCH(bool, persist);
        QFETCH(QString, button);
        QFETCH(int, answer);
        TModalDriver driver;
        driver.Then([button](QWidget* box) {
            // The check box is ticked before the answer, so the answer given is the one
            // remembered.
            QTest::mouseClick(box->findChild<QCheckBox*>(QStringLiteral("cbDontAsk")), Qt::LeftButton);
            QTest::mouseClick(Button(box, qPrintable(button)), Qt::LeftButton);
        });
        QCOMPARE(s_ShowQuestion(QStringLiteral("Overwrite?"), true, QStringLiteral("overwrite"), persist),
                 answer);
        QCOMPARE(driver.Pending(), 0);
        // Asked again: answered without a window.
        QCOMPARE(s_ShowQuestion(QStringLiteral("Overwrite?"), true, QStringLiteral("overwrite"), persist),
                 answer);
        // The second question found the remembered answer, so no box opened and the driver saw
        // nothing unexpected.
        QCOMPARE(driver.Unexpected(), 0);

        // Writes the settings now, so the file read below shows what this run would leave behind.
        GetSettings()->p_SaveToINI();
        // The expected text puts the entry straight after the [LBIR] section header, with CRLF
        // line ends, e.g. "[LBIR]\r\noverwrite=6\r\n" for the answer 6.
        const QString line = QStringLiteral("[LBIR]\r\noverwrite=%1\r\n").arg(answer);
        QCOMPARE(SetupIniText().contains(line), persist);
        if (!persist) {
            // For an answer kept only for this run, the key must not appear anywhere in the file,
            // not only outside that section.
            QVERIFY(!SetupIniText().contains(QStringLiteral("overwrite=")));
        }
        // The next run knows only the persisted answer.
        TSettings::ReleaseInstance();
        // Values() gives an empty string for a key that is not there, which is what a
        // non-persisted answer has to leave.
        FProgram->UseLanguage(QStringLiteral("english.lng"));
        QCOMPARE(GetSettings()->lastBoxInfoResults().Values(QStringLiteral("overwrite")),
                 persist ? QString::number(answer) : QString());
    }

    // Text from the service reaches the box escaped: its markup is shown as
    // text, and it brings no link.
    void outsideTextIsEscaped() {
        const QString fromServer =
            QStringLiteral("<b>bold</b> <a href=\"https://evil.example/\">link</a> & co");
        QString shownText;
        QString shownHtml;
        TModalDriver driver;
        driver.Then([&](QWidget* box) {
            const auto* label = box->findChild<QLabel*>(QStringLiteral("lblMessage"));
            shownHtml = label->text();
            QTextDocument document;
            // Rendering the label text as HTML and taking its plain text turns escaped characters
            // back into literal ones, so the outside string must come back unchanged.
            document.setHtml(label->text());
            shownText = document.toPlainText();
            QTest::mouseClick(Button(box, "btnOK"), Qt::LeftButton);
        });
        s_ShowError(s_BoxText(QStringLiteral("<b>The service says:</b> %s"), {fromServer}));
        QCOMPARE(shownText, QStringLiteral("The service says: ") + fromServer);
        QVERIFY(!shownHtml.contains(QStringLiteral("<a ")));
        QVERIFY(shownHtml.contains(QStringLiteral("<b>The service says:</b>")));
    }

    // A link in a message opens only when it is a web or mail address.
    void clickedLinks_data() {
        // Each row is a link target and whether clicking it may reach the opener.
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://kavrin.example/news?id=1" << true;
        QTest::newRow("http") << "http://kavrin.example/" << true;
        QTest::newRow("mailto") << "mailto:help@kavrin.example" << true;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        QTest::newRow("no scheme, a path") << "/usr/bin/xterm" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
    }
    void clickedLinks() {
        QFETCH(QString, link);
        QFETCH(bool, opens);
        // The fake opener records the URLs handed to it instead of opening them.
        TFakeOpener opener;
        const QString marker = QStringLiteral("https://kavrin.example/after");
        TModalDriver driver;
        // Two boxes are shown in turn; the second, with a link that always opens, marks the moment
        // by which the first link's click would have arrived.
        for (const QString& target : {link, marker}) {
            driver.Then([target](QWidget* box) {
                auto* label = box->findChild<QLabel*>(QStringLiteral("lblMessage"));
                // Clicks 8 pixels in, half a text line down, which falls on the start of the link,
                // the first thing in the message.
                QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(8, label->fontMetrics().height() / 2));
                QTest::mouseClick(Button(box, "btnOK"), Qt::LeftButton);
            });
            s_ShowMessage(QStringLiteral("<a href=\"%1\">Open the address given here</a>").arg(target));
        }
        // The second box's link always opens: once it has, and no opener
        // runs any more, the first one's would have too.
        QTRY_VERIFY_WITH_TIMEOUT(opener.Opened().contains(marker), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!opener.AnyRunning(), 10000);
        // Targets are compared in their fully encoded form, the form the recorded URLs are checked
        // in.
        QCOMPARE(opener.Opened().contains(QUrl(link).toString(QUrl::FullyEncoded)), opens);
        // Expected count: 2 when the tested link opens as well as the marker, otherwise the marker
        // alone.
        QCOMPARE(opener.Opened().size(), opens ? 2 : 1);
    }

    // The box grows by one text line per line beyond the first and per "<li>".
    void heightFollowsTheMessage_data() {
        // Each row is a message and the number of text lines the box grows by beyond its base
        // height.
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("extraLines");
        QTest::newRow("one line") << "One short line" << 0;
        // A CRLF pair counts as one break, so three lines give two extra ones.
        QTest::newRow("three short lines") << "One\nTwo\r\nThree" << 2;
        QTest::newRow("an empty line counts") << "One\n\nThree" << 2;
        QTest::newRow("list items") << "Files:<ul><li>a</li><li>b</li></ul>" << 2;
        // 200 empty bold tags followed by "x" would be far too wide if tags were measured as text,
        // yet they add no line.
        QTest::newRow("markup takes no room") << QString(QStringLiteral("<b></b>").repeated(200) + "x") << 0;
    }
    void heightFollowsTheMessage() {
        QFETCH(QString, message);
        QFETCH(int, extraLines);
        // Built without the check box; the expected height is cClientHeight plus one label font
        // line per extra line, and the width stays fixed.
        TfrmBoxInfo box(message, QString(), TBOXFormType::bftMsg, false);
        box.show();
        const QFontMetrics metrics(box.findChild<QLabel*>(QStringLiteral("lblMessage"))->font());
        QCOMPARE(box.height(), TfrmBoxInfo::cClientHeight + extraLines * metrics.height());
        QCOMPARE(box.width(), TfrmBoxInfo::cClientWidth);
    }

    // A message longer than the screen scrolls inside a box that fits it,
    // so its buttons stay reachable.
    void longMessageFitsTheScreen() {
        QStringList lines;
        // 2000 lines are far taller than the screen, so the box has to stop growing and scroll.
        for (int i = 0; i < 2000; ++i) {
            lines.append(QStringLiteral("Line %1").arg(i));
        }
        TfrmBoxInfo box(lines.join(QLatin1Char('\n')), QString(), TBOXFormType::bftYesNo, true);
        box.show();
        const int available = box.screen()->availableGeometry().height();
        QVERIFY(box.height() < available);
        // Both the second button and the check box must lie wholly inside the box, so they can be
        // reached without scrolling the window.
        QVERIFY(box.rect().contains(Button(&box, "btnNo")->geometry()));
        QVERIFY(box.rect().contains(box.findChild<QCheckBox*>(QStringLiteral("cbDontAsk"))->geometry()));
        auto* scroller = box.findChild<QScrollArea*>(QStringLiteral("scrMessage"));
        // A scroll range above zero shows the text is really held in the scroll area and not cut
        // off.
        QVERIFY(scroller->verticalScrollBar()->maximum() > 0);
        QVERIFY(box.findChild<QLabel*>(QStringLiteral("lblMessage"))
                    ->text()
                    .contains(QStringLiteral("Line 1999")));
    }

    void longLineWraps() {
        const QFont font;
        const QFontMetrics metrics(font);
        // The width one text line has in the panel: the client width less the left caption margin
        // on both sides.
        const int panelText = TfrmBoxInfo::cClientWidth - 2 * TfrmBoxInfo::cCaptionLeft;
        QString line = QStringLiteral("word ");
        // Grows the line one word at a time until it is wider than two panel lines, so it needs a
        // third and counts as two extra lines.
        while (metrics.horizontalAdvance(line) <= 2 * panelText) {
            line += QStringLiteral("word ");
        }
        QCOMPARE(TfrmBoxInfo::ExtraLineCount(line, metrics, TfrmBoxInfo::cClientWidth), 2);
    }

    // Ctrl+Alt+S in a box or in the main window asks for the suggestion form
    // with text 632; the box opens over the main window.
    void suggestionShortcut() {
        QStringList asked;
        // The handler records the message of each suggestion request, so the test can count them
        // without opening the form.
        SetSubmitSuggestionHandler(
            [&asked](const EQDVSubmitSuggestionPseudoError& e) { asked.append(e.Message()); });
        TMainForm main;
        main.show();
        main.activateWindow();
        // Shortcuts reach only the active window, so the main window must be active before the key
        // press.
        QVERIFY(QTest::qWaitForWindowActive(&main));
        QCOMPARE(main.BaseActions->actbaseSubmitSuggestion->text(), s_LangText(631));
        QTest::keyClick(&main, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        // The main window's shortcut alone yields one request carrying text 632.
        QCOMPARE(asked, QStringList{s_LangText(632)});

        TModalDriver driver;
        QWidget* owner = nullptr;
        driver.Then([&owner](QWidget* box) {
            owner = box->parentWidget();
            // Shortcuts reach only the active window: the box is made the
            // active one at once, not when the platform gets round to it.
            QApplication::setActiveWindow(box);
            // The result is discarded: the box was already made active just above, and the key
            // press goes ahead either way.
            static_cast<void>(QTest::qWaitForWindowActive(box));
            QTest::keyClick(box, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
            QTest::mouseClick(Button(box, "btnOK"), Qt::LeftButton);
        });
        s_ShowMessage(QStringLiteral("Hello"));
        // The box's shortcut adds a second request, so two identical entries show that both
        // windows handled the key.
        QCOMPARE(asked, (QStringList{s_LangText(632), s_LangText(632)}));
        // The box opens over the main window.
        QCOMPARE(owner, &main);
        // Clears the handler so later tests get the program's own handling again.
        SetSubmitSuggestionHandler({});
    }
};

QTEST_MAIN(TestBoxInfo)
#include "tst_BoxInfo.moc"
