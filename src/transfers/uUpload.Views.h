#pragma once

#include "uTransferListModel.h"
#include "uUpload.Batch.h"
#include "uUpload.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>

#include <array>

// The rows of the upload view: one row per upload in the view's order (the
// user may sort or move rows; GetUploadList keeps the order of adding).  A
// flat table, one row per upload, so a row index is an upload's place in the
// queue and the selection maps straight to uploads; the groups of the
// multi-file batch mode are a property of each row (GroupIdRole) with their
// headers kept here, for the frame to draw them as list-view groups.  The
// model holds the texts of the cells a run rewrites as last written, so the
// timer's refresh tells the view only about rows whose texts changed; the
// cells of what the user chose (file, account, link, added) are made when
// drawn, so a long list costs no text per row for them.  The status image's
// file check runs when the row is first drawn and then when it is written.
class TUploadListModel : public TTransferListModel {
    Q_OBJECT

public:
    enum TColumn {
        colImage,
        colFile,
        colAccount,
        colServerURL,
        colAdded,
        colSize,
        colSent,
        colSpeed,
        colTimeLeft,
        colState,
        ColumnCount
    };
    enum TRole {
        // Column colImage: the status image (p_GetProgressIconIndex).
        IconIndexRole = Qt::UserRole + 1,
        // Column colState: the percentage of the progress bar, -1 for none
        // (the cell then shows its label, which may be empty).
        ProgressRole,
        // Every column: the list-view group of the row, -1 for none.
        GroupIdRole,
        // Header: the sort arrow's image, -1 for none.
        HeaderImageRole,
    };

    explicit TUploadListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // ---- rows ----
    TUploadPtr Upload(int aRow) const;
    int RowOf(const TUploadClass* aUpload) const;
    QList<TUploadPtr> Uploads() const;
    void AppendRow(const TUploadPtr& aUpload);
    // New last rows with every cell written (as WriteCells and WriteState
    // write them), in one insertion.
    void AppendRows(const QList<TUploadPtr>& aUploads);
    void RemoveRow(int aRow);
    // Moves a row (the queue follows the row order; the list keeps its own).
    void MoveRow(int aFrom, int aTo);
    // One row at a time, for views that rearrange rows through the model.
    bool moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                  const QModelIndex& destinationParent, int destinationChild) override;
    void Clear();

    // ---- cells ----
    QString CellText(int aRow, int aColumn) const;
    int IconIndex(int aRow) const;
    int Progress(int aRow) const;
    int GroupId(int aRow) const;
    // Columns 1 to 8 and the status image from the upload; the view hears
    // of the row only when something it drew changed.
    void WriteCells(int aRow);
    // The state cell (a label or the progress bar) and the status image.
    void WriteState(int aRow);
    void SetGroupId(int aRow, int aGroupId);

    // ---- groups ----
    // The header written when the group was made.
    QString GroupHeader(int aGroupId) const { return FGroupHeaders.value(aGroupId); }
    void AddGroup(int aGroupId, const QString& aHeader);

    // ---- sorting ----
    // Sorts by the setting "UpViewSort"; column -1 keeps the order, and so
    // does a sort whose keys did not change since the last.  Returns
    // whether rows moved.
    bool SortBySetting();
    // Below 0 when the first row comes first for that column and kind.
    int Compare(int aRow1, int aRow2, int aColumn, const QString& aKind) const;
    void HeadersChanged();

    // The text of a cell (columns 1 to 8) as the upload gives it now.
    static QString CellTextOf(const TUploadClass& aUpload, int aColumn);
    // The cells made from the upload whenever they are drawn: their place
    // among those, -1 for a cell the model keeps.
    static int DrawnSlot(int aColumn) {
        return aColumn >= colFile && aColumn <= colAdded ? aColumn - colFile : -1;
    }

signals:
    // A list-view group was made; its header is GroupHeader(aGroupId).
    void groupAdded(int aGroupId);

private:
    // What the comparison of the column reads of the row.
    QVariant SortKey(int aRow, int aColumn) const;
    // Image of a row not checked yet: the file is looked at when it is drawn.
    static constexpr int cIconNotChecked = -2;
    struct TRow {
        TUploadPtr Upload;
        std::array<QString, ColumnCount> Texts;
        TDrawnCells<colAdded - colFile + 1> Drawn;
        mutable int Icon = cIconNotChecked;
        int Progress = -1;
        int GroupId = -1;
    };
    bool ValidRow(int aRow) const { return aRow >= 0 && aRow < FRows.size(); }
    void EmitRowChanged(int aRow, int aFirst, int aLast, const QList<int>& aRoles);
    int IconOf(const TRow& aRow) const;
    // The status image; the local file is checked here once the row was
    // drawn.
    void WriteIcon(int aRow);

    QList<TRow> FRows;
    QHash<int, QString> FGroupHeaders;
    // Row of each upload, rebuilt after rows moved or went.
    mutable QHash<const TUploadClass*, int> FRowIndex;
    mutable bool FRowIndexValid = true;
};

// The rows of the batch view: one per batch of the batch list, in its order.
// Column 0 the status label, 1 the batch label, 2 the counters (the detail
// line under the row); all rich text.
class TUploadBatchListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum TColumn { colStatus, colLabel, colDetail, ColumnCount };

    explicit TUploadBatchListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    TUploadBatchPtr Batch(int aRow) const;
    int RowOf(const T2018UploadBatch* aBatch) const;
    void AppendRow(const TUploadBatchPtr& aBatch);
    void RemoveRow(int aRow);
    void Clear();
    // The three cells from the batch, each only when its text changed.
    void WriteCells(int aRow);
    QString CellText(int aRow, int aColumn) const;

private:
    struct TRow {
        TUploadBatchPtr Batch;
        std::array<QString, ColumnCount> Texts;
    };
    QList<TRow> FRows;
};

// Asks the user through the hooks; No when nobody answers.
bool AskUploadQuestion(const QString& aText);
