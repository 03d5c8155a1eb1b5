/*
 * A Qt Test case for the shared window helpers: where the list delegate cuts rich text, how
 * readable batch status labels are, how the transfer log draws its text, how a coalesced call is
 * throttled, how avatars load by content and stay inside the user data folder, file-type and
 * toolbar icons, the clipboard, list clearing, header captions, button centring and detecting a
 * modal form. initTestCase runs once and points the icon theme at an empty temporary folder, so
 * every icon test sees only the program's bundled pictures. init builds a fresh TProgramWithTexts
 * before each slot and cleanup resets it afterwards. Each data-driven slot reads the columns of
 * its _data method through QFETCH.
 */
#include "WidgetTestSupport.h"
#include "uAccounts.h"
#include "uCoalescedCall.h"
#include "uGlobals.h"
#include "uListViewHelper.Delegate.h"
#include "uShared.Clipboard.h"
#include "uShared.Forms.h"
#include "uShared.Icons.h"
#include "uTerminalDelegate.h"
#include "uUpload.Batch.h"

#include <QBuffer>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QProxyStyle>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTreeWidget>
#include <QtTest>

#include <cmath>

// The small routines of the windows: account pictures, file-type and
// toolbar icons, the clipboard, lists and buttons.
class TestSharedUI : public QObject {
    Q_OBJECT

    std::unique_ptr<TProgramWithTexts> FProgram;
    // Empty folder used as the only theme search path. It is a member, so it lives for the whole
    // run and its path stays valid in every slot. QTemporaryDir deletes it when the object is
    // destroyed.
    QTemporaryDir FEmptyTheme;

