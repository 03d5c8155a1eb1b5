/*
 * Qt Test cases for dragging file rows onto folders of the file manager page, backed by the same
 * seeded emulator. The ExecDrag hook replaces running the drag. Each call is counted in FDrags,
 * and a test's own hook can send drag-enter, drag-move and drop events straight to a target with
 * DropAt, then return the action the drag should report. PressAndMove starts every drag with a
 * real press, one move and a release on a row's name cell. The checks cover the drag distance,
 * rows that cannot be dragged, the drag picture's text and height, and moves through a
 * confirmation box.
 */
#include "FileManagerTestSupport.h"

#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

// Dragging file rows of the file manager onto folders, against the emulator:
// when a drag begins, its picture, the targets it is refused on, and the
// moves a drop makes on a tree node and on the ".." row.
class TestFileManagerDragDrop : public QObject {
    Q_OBJECT

    TSeededService FService;
    // Recreated for each test in init.
    std::unique_ptr<TFileManagerPage> FPage;
    std::unique_ptr<TModalDriver> FDriver;
    // Counts how many times the page started a drag. It is reset in init.
    int FDrags = 0;

    TEmulator& Emu() { return FService.Emu(); }
    TFileManagerFrame& Frame() { return *FPage->Frame; }

    // Presses on the row's name and moves the pointer by the offset.
    void PressAndMove(int row, QPoint offset) {
        // Column 1 is the name cell, and the press lands on its center.
        const QRect rect = Frame().FilesList->visualRect(Frame().FilesModel->index(row, 1));
        QWidget* viewport = Frame().FilesList->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, rect.center());
        // A single move event with the left button held and the whole offset at once. This is
        // enough to test the start distance without intermediate steps.
        QMouseEvent move(QEvent::MouseMove, rect.center() + offset,
                         viewport->mapToGlobal(rect.center() + offset), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, rect.center() + offset);
    }

    // Moves the drag over the point of the target and drops it there; the
    // answer of the move (accepted or not).
    static bool DropAt(QDrag* drag, QWidget* target, QPoint point, bool drop = true) {
        // Sends the enter and move events that a real drag would produce. The drop is sent only
        // when the move was accepted, as it would be in a real drag.
        QDragEnterEvent enter(point, Qt::MoveAction, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDragMoveEvent move(point, Qt::MoveAction, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        if (drop && move.isAccepted()) {
            QDropEvent dropEvent(point, Qt::MoveAction, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &dropEvent);
        }
        return move.isAccepted();
    }

    // Returns the center of the tree node with that slug, or a null point when no node matches.
    QPoint NodePoint(const QString& slug) {
        for (const QModelIndex& index : Frame().FolderModel->AllIndexes()) {
            if (Frame().FolderModel->FolderAt(index)->slug() == slug) {
                return Frame().FolderTV->visualRect(index).center();
            }
        }
        return {};
    }

private slots:
    // Uses seed 20, which provides the "big" folder used by dragImage.
    void initTestCase() { QVERIFY(FService.Start(FileManagerSeed(20), {{"alice", "alice-pw"}})); }
    void cleanupTestCase() { FService.Stop(); }

    void init() {
        FService.Reset();
        QVERIFY(ResetToSeed(Emu(), {"alice"}));
        FileManagerHooks() = {};
        FDrags = 0;
        // The default hook counts the drag and reports it as ignored, so no move happens unless a
        // test installs its own hook.
        FileManagerHooks().ExecDrag = [this](QDrag*) {
            ++FDrags;
            return Qt::IgnoreAction;
        };
        FDriver = std::make_unique<TModalDriver>();
        FPage = std::make_unique<TFileManagerPage>();
        QVERIFY(FPage->WaitForTree());
        QVERIFY(ClickFolderNode(Frame(), "docs"));
        Emu().ClearJournal();
    }
    void cleanup() {
        QCOMPARE(FDriver->Pending(), 0);
        QCOMPARE(FDriver->Unexpected(), 0);
        FPage.reset();
        FDriver.reset();
        FileManagerHooks() = {};
    }

    // A drag starts once either axis moves more than 15 pixels. (15, 15) is 30 pixels in total,
    // yet it stays a click.
    void dragBeginsBeyondFifteenPixels_data() {
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<int>("drags");
        QTest::newRow("within") << QPoint(15, 15) << 0;
        QTest::newRow("right") << QPoint(16, 0) << 1;
        QTest::newRow("down") << QPoint(0, 16) << 1;
    }
    void dragBeginsBeyondFifteenPixels() {
        QFETCH(QPoint, offset);
        QFETCH(int, drags);
        SelectSlugs(Frame(), {"f-report", "f-song"});
        PressAndMove(RowOfSlug(Frame(), "f-report"), offset);
        QCOMPARE(FDrags, drags);
        // A press on a selected row kept the selection for the drag.
        if (drags == 1) {
            QCOMPARE(Frame().ItemsSelectedCount(), 2);
        }
    }

    // Pressing on a folder row and moving 40 pixels must never start a drag.
    void noDragOfFolderRows() {
        SelectSlugs(Frame(), {"zeta"});
        PressAndMove(RowOfSlug(Frame(), "zeta"), QPoint(0, 40));
        QCOMPARE(FDrags, 0);
    }

    // At most seven names are shown. Beyond that, an "others" line gives the remainder, for
    // example 12 - 7 = 5 and 9 - 7 = 2. A footer with the count appears for more than one file,
    // and a single file gets neither line.
    void dragImage_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("names");
        QTest::addColumn<QString>("others");
        QTest::addColumn<QString>("footer");
        QTest::newRow("twelve") << "big" << 12 << 7 << FormatLogPattern(s_LangText(447), {5})
                                << s_LangText("total44") + " " + FormatLogPattern(s_LangText(450), {12});
        QTest::newRow("nine") << "big" << 9 << 7 << FormatLogPattern(s_LangText(446), {2})
                              << s_LangText("total44") + " " + FormatLogPattern(s_LangText(450), {9});
        QTest::newRow("three") << "big" << 3 << 3 << QString()
                               << s_LangText("total44") + " " + FormatLogPattern(s_LangText(449), {3});
        QTest::newRow("one") << "docs" << 1 << 1 << QString() << QString();
    }
    void dragImage() {
        QFETCH(QString, folder);
        QFETCH(int, selected);
        QFETCH(int, names);
        QFETCH(QString, others);
        QFETCH(QString, footer);
        QVERIFY(ClickFolderNode(Frame(), folder));
        QStringList slugs;
        // Takes the first `selected` file rows in list order and skips folder rows.
        for (const TFilesListItem& item : Frame().FilesModel->Items()) {
            if (item.IsFile() && slugs.size() < selected) {
                slugs.append(item.File->slug());
            }
        }
        SelectSlugs(Frame(), slugs);
        const QImage image = Frame().DragImage();
        QCOMPARE(image.text("names").split('\n').size(), names);
        QCOMPARE(image.text("others"), others);
        QCOMPARE(image.text("footer"), footer);
        const int h = Frame()
                          .FilesList->visualRect(Frame().FilesModel->index(RowOfSlug(Frame(), slugs[0]), 0))
                          .height();
        // The height is counted in row heights. For one file it is h. Up to seven files add two
        // rows, for example 3 files give 5h. Beyond seven, the others line adds one more, so 12
        // files give 7 + 3 = 10 rows, that is 10h.
        const int u = std::min(selected, 7);
        QCOMPARE(image.height(), u == 1 ? h : (u < selected ? h * (u + 3) : h * (u + 2)));
    }

    void dropOnATreeNodeMovesAndShowsTheFolder() {
        SelectSlugs(Frame(), {"f-report", "f-song", "f-book"});
        bool refusedOnShownFolder = false;
        // Dropping on "docs", the folder already shown, must be refused. Only the second drop,
        // onto "zeta", goes through, after the OK in the confirmation box.
        FileManagerHooks().ExecDrag = [&](QDrag* drag) {
            ++FDrags;
            refusedOnShownFolder = !DropAt(drag, Frame().FolderTV->viewport(), NodePoint("docs"));
            DropAt(drag, Frame().FolderTV->viewport(), NodePoint("zeta"));
            return Qt::MoveAction;
        };
        FDriver->Then([](QWidget* box) { box->findChild<QPushButton*>("btnOK")->click(); });
        PressAndMove(RowOfSlug(Frame(), "f-report"), QPoint(0, 30));
        QCOMPARE(FDrags, 1);
        QVERIFY(refusedOnShownFolder);
        // The page switches to the target folder and reads it again, so its list shows the moved
        // files.
        QTRY_COMPARE(Frame().CurrentFolder()->slug(), QStringLiteral("zeta"));
        QCOMPARE(EmulatorFilesIn(Emu(), "zeta"), (QStringList{"f-book", "f-report", "f-song"}));
        // The folder was read again and lists the moved files.
        QCOMPARE(FileNames(Frame()), (QStringList{"book.epub", "report.final.pdf", "song.mp3"}));
    }

    void dropOnTheParentRowMovesIntoTheParent() {
        SelectSlugs(Frame(), {"f-zip", "f-sub"});
        FileManagerHooks().ExecDrag = [&](QDrag* drag) {
            ++FDrags;
            // The "..", or parent, row of "docs" is looked up by the parent's slug with the extra
            // flag.
            const int parentRow = RowOfSlug(Frame(), "aliceroot", true);
            DropAt(drag, Frame().FilesList->viewport(),
                   Frame().FilesList->visualRect(Frame().FilesModel->index(parentRow, 1)).center());
            return Qt::MoveAction;
        };
        FDriver->Then([](QWidget* box) { box->findChild<QPushButton*>("btnOK")->click(); });
        PressAndMove(RowOfSlug(Frame(), "f-zip"), QPoint(0, 30));
        QTRY_COMPARE(Frame().CurrentFolder()->slug(), QStringLiteral("aliceroot"));
        QCOMPARE(EmulatorFilesIn(Emu(), "aliceroot"), (QStringList{"f-root", "f-sub", "f-zip"}));
        QVERIFY(FileNames(Frame()).contains("Archive.zip"));
    }

    // Answering "No" in the confirmation box must send no PATCH. The shown folder and the tree's
    // current node must still agree on "docs".
    void declinedDropKeepsTheFolderShown() {
        SelectSlugs(Frame(), {"f-report"});
        FileManagerHooks().ExecDrag = [&](QDrag* drag) {
            ++FDrags;
            DropAt(drag, Frame().FolderTV->viewport(), NodePoint("alpha"));
            return Qt::IgnoreAction;
        };
        FDriver->Then([](QWidget* box) { box->findChild<QPushButton*>("btnNo")->click(); });
        PressAndMove(RowOfSlug(Frame(), "f-report"), QPoint(0, 30));
        QCOMPARE(Frame().CurrentFolder()->slug(), QStringLiteral("docs"));
        QCOMPARE(Frame().FolderTV->currentIndex(),
                 Frame().FolderModel->IndexOf(Frame().CurrentFolder().get()));
        QVERIFY(JournalOf(Emu(), "/v6/file-list/private").isEmpty());
    }
};

// Generates main(), which creates the application and then runs the drag-and-drop tests.
QTEST_MAIN(TestFileManagerDragDrop)
#include "tst_FileManagerDragDrop.moc"
