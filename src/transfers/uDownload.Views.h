#pragma once

#include "uDownload.h"
#include "uTransferListModel.h"

class TListFileSaver;

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <array>
#include <functional>

// The rows of the download list for the download page: one row per
// download in the queue's order (which the user may sort or rearrange;
// GetDownloadList keeps the order of adding).  The model holds the texts
// of the cells the runs rewrite as they were last written, so the periodic
// refresh tells the view only about rows whose texts changed; the cells a
// run never changes (status, link, account, added) are made when drawn, so
// a long list costs no text per row for them.  The status icon's file check
// runs when the row is first drawn and then at the moments listed in
// TuDownloadViews.
class TDownloadListModel : public TTransferListModel {
    Q_OBJECT

public:
    enum TColumn {
        colStatus,
        colLink,
        colAccount,
        colFileName,
        colAdded,
        colSize,
        colTransferred,
        colSaved,
        colSpeed,
        colTimeLeft,
        colSegment,
        colProgress,
        ColumnCount
    };
    enum TRole {
        // Column colStatus: the status image (p_GetProgressIconIndex).
        IconIndexRole = Qt::UserRole + 1,
        // Column colProgress: the percentage drawn, -1 for none.
        ProgressRole,
        // Header: the sort arrow's image, -1 for none.
        HeaderImageRole,
    };

    explicit TDownloadListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // ---- rows ----
    TDownloadPtr Download(int aRow) const;
    int RowOf(const TDownloadClass* aDownload) const;
    const QList<TDownloadPtr>& Downloads() const { return FDownloads; }
    // A new last row with its cells 1 to 5 filled.
    void AppendRow(const TDownloadPtr& aDownload);
    // New last rows for the downloads, their cells 1 to 5 and progress cells
    // filled (fvDisplayProgress := -1), in one insertion.
    void AppendRows(const QList<TDownloadPtr>& aDownloads);
    // Rows made for AppendRows on any thread, so that a long list's rows
    // can be made while the window is.
    class TPreparedRows;
    static TPreparedRows PrepareRows(const QList<TDownloadPtr>& aDownloads);
    void AppendRows(TPreparedRows aRows);
    void RemoveRow(int aRow);
    // Moves a row (the queue order is the row order).
    void MoveRow(int aFrom, int aTo);
    // One row at a time, for views that rearrange rows through the model.
    bool moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                  const QModelIndex& destinationParent, int destinationChild) override;
    void Clear();

    // ---- cells ----
    QString CellText(int aRow, int aColumn) const;
    int IconIndex(int aRow) const;
    int Progress(int aRow) const;
    // Rewrites the cells of these columns from the download; the view hears
    // of the row only when a text it drew changed.
    void WriteCells(int aRow, std::initializer_list<int> aColumns);
    // The texts of cells 8 to 10 emptied.
    void ClearSpeedCells(int aRow);
    // The progress cell from fvDisplayProgress.
    void WriteProgressCell(int aRow);
    // The status image from the download (the local file is checked here,
    // unless the row was never drawn).
    void RefreshIcon(int aRow);

    // ---- sorting ----
    // Sorts the rows by the setting "DownViewSort"; column -1 keeps the
    // order, and so does a sort whose keys did not change since the last.
    // Returns whether rows moved.
    bool SortBySetting();
    // The comparison of two rows for a sort column and kind ("DOWN", "UP"):
    // below 0 when the first row comes first.
    int Compare(int aRow1, int aRow2, int aColumn, const QString& aKind) const;
    // The header's titles and sort arrows follow the language and the setting.
    void HeadersChanged();

    // The text of a cell as the download gives it now.
    static QString CellTextOf(const TDownloadClass& aDownload, int aColumn);
    // The cells made from the download whenever they are drawn: their
    // place among those, -1 for a cell the model keeps.
    static constexpr std::array<int, 4> cDrawnColumns = {colStatus, colLink, colAccount, colAdded};
    static int DrawnSlot(int aColumn) {
        const auto found = std::find(cDrawnColumns.begin(), cDrawnColumns.end(), aColumn);
        return found == cDrawnColumns.end() ? -1 : static_cast<int>(found - cDrawnColumns.begin());
    }

