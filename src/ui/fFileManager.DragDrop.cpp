// Moving files on the service by dragging the selected file rows of the list
// onto a folder: a node of the folder tree or a folder row of the list (the
// parent row too).  Nothing is dragged out of the program or into it.

#include "fFileManager.h"
#include "fFileManager.PathBar.h"
#include "uGlobalQDVLog.h"
#include "uSettings.h"

#include <QApplication>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTableView>
#include <QTreeView>

namespace {

// MIME format that carries the dragged slugs; AcceptsDropOn refuses any drag whose data lacks it.
const QString cDragFormat = QStringLiteral("application/x-kavrin-server-files");

// Text 448 for one, 449 for two to four, 450 for more.
QString FilesCountText(int aCount) {
    if (aCount == 1) {
        return s_LangText(448);
    }
    // FormatLogPattern puts the count into the chosen pattern. For example, 3 picks text 449 and 7
    // picks text 450, and 0 or a negative count also falls to 450.
    return FormatLogPattern(s_LangText(aCount >= 2 && aCount <= 4 ? 449 : 450), {aCount});
}

// The line under the listed names: how many files are not listed.
QString OthersText(int aCount) {
    if (aCount == 1) {
        return s_LangText(445);
    }
    // Same choice as FilesCountText for the number of names left out. DragImage calls this only
    // with a count of at least 1; for example, 3 names left out picks text 446.
    return FormatLogPattern(s_LangText(aCount >= 2 && aCount <= 4 ? 446 : 447), {aCount});
}

} // namespace

// ---- arming and starting ---------------------------------------------------------------

void TFileManagerFrame::FilesListMouseDown(QMouseEvent* aEvent) {
    // Only a left press arms a drag, so a right or middle press disarms any earlier one. The press
    // point is kept so that FilesListMouseMove can measure how far the pointer has moved.
    DragArmed = aEvent->button() == Qt::LeftButton;
    DragStart = aEvent->position().toPoint();
}

void TFileManagerFrame::FilesListMouseMove(QMouseEvent* aEvent) {
    // While QDrag runs its own event loop, FDragging blocks a second drag from starting; an
    // unarmed press never starts one.
    if (FDragging || !DragArmed) {
        return;
    }
    const QPoint moved = aEvent->position().toPoint() - DragStart;
    // A move of exactly cDragThreshold on both axes still counts as a click and returns; one more
    // pixel on either axis goes on.
    if (std::abs(moved.x()) <= cDragThreshold && std::abs(moved.y()) <= cDragThreshold) {
        return;
    }
    const std::vector<TFileListItemPair> files = SelectedFilePairs();
    if (FSelectedTokenId.isEmpty() || files.empty()) {
        // Nothing to drag: the list selects by dragging as usual.
        DragArmed = false;
        return;
    }
    // Gives the right edge of the cells in the first selected file's row. A press to the right of
    // that edge starts no drag, and DragArmed stays set.
    const QRect row =
        FilesList->visualRect(FilesModel->index(files.front().ListItem, TFilesListModel::colCount - 1));
    if (DragStart.x() <= row.right()) {
        // The release belongs to the drag, not to a click on the row.
        DragArmed = false;
        FPressOnSelected = false;
        FDragSincePress = true;
        // Returns only after the drag has ended, because FilesListStartDrag runs the drag through
        // the hook or RunFileDrag and then calls FilesListEndDrag.
        FilesListStartDrag();
    }
}

// Packs the selected files' slugs as UTF-8 text, one per line, under cDragFormat; for example, two
// files give "s1\ns2". QDrag takes ownership of the QMimeData.
void TFileManagerFrame::FilesListStartDrag() {
    auto* mime = new QMimeData;
    QStringList slugs;
    for (const TFileListItemPair& pair : SelectedFilePairs()) {
        slugs.append(pair.ServerFile->slug());
    }
    mime->setData(cDragFormat, slugs.join(QLatin1Char('\n')).toUtf8());
    QDrag drag(FilesList);
    drag.setMimeData(mime);
    drag.setPixmap(QPixmap::fromImage(DragImage()));
    // Puts the pointer 4 pixels in from the picture's top-left corner, where DragImage draws the
    // first icon at x 4.
    drag.setHotSpot(QPoint(4, 4));
    // Must be set before the drag runs: AcceptsDropOn refuses every drop while FDragging is false,
    // and FolderTVChange ignores node changes while it is true.
    FDragging = true;
    // Saves the tree's current node, because FolderTVDragOver moves it to each folder under the
    // pointer; FilesListDragOver and FilesListEndDrag restore it.
    fInitialFolderNode = FolderTV->currentIndex();
    // Cleared so that FilesListEndDrag sees only a drop made during this drag.
    fDroppedInFolder.reset();
    // A set ExecDrag hook runs the drag in place of RunFileDrag; the drop action either one
    // returns is not used.
    if (FileManagerHooks().ExecDrag) {
        FileManagerHooks().ExecDrag(&drag);
    } else {
        RunFileDrag(&drag);
    }
    // Runs once the drag has ended in any way, whether dropped or cancelled.
    FDragging = false;
    FilesListEndDrag();
}