    // Encodes a 7x5 picture of one colour in the given format into memory. The avatar tests expect
    // exactly this 7x5 size to prove the file was decoded rather than replaced by the default
    // avatar.
    static QByteArray Encoded(const char* format, QColor colour) {
        QImage image(7, 5, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    }
    // Both pictures are converted to ARGB32 before pixel comparison, so a difference in stored
    // format alone cannot make two identical pictures compare unequal.
    static bool SameImage(const QPixmap& a, const QPixmap& b) {
        return a.toImage().convertToFormat(QImage::Format_ARGB32) ==
               b.toImage().convertToFormat(QImage::Format_ARGB32);
    }
    // Opening with WriteOnly truncates any earlier content, so the avatar rows can reuse one path
    // without leftovers from the previous row.
    static void WriteFile(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

private slots:
    // Runs once before every slot. A theme name is set and no fallback search paths are left, so
    // no icon can come from a system theme.
    void initTestCase() {
        // An icon theme that holds nothing: the program's own pictures show.
        QIcon::setThemeSearchPaths({FEmptyTheme.path()});
        QIcon::setThemeName(QStringLiteral("kavrin-test-empty"));
        QIcon::setFallbackThemeName(QStringLiteral("kavrin-test-empty"));
        QIcon::setFallbackSearchPaths({});
    }
    void init() { FProgram = std::make_unique<TProgramWithTexts>(); }
    void cleanup() { FProgram.reset(); }

    // A rich cell narrower than its text is cut between two glyphs, as far
    // right as the ellipsis after it allows; one wide enough is not cut.
    void richCellCutBetweenGlyphs_data() {
        // Available width in pixels for the cell.
        QTest::addColumn<qreal>("width");
        // Covers a width of 2, which holds no glyph plus the ellipsis and should give a cut of 0,
        // up to widths wider than the whole line, which take the early return.
        for (const qreal width : {2.0, 12.0, 40.5, 100.0, 250.0, 10000.0}) {
            QTest::addRow("%g px", width) << width;
        }
    }
    void richCellCutBetweenGlyphs() {
        QFETCH(qreal, width);
        const QFont font;
        QTextDocument document;
        TListItemDelegate::SetUpDocument(
            document,
            QStringLiteral("<b>film-01-ukazka.bin</b> (https://127.0.0.1:1/dl/g1/film-01-ukazka.bin/)"),
            font);
        // Cut position, given as an x offset from the left edge of the laid-out first line.
        const qreal cut = TListItemDelegate::RichTextCut(document, font, width);
        // If the whole line fits, the expected cut is the document's ideal width, not the width
        // that was offered.
        if (width >= document.idealWidth()) {
            QCOMPARE(cut, document.idealWidth());
            return;
        }
        // Width of the Unicode horizontal ellipsis in the same font. Every cut must leave this
        // much room to its right.
        const qreal ellipsis = QFontMetricsF(font).horizontalAdvance(QChar(0x2026));
        const QTextLayout* layout = document.firstBlock().layout();
        const QTextLine line = layout->lineAt(0);
        QList<qreal> gaps; // the x of every gap between glyphs, from the left
        // Walking cursor positions gives the x of each grapheme boundary, so no cut can fall
        // inside a cluster. length() - 1 leaves out the block's closing separator.
        for (int position = 0; position < document.firstBlock().length() - 1;) {
            position = layout->nextCursorPosition(position);
            gaps.append(line.cursorToX(position));
        }
        // Gaps grow from left to right, so the loop ends on the rightmost gap that still fits.
        // Example: with an ellipsis 8 px wide and a width of 12, only gaps at x <= 4 qualify. If
        // no gap qualifies, expected stays 0.
        const auto fits = [&](qreal x) { return x + ellipsis <= width; };
        qreal expected = 0;
        for (const qreal gap : gaps) {
            expected = fits(gap) ? gap : expected;
        }
        QCOMPARE(cut, expected);
    }

    // A batch's status label stands out from the list's white and grey rows:
    // every piece of its text has a colour apart from what it is drawn on.
    void batchStatusLabelsReadable_data() {
        // The status is passed as an int so each row can be named by its number.
        QTest::addColumn<int>("status");
        // One row for every integer from 0 up to and including bsCommitError.
        for (int status = 0; status <= static_cast<int>(TUploadBatchStatus::bsCommitError); ++status) {
            QTest::newRow(qPrintable(QString::number(status))) << status;
        }
    }
    void batchStatusLabelsReadable() {
        QFETCH(int, status);
        QTextDocument document;
        TListItemDelegate::SetUpDocument(document, StatusLabelHTML(status), QFont());
        // A label with no visible text would pass the colour loop without checking anything, so it
        // is rejected here first.
        QVERIFY(!document.toPlainText().trimmed().isEmpty());
        // Relative luminance, as contrast measures take it.
        const auto luminance = [](const QColor& c) {
            const auto linear = [](float v) {
                return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
            };
            return 0.2126f * linear(c.redF()) + 0.7152f * linear(c.greenF()) + 0.0722f * linear(c.blueF());
        };
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                // Fragments of only whitespace show nothing to read, so their colours are not
                // checked.
                if (fragment.text().trimmed().isEmpty()) {
                    continue;
                }
                const QTextCharFormat format = fragment.charFormat();
                // A fragment without its own foreground is drawn in the default colour, taken here
                // as black.
                const QColor text = format.hasProperty(QTextFormat::ForegroundBrush)
                                        ? format.foreground().color()
                                        : QColor(Qt::black);
                // Every fragment is checked against both the white and the grey row. A fragment
                // with its own background is checked against that background instead of the row.
                for (const QColor row : {QColor(Qt::white), QColor(0xEE, 0xEE, 0xEE)}) {
                    const QColor under =
                        format.hasProperty(QTextFormat::BackgroundBrush) ? format.background().color() : row;
                    // The luminance difference must be at least 0.3. The message names the
                    // fragment and both colours, so a failure shows which part of the label is
                    // unreadable.
                    QVERIFY2(std::abs(luminance(text) - luminance(under)) >= 0.3f,
                             qPrintable(fragment.text() + ": " + text.name() + " on " + under.name()));
                }
            }
        }
    }