private:
    // Icon of a row not checked yet: the file is looked at when it is drawn.
    static constexpr int cIconNotChecked = -2;
    // The cells the model keeps, in column order: the drawn ones take no
    // place in a row.
    static constexpr int cKeptCount = ColumnCount - static_cast<int>(cDrawnColumns.size());
    static constexpr int KeptSlot(int aColumn) {
        int drawnBefore = 0;
        for (const int drawn : cDrawnColumns) {
            drawnBefore += drawn < aColumn ? 1 : 0;
        }
        return aColumn - drawnBefore;
    }
    struct TRow {
        TDownloadPtr Download;
        // A kept cell's text (never a drawn one's).
        QString& Text(int aColumn) {
            Q_ASSERT(DrawnSlot(aColumn) < 0);
            return Texts[KeptSlot(aColumn)];
        }
        const QString& Text(int aColumn) const {
            Q_ASSERT(DrawnSlot(aColumn) < 0);
            return Texts[KeptSlot(aColumn)];
        }
        std::array<QString, cKeptCount> Texts;
        TDrawnCells<static_cast<int>(cDrawnColumns.size())> Drawn;
        mutable int Icon = cIconNotChecked;
        int Progress = -1;
    };
    int IconOf(const TRow& aRow) const;
    void EmitRowChanged(int aRow, int aFirst, int aLast, const QList<int>& aRoles = {});
    static TRow NewRow(const TDownloadPtr& aDownload);
    int Rank(const TRow& aRow) const;
    // What the comparison of the column reads of the row.
    QVariant SortKey(int aRow, int aColumn) const;

    void RowsMoved() {
        FRowIndexValid = false;
        SortOrderStale();
    }

    QList<TRow> FRows;
    QList<TDownloadPtr> FDownloads; // the same order, for callers
    // Row of each download, rebuilt after rows moved or went, so finding a
    // row stays cheap in a long list.
    mutable QHash<const TDownloadClass*, int> FRowIndex;
    mutable bool FRowIndexValid = true;
};

class TDownloadListModel::TPreparedRows {
    friend class TDownloadListModel;
    QList<TRow> FRows;
    QList<TDownloadPtr> FDownloads;
};

// Everything that ties the download list to its rows and to the list file
// "downloads.dat".  Operations that act on the user's selection take the
// selected rows from the caller.  Main thread only.
class TuDownloadViews {
public:
    TuDownloadViews() = delete;

    // The model of the download page, made on first use.
    static TDownloadListModel* Model();

    // ---- the list file ----
    // Reads the list file into the list and its rows, and asks the service
    // about every entry but the finished ones whose size is known.
    static void DOWNW_ListViewLoad();
    // Saves the list now, after a save under way has ended; false when the
    // file could not be written (the old file stays).  For closing and
    // wherever the file must be on disk before the caller goes on.
    static bool DOWNW_ListViewSave();
    // Asks for a save on the list saver's worker; returns its ticket.
    static quint64 DOWNW_RequestListSave();
    // The saver of "downloads.dat" (tickets, durable waits).
    static TListFileSaver& ListSaver();

    // ---- rows ----
    static TDownloadPtr GetListedDownload(int aIndex);
    static void DOWNW_AddItemToDownloadView(const TDownloadPtr& aDownload);
    static void DOWNW_WriteDownloadProgress(const TDownloadPtr& aDownload);
    static void WriteProgressCell(int aRow);
    static void DOWNW_RepaintDownProgressBars();
    // The periodic refresh of the running rows.
    static void DOWNW_WriteDownURLViewProgress();
    static void RefreshSizeCell(const TDownloadPtr& aDownload);
    static void ClearSpeedCells(const TDownloadPtr& aDownload);
    static void DOWNW_EraseDownload(const TDownloadPtr& aDownload);
    static void DOWNW_EraseSelected(const QList<int>& aSelectedRows);
    static void DOWNW_DownViewSort();
    static void DOWNW_ShowDownSortIcons(bool ClearSortInfo);
    static void DOWNW_FindExistingFiles();

    // ---- clicks ----
    // The selection changed; returns the row that is selected afterwards
    // (the remembered one when none was selected and it still exists), -1
    // for none.
    static int DOWNW_DownloadURLViewDoOnClick(int aSelectedRow);
    static void DOWNW_DownloadURLViewDoOnDblClick(int aSelectedRow);
    // Set when the user chose a row, cleared when a run ends.
    static bool DownloadViewClicked();
    static void SetDownloadViewClicked(bool aValue);

    // ---- selected rows and the queue ----
    // Stops the selected rows that run or whose start waits for its turn.
    static void DOWNW_StopDownloads(const QList<int>& aSelectedRows);
    // Starts the downloads of the rows in row order.  Hundreds are started
    // in slices between which the window does its work; aAllStarted runs
    // after the last slice.  A row stopped meanwhile is not started; "Stop
    // all" or the program's end drops every start still waiting, and a
    // selection whose every waiting row was stopped ends without aAllStarted.
    static void DOWNW_DownloadSelectedItems(const QList<int>& aSelectedRows,
                                            const std::function<void()>& aAllStarted = {});
    // The queue starts at the first row that can start, or (FromCurrentPos)
    // at the selected row only.
    static void DOWNW_PrepareForQueueDownload(bool FromCurrentPos, int aSelectedRow = -1);
    // The queue pointer's run ended: the first row below it that can start
    // becomes the pointer (none when no row can).  Returns it; the caller
    // starts it.
    static TDownloadPtr AdvanceQueuePointer();
    // A row whose download can run in the queue: not running, not dsFull.
    static bool CanRunInQueue(const TDownloadClass& aDownload);
};