Qt::DropAction RunFileDrag(QDrag* aDrag) {
    // Offers only the move action; QDrag::exec runs its own event loop until the drop or the
    // cancel.
    return aDrag->exec(Qt::MoveAction);
}

// Builds the drag picture: an icon and a name for each of the first u selected files, a line
// counting the files left out, and a total footer when more than one name is shown. An empty
// selection gives a null image.
QImage TFileManagerFrame::DragImage() const {
    const std::vector<TFileListItemPair> files = SelectedFilePairs();
    const int c = static_cast<int>(files.size());
    if (c == 0) {
        return {};
    }
    const int u = std::min(c, cDragImageNames);
    const QRect first = FilesList->visualRect(FilesModel->index(files.front().ListItem, 0));
    // Takes at least the list's default row height, so an empty rectangle for the first row still
    // leaves room for readable lines.
    const int h = std::max(first.height(), FilesList->verticalHeader()->defaultSectionSize());
    int height = h;
    if (u != 1) {
        // Worked example with h 18: one file gives 18; 3 files all named give 5 × 18 = 90, leaving
        // rows for the footer and a gap; when names are left out, one more row (u + 3) holds the
        // others line.
        height = u < c ? h * (u + 3) : h * (u + 2);
    }
    const QString others = c > u ? OthersText(c - u) : QString();
    // The footer joins text total44 with the count text for all c selected files, including those
    // not listed.
    const QString footer = s_LangText(QStringLiteral("total44")) + QLatin1Char(' ') + FilesCountText(c);
    const QFontMetrics metrics(FilesList->font());
    // Starts at 10 so that blank names still give a picture of some width.
    int widest = 10;
    for (int i = 0; i < u; ++i) {
        widest =
            std::max(widest, metrics.horizontalAdvance(files[static_cast<size_t>(i)].ServerFile->name()));
    }
    if (!others.isEmpty()) {
        widest = std::max(widest, metrics.horizontalAdvance(others));
    }
    const int iconWidth = 16;
    // Adds the icon, 10 pixels of gaps and a tenth; for example, a widest name of 120 gives (16 +
    // 120 + 10) × 11 / 10 = 160, using integer division.
    const int width = (iconWidth + widest + 10) * 11 / 10;

    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(FilesList->palette().color(QPalette::Base));
    QPainter painter(&image);
    painter.setPen(FilesList->palette().color(QPalette::Text));
    for (int i = 0; i < u; ++i) {
        const TServerFile& file = *files[static_cast<size_t>(i)].ServerFile;
        const QIcon icon =
            FilesModel->data(FilesModel->index(files[static_cast<size_t>(i)].ListItem, 0), Qt::DecorationRole)
                .value<QIcon>();
        // Each name takes one row h pixels high; the icon and the text both start 2 pixels below
        // the row's top.
        painter.drawPixmap(4, i * h + 2, icon.pixmap(iconWidth, iconWidth));
        QFont font = FilesList->font();
        // Private files show their names in italics.
        font.setItalic(file.privacy() == FilePrivacyEnum::private_file);
        painter.setFont(font);
        painter.drawText(QRect(iconWidth + 6, i * h + 2, width, h), Qt::AlignLeft | Qt::AlignTop,
                         file.name());
    }
    painter.setFont(FilesList->font());
    if (!others.isEmpty()) {
        // Drawn 8 pixels below the last name row, at the same x of 4 as the icons.
        painter.drawText(QRect(4, u * h + 8, width, h), Qt::AlignLeft | Qt::AlignTop, others);
    }
    if (u > 1) {
        // Centered in the row that ends 4 pixels above the bottom; with height (u + 2) × h, it
        // starts at (u + 1) × h − 4.
        painter.drawText(QRect(0, height - h - 4, width, h), Qt::AlignHCenter | Qt::AlignTop, footer);
    }
    // Painting ends before the image is given its text keys and returned.
    painter.end();
    // The drawn texts are also stored as image text under "names", "others" and "footer"; a key
    // whose text was not drawn gets an empty string.
    image.setText(QStringLiteral("names"), [&] {
        QStringList names;
        for (int i = 0; i < u; ++i) {
            names.append(files[static_cast<size_t>(i)].ServerFile->name());
        }
        return names.join(QLatin1Char('\n'));
    }());
    image.setText(QStringLiteral("others"), others);
    image.setText(QStringLiteral("footer"), u > 1 ? footer : QString());
    return image;
}