    // The transfer log draws its message once, as HTML: the style is never
    // handed the message text to draw besides.
    void terminalDrawsTheMessageOnce() {
        // Proxy style that records the text of each view item it is asked to draw, then draws it
        // normally. Texts is mutable because drawControl is const.
        class TTextsDrawn : public QProxyStyle {
        public:
            void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const override {
                if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
                    element == CE_ItemViewItem && item) {
                    Texts.append(item->text);
                }
                QProxyStyle::drawControl(element, option, painter, widget);
            }
            mutable QStringList Texts;
        };
        // Outlives the view that uses it.
        const auto style = std::make_unique<TTextsDrawn>();
        // The delegate receives a pointer to this zeroed colour table. It is declared before log,
        // so it is destroyed after the view that uses it.
        std::array<quint32, 100> colours{};
        QTreeWidget log;
        log.setStyle(style.get());
        log.setColumnCount(4);
        // The delegate is parented to the tree, so the tree deletes it.
        log.setItemDelegate(new TTerminalDelegate(&colours, &log));
        // Four columns. The second holds HTML markup that the delegate should render itself.
        log.addTopLevelItem(new QTreeWidgetItem(QStringList{"12:00", "<b>Started</b>", "OK", "1"}));
        log.resize(500, 100);
        // grab paints the widget off screen, sending the row through the style and the delegate
        // without showing a window.
        log.grab();
        // The plain first column still reaches the style. The markup column must not reach it as
        // raw text, because otherwise it would be drawn twice.
        QVERIFY(style->Texts.contains("12:00"));
        QVERIFY(!style->Texts.contains("<b>Started</b>"));
    }

    // A job asked again and again (rows of thousands of runs changing) runs
    // within its budget; a lone ask runs at once, and the last ask of a
    // burst is always followed by a run.
    void coalescedCallFollowsEveryAskWithinItsBudget() {
        // Minimum spacing, in milliseconds, between runs of the call.
        constexpr int cGapMs = 40;
        int runs = 0;
        // There is no parent. The lambda holds runs by reference; call is declared after runs, so
        // it is destroyed first.
        TCoalescedCall call(nullptr, cGapMs, [&runs] { ++runs; });
        // Two requests close together should merge into a single run. QTRY_COMPARE processes
        // events while it waits for that run.
        call.Request();
        call.Request();
        QTRY_COMPARE(runs, 1);

        QElapsedTimer clock;
        clock.start();
        // One second of requests with events processed in between, so the call's timers can fire
        // during the storm.
        while (clock.elapsed() < 1000) {
            call.Request();
            QCoreApplication::processEvents();
        }
        const qint64 spanMs = clock.elapsed();
        // Upper bound: the first run, plus TRunBudget::cBurst, plus one run per gap over the
        // measured span, plus one spare. For a span of 1000 ms and a 40 ms gap that is 1 + cBurst
        // + 25 + 1.
        QVERIFY2(runs <= 1 + TRunBudget::cBurst + spanMs / cGapMs + 1, qPrintable(QString::number(runs)));
        // At least ten runs, so a steady stream of requests cannot keep the job from running.
        QVERIFY2(runs >= 10, qPrintable(QString::number(runs)));

        // After the storm, a single new request must still be followed by a run.
        const int before = runs;
        call.Request();
        QTRY_VERIFY(runs > before);
    }

    // The default picture must load from the bundled resources.
    void defaultAvatarIsBundled() { QVERIFY(!s_DefaultAvatarImage().isNull()); }

    // The picture file is read by its content, whatever its name says.
    void avatarByContent_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("shown");
        // The PNG and BMP rows check that the decoder follows the bytes, not the file name the
        // path gives.
        QTest::newRow("JPEG") << Encoded("JPEG", Qt::red) << true;
        QTest::newRow("PNG named .jpg") << Encoded("PNG", Qt::blue) << true;
        QTest::newRow("BMP named .jpg") << Encoded("BMP", Qt::green) << true;
        QTest::newRow("not a picture") << QByteArray("<html>not found</html>") << false;
        QTest::newRow("empty") << QByteArray() << false;
        // The first 40 bytes of a valid PNG carry its signature but not the whole image, so this
        // file must not decode.
        QTest::newRow("cut-off PNG") << Encoded("PNG", Qt::blue).left(40) << false;
        // A valid PNG signature fills the first 8 bytes, and the file is one byte over
        // cMaxAvatarFileSize. Only the size limit can reject it.
        QTest::newRow("too large")
            << QByteArray(cMaxAvatarFileSize + 1, 'x').replace(0, 8, Encoded("PNG", Qt::blue).left(8))
            << false;
    }
    void avatarByContent() {
        QFETCH(QByteArray, content);
        QFETCH(bool, shown);
        // Every row writes to the same login's path, replacing the previous row's file.
        WriteFile(TAccounts::AvatarFilePath(QStringLiteral("jan.novak")), content);
        QLabel image;
        s_LoadAvatarImage(QStringLiteral("jan.novak"), &image);
        const QPixmap pixmap = image.pixmap();
        // Even a rejected file must leave a picture on the label: the default avatar.
        QVERIFY(!pixmap.isNull());
        if (shown) {
            // A 7x5 size proves the written file itself was decoded.
            QCOMPARE(pixmap.size(), QSize(7, 5));
        } else {
            QVERIFY(SameImage(pixmap, s_DefaultAvatarImage()));
        }
    }

    // Logins with no file, an empty login, path separators and a bare parent step must all give
    // the default avatar.
    void avatarMissingGivesDefault_data() {
        QTest::addColumn<QString>("login");
        QTest::newRow("no file") << "nobody";
        QTest::newRow("empty login") << "";
        QTest::newRow("login with separators") << "../../etc/passwd";
        QTest::newRow("dot dot") << "..";
    }
    void avatarMissingGivesDefault() {
        QFETCH(QString, login);
        QVERIFY(SameImage(s_LoadAvatarPixmap(login), s_DefaultAvatarImage()));
    }

    // A login never leads the loader out of the user data folder.
    void avatarLoginGoesThroughTheSanitiser() {
        // Places a valid picture in the home folder, where a login made of parent-directory steps
        // could point, then expects the default avatar instead.
        const QString outside = FProgram->Home().Path() + QStringLiteral("/outside.jpg");
        WriteFile(outside, Encoded("PNG", Qt::blue));
        QVERIFY(SameImage(s_LoadAvatarPixmap(QStringLiteral("../../outside")), s_DefaultAvatarImage()));
        // The path built for a login containing a slash must sit directly in the user data folder.
        const QString sanitised = TAccounts::AvatarFilePath(QStringLiteral("a/b"));
        QCOMPARE(QFileInfo(sanitised).absolutePath(), GetSettings()->Folders()->UserAppDataFolder());
        WriteFile(sanitised, Encoded("PNG", Qt::blue));
        // Loading the same login finds the picture written at that path, so the loader and
        // AvatarFilePath resolve the same file.
        QCOMPARE(s_LoadAvatarPixmap(QStringLiteral("a/b")).size(), QSize(7, 5));
    }

    // An extension may come with or without a leading dot and in any case. Unknown, empty and
    // bare-dot extensions give a null icon.
    void extensionIcons_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("known");
        QTest::newRow("mp3") << "mp3" << true;
        QTest::newRow(".JPG") << ".JPG" << true;
        QTest::newRow(".zip") << ".zip" << true;
        QTest::newRow(".rar") << ".rar" << true;
        QTest::newRow(".pdf") << ".pdf" << true;
        QTest::newRow(".txt") << ".txt" << true;
        QTest::newRow(".exe") << ".exe" << true;
        QTest::newRow("unknown") << ".kavrinunknownext" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot alone") << "." << false;
    }
    void extensionIcons() {
        QFETCH(QString, extension);
        QFETCH(bool, known);
        const QIcon icon = s_GetExtensionIcon(extension);
        QCOMPARE(!icon.isNull(), known);
        if (known) {
            // A known icon must also render to a real 32 px pixmap, not just be non-null.
            QVERIFY(!icon.pixmap(32).isNull());
        }
    }

    // Different kinds of file look different even without an icon theme.
    void bundledIconsTellKindsApart() {
        // With the empty theme, these icons come from bundled pictures. They are compared pixel by
        // pixel at 32 px.
        const QImage audio = s_GetExtensionIcon(QStringLiteral("mp3")).pixmap(32).toImage();
        const QImage archive = s_GetExtensionIcon(QStringLiteral("zip")).pixmap(32).toImage();
        const QImage video = s_GetExtensionIcon(QStringLiteral("mkv")).pixmap(32).toImage();
        QVERIFY(audio != archive);
        QVERIFY(audio != video);
    }

    void imageList() {
        TImageList list;
        // An empty icon and a null list both return -1 and add nothing.
        QCOMPARE(s_AddIconAndFree(&list, QIcon()), -1);
        QCOMPARE(s_AddIconAndFree(nullptr, s_GetExtensionIcon(QStringLiteral("txt"))), -1);
        // The first icon added gets index 0.
        QCOMPARE(s_AddIconAndFree(&list, s_GetExtensionIcon(QStringLiteral("txt"))), 0);
        s_AddStdToolbarImages(&list);
        // 1 extension icon plus the toolbar images gives 16, so the toolbar adds 15 images.
        QCOMPARE(list.size(), 16);
        for (const QIcon& icon : std::as_const(list)) {
            QVERIFY(!icon.isNull());
        }
        // A new icon's index is the list size before it was added, here 16.
        QCOMPARE(s_AddIconAndFree(&list, s_GetExtensionIcon(QStringLiteral("zip"))), 16);
        // A null list must be accepted.
        s_AddStdToolbarImages(nullptr);
    }

    void clipboardRoundTrip() {
        // A line break and non-ASCII letters check that both survive the round trip through the
        // clipboard.
        const QString text = QStringLiteral("https://kavrin.example/file/abc\nsecond line ěščř");
        TuSharedClipboard::QDVSetCliboardAsText(text);
        QCOMPARE(TuSharedClipboard::QDVGetCliboardAsText(), text);
    }

    void clearListView() {
        QStandardItemModel model;
        // A thousand rows give the clear operation real work.
        for (int i = 0; i < 1000; ++i) {
            model.appendRow(new QStandardItem(QString::number(i)));
        }
        QListView view;
        view.setModel(&model);
        // The model must end up empty with updates enabled again, so any suspension of updates
        // during the clear is undone.
        s_ClearListView(&view);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(view.updatesEnabled());
        s_ClearListView(nullptr);
    }

    void listColumnCaption() {
        QStandardItemModel model(0, 3);
        // An alignment set before the caption must survive the caption change.
        model.setHeaderData(2, Qt::Horizontal, int(Qt::AlignRight), Qt::TextAlignmentRole);
        s_SetListColumnCaption(&model, 2, QStringLiteral("Size"));
        QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Size"));
        QCOMPARE(model.headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight));
    }

    void centerButtons_data() {
        QTest::addColumn<bool>("two");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("firstX");
        // Buttons become 85 wide with a 12 px gap; the pair is centred between left and width. Two
        // in 469: (469 - 182) / 2 = 143.5, giving 143. With left 60: 60 + (409 - 182) / 2 = 173.
        QTest::newRow("two in 469") << true << 469 << 0 << 143;
        QTest::newRow("two with an offset") << true << 469 << 60 << 173;
        // A single button: (469 - 85) / 2 = 192, and (100 - 85) / 2 = 7.5, giving 7.
        QTest::newRow("one in 469") << false << 469 << 0 << 192;
        QTest::newRow("one in 100") << false << 100 << 0 << 7;
    }
    void centerButtons() {
        QFETCH(bool, two);
        QFETCH(int, width);
        QFETCH(int, left);
        QFETCH(int, firstX);
        QWidget form;
        auto* first = new QPushButton(&form);
        auto* second = new QPushButton(&form);
        first->setGeometry(0, 40, 50, 25);
        s_CenterButtons(first, two ? second : nullptr, width, left);
        // The top and height are kept, and the width becomes 85 whatever it was before (50 here).
        QCOMPARE(first->geometry(), QRect(firstX, 40, 85, 25));
        if (two) {
            // The second button starts 97 px after the first: its 85 px width plus the 12 px gap.
            QCOMPARE(second->geometry().topLeft(), QPoint(firstX + 97, 40));
            QCOMPARE(second->width(), 85);
        }
    }

    void modalFormActive() {
        QVERIFY(!s_IsModalFormActive());
        TModalDriver driver;
        bool activeWhileShown = false;
        // The driver passes the shown dialog to this callback. It waits up to 5 s for the modal
        // state, records it and closes the dialog so exec returns.
        driver.Then([&](QWidget* dialog) {
            // qWaitFor's result is discarded. The next line reads the state again, and that is the
            // value checked after exec.
            static_cast<void>(QTest::qWaitFor([] { return s_IsModalFormActive(); }, 5000));
            activeWhileShown = s_IsModalFormActive();
            dialog->close();
        });
        QDialog dialog;
        // exec blocks in a nested event loop until the callback closes the dialog.
        dialog.exec();
        QVERIFY(activeWhileShown);
    }
};

QTEST_MAIN(TestSharedUI)
#include "tst_SharedUI.moc"