// ---- over a target ----------------------------------------------------------------------

bool TFileManagerFrame::AcceptsDropOn(const std::shared_ptr<TServerFolder>& aFolder,
                                      const QDropEvent* aEvent) const {
    // Only a drag of this list, which runs while FDragging is set.
    return !FSelectedTokenId.isEmpty() && FDragging && aEvent->mimeData() &&
           aEvent->mimeData()->hasFormat(cDragFormat) && aFolder && !SelectedFilePairs().empty() &&
           (!fCurrSelectedFolder || aFolder->slug() != fCurrSelectedFolder->slug());
}

void TFileManagerFrame::FolderTVDragOver(QDragMoveEvent* aEvent) {
    // The tree takes focus while the pointer is over it; FilesListDragOver hands focus back to the
    // list.
    if (!FolderTV->hasFocus()) {
        FolderTV->setFocus();
    }
    // An index over empty space is invalid; the isValid check below refuses it before
    // AcceptsDropOn is asked.
    const QModelIndex node = FolderTV->indexAt(aEvent->position().toPoint());
    const auto folder = FolderModel->FolderAt(node);
    if (node.isValid() && AcceptsDropOn(folder, aEvent)) {
        // Shown as the target; the tree opens nothing while the list drags.
        FolderTV->setCurrentIndex(node);
        aEvent->acceptProposedAction();
    } else {
        // The current node stays on the last folder that was accepted until the pointer reaches
        // another folder or the list.
        aEvent->ignore();
    }
}

void TFileManagerFrame::FilesListDragOver(QDragMoveEvent* aEvent) {
    if (!FilesList->hasFocus()) {
        FilesList->setFocus();
    }
    const QModelIndex index = FilesList->indexAt(aEvent->position().toPoint());
    // Only folder rows, including the parent row, give a folder. File rows and empty space give
    // null, which AcceptsDropOn refuses.
    const auto folder = index.isValid() ? FilesModel->Item(index.row()).Folder : nullptr;
    if (AcceptsDropOn(folder, aEvent)) {
        aEvent->acceptProposedAction();
    } else {
        aEvent->ignore();
    }
    // Over the list, the tree shows again the node that was current when the drag started, which
    // undoes FolderTVDragOver's moves.
    if (fInitialFolderNode.isValid()) {
        FolderTV->setCurrentIndex(fInitialFolderNode);
    }
}

// ---- dropping and ending ---------------------------------------------------------------

void TFileManagerFrame::DropOnFolder(const std::shared_ptr<TServerFolder>& aFolder) {
    // Errors thrown by the move are shown by Guarded and do not leave the drop handler. On
    // success, the selection is cleared and the target is kept for FilesListEndDrag, which opens
    // it after the drag's loop has ended.
    Guarded([&] {
        if (MoveSelectedFilesToFolder(aFolder)) {
            FilesList->clearSelection();
            fDroppedInFolder = aFolder;
        }
    });
}

void TFileManagerFrame::FolderTVDragDrop(QDropEvent* aEvent) {
    const auto folder = FolderModel->FolderAt(FolderTV->indexAt(aEvent->position().toPoint()));
    if (!AcceptsDropOn(folder, aEvent)) {
        aEvent->ignore();
        return;
    }
    // The drop is accepted before the move runs, whatever the move's outcome.
    aEvent->acceptProposedAction();
    DropOnFolder(folder);
}

void TFileManagerFrame::FilesListDragDrop(QDropEvent* aEvent) {
    const QModelIndex index = FilesList->indexAt(aEvent->position().toPoint());
    const auto folder = index.isValid() ? FilesModel->Item(index.row()).Folder : nullptr;
    if (!AcceptsDropOn(folder, aEvent)) {
        aEvent->ignore();
        return;
    }
    aEvent->acceptProposedAction();
    // Same path as a drop on the tree: AcceptsDropOn also refuses the folder that is already
    // shown, so dropping on it does nothing.
    DropOnFolder(folder);
}

void TFileManagerFrame::FilesListEndDrag() {
    // After a successful drop, the path bar chooses the target; its FolderChosen signal leads to
    // FolderExplorerTreeviewSelect, which selects the tree node and lists the folder. Otherwise,
    // the tree's starting node is made current again.
    if (fDroppedInFolder) {
        // Moves the target out and resets the member before Choose runs, so no target is left over
        // for a later drag.
        const auto target = std::move(fDroppedInFolder);
        fDroppedInFolder.reset();
        Guarded([&] { FolderExplorerTreeview->Choose(target); });
    } else if (fInitialFolderNode.isValid()) {
        FolderTV->setCurrentIndex(fInitialFolderNode);
    }
}

// ---- the events of the two views ----------------------------------------------------

bool TFileManagerFrame::HandleDragEvent(QObject* aWatched, QEvent* aEvent) {
    // Filters the list viewport's mouse and drag events and the tree viewport's drag events. A
    // true result consumes the event, so the view never sees it.
    if (aWatched == FilesList->viewport()) {
        switch (aEvent->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(aEvent);
            // Each press starts a new click, so the flag left from an earlier drag is cleared.
            FDragSincePress = false;
            FilesListMouseDown(mouse);
            const QModelIndex index = FilesList->indexAt(mouse->position().toPoint());
            // A press on a selected row keeps the selection: it may start a drag.
            FPressOnSelected = mouse->button() == Qt::LeftButton && mouse->modifiers() == Qt::NoModifier &&
                               index.isValid() && FilesList->selectionModel()->isRowSelected(index.row());
            if (FPressOnSelected) {
                FilesList->setFocus();
                // NoUpdate moves the focus row without changing which rows are selected, so all of
                // them can still be dragged.
                FilesList->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
                return true;
            }
            return false;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(aEvent);
            // Moves with the left button up, or after an unarmed press, go to the list as usual.
            if (!DragArmed || !(mouse->buttons() & Qt::LeftButton)) {
                return false;
            }
            // Afterwards, DragArmed is still true when the pointer stayed within the threshold or
            // the press lay right of the cells; it is false after a drag or when there is nothing
            // to drag.
            FilesListMouseMove(mouse);
            // Within the threshold the list does not select by dragging.
            return DragArmed || FPressOnSelected || FDragSincePress;
        }
        case QEvent::MouseButtonRelease: {
            // Any release disarms a drag.
            DragArmed = false;
            // The first release after a drag began is consumed, so it neither clicks a row nor
            // changes the selection.
            if (FDragSincePress) {
                FDragSincePress = false;
                return true;
            }
            if (FPressOnSelected) {
                // A click on a selected row selects that row alone.
                FPressOnSelected = false;
                // Uses the row under the release, which can differ from the pressed row if the
                // pointer moved within the threshold.
                const QModelIndex index =
                    FilesList->indexAt(static_cast<QMouseEvent*>(aEvent)->position().toPoint());
                if (index.isValid()) {
                    FilesList->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                            QItemSelectionModel::Rows);
                }
                return true;
            }
            return false;
        }
        case QEvent::MouseButtonDblClick: {
            // A double click clears both flags and opens the row under the pointer after making it
            // the only selection; Guarded shows any errors from OpenFocusedItem. The event is
            // consumed even over empty space.
            DragArmed = false;
            FPressOnSelected = false;
            const QModelIndex index =
                FilesList->indexAt(static_cast<QMouseEvent*>(aEvent)->position().toPoint());
            if (index.isValid()) {
                FilesList->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                        QItemSelectionModel::Rows);
                Guarded([this] { OpenFocusedItem(); });
            }
            return true;
        }
        // Enter and move are handled alike: each one checks the target under the pointer again.
        case QEvent::DragEnter:
        case QEvent::DragMove:
            FilesListDragOver(static_cast<QDragMoveEvent*>(aEvent));
            return true;
        case QEvent::Drop:
            FilesListDragDrop(static_cast<QDropEvent*>(aEvent));
            return true;
        default:
            return false;
        }
    }
    if (aWatched == FolderTV->viewport()) {
        switch (aEvent->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
            FolderTVDragOver(static_cast<QDragMoveEvent*>(aEvent));
            return true;
        case QEvent::Drop:
            FolderTVDragDrop(static_cast<QDropEvent*>(aEvent));
            return true;
        default:
            return false;
        }
    }
    // Events for other objects are left to the rest of eventFilter.
    return false;
}
