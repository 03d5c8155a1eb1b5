// The rows of the download list: cell texts, status images, progress and
// the row comparison of the sort.
#include "uDownload.Queue.h"
#include "uDownload.Views.h"

#include "uSettings.h"
#include "uShared.Format.h"
#include "uShared.Links.h"

#include <QDateTime>

#include <algorithm>
#include <utility>

namespace {

// The language texts of the column titles.
constexpr std::array<int, TDownloadListModel::ColumnCount> cColumnTitles = {119, 121, 233, 120, 122, 123,
                                                                            124, 125, 126, 127, 128, 129};

// A zero figure shows as an empty cell rather than a formatted zero. Any other value goes through
// s_FormatSize with the same argument that the speed and segment cells use.
QString SizeOrEmpty(qint64 value) {
    return value == 0 ? QString() : s_FormatSize(value, 1000);
}

// Only addresses starting with "http", which includes "https", get a cell. The cell is HTML: the
// whole address is the target, the document part is the link text, and the base follows in
// brackets, both as split by s_SplitURL.
QString LinkCell(const QString& url) {
    if (!url.startsWith(QLatin1String("http"))) {
        return {};
    }
    QString document;
    QString base;
    s_SplitURL(url, document, base);
    // The link comes from the user or a file: escaped, so it shows as text.
    return QStringLiteral("<a href=\"%1\">%2</a> (%3)")
        .arg(url.toHtmlEscaped(), document.toHtmlEscaped(), base.toHtmlEscaped());
}

// Date and time added are stored as separate fields and are joined here only for the text of the
// Added cell. Sorting reads the two fields directly.
QDateTime AddedAt(const TDownloadClass& download) {
    return QDateTime(download.fvDateAdded.Get(), download.fvTimeAdded.Get());
}

} // namespace

TDownloadListModel::TDownloadListModel(QObject* parent) : TTransferListModel(parent) {}

// The list is flat: only the invisible root has children, so a valid parent reports no rows and no
// columns.
int TDownloadListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TDownloadListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TDownloadListModel::data(const QModelIndex& index, int role) const {
    // Rejects indexes from another model, out-of-range indexes and indexes with a parent, so the
    // FRows access below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const TRow& row = FRows[index.row()];
    switch (role) {
    case Qt::DisplayRole: {
        // Columns with a drawn slot are computed from the download's live figures each time they
        // are shown, through row.Drawn. The other columns return the text cached in the row by
        // NewRow and WriteCells.
        const int slot = DrawnSlot(index.column());
        return slot < 0 ? row.Text(index.column())
                        : row.Drawn.Drawn(slot, CellTextOf(*row.Download, index.column()));
    }
    // Every column from colAdded onward in column order is right-aligned; the ones before it are
    // left-aligned.
    case Qt::TextAlignmentRole:
        return index.column() >= colAdded ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                          : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    // The status image and the progress value are answered only in their own column, so other
    // cells show no stray image or bar.
    case IconIndexRole:
        return index.column() == colStatus ? QVariant(IconOf(row)) : QVariant();
    case ProgressRole:
        return index.column() == colProgress ? QVariant(row.Progress) : QVariant();
    default:
        return {};
    }
}

QVariant TDownloadListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Titles are looked up by column from the language text numbers in cColumnTitles. The sort
    // indicator follows the DownViewSort setting, read at each call.
    return TransferHeaderData(
        section, orientation, role, ColumnCount, HeaderImageRole,
        [](int column) { return s_LangText(cColumnTitles[column]); },
        [] { return GetSettings()->DownViewSort(); });
}

// ---- rows ------------------------------------------------------------------------

TDownloadPtr TDownloadListModel::Download(int aRow) const {
    // An out-of-range row gives a null pointer, so callers must check the result.
    return aRow >= 0 && aRow < FRows.size() ? FRows[aRow].Download : nullptr;
}

int TDownloadListModel::RowOf(const TDownloadClass* aDownload) const {
    // The pointer-to-row hash is rebuilt in full only after something has cleared FRowIndexValid;
    // later lookups are hash lookups until the next clear. A download not in the list gives -1.
    if (!FRowIndexValid) {
        FRowIndex.clear();
        for (int i = 0; i < FRows.size(); ++i) {
            FRowIndex.insert(FRows[i].Download.get(), i);
        }
        FRowIndexValid = true;
    }
    return FRowIndex.value(aDownload, -1);
}

TDownloadListModel::TRow TDownloadListModel::NewRow(const TDownloadPtr& aDownload) {
    TRow row;
    row.Download = aDownload;
    // Caches text only for the undrawn columns from colLink to colSize in column order. The other
    // cached cells stay empty until WriteCells, ClearSpeedCells or WriteProgressCell fill them.
    for (int column = colLink; column <= colSize; ++column) {
        if (DrawnSlot(column) < 0) {
            row.Text(column) = CellTextOf(*aDownload, column);
        }
    }
    return row;
}

void TDownloadListModel::AppendRow(const TDownloadPtr& aDownload) {
    const int at = static_cast<int>(FRows.size());
    beginInsertRows(QModelIndex(), at, at);
    FRows.append(NewRow(aDownload));
    FDownloads.append(aDownload);
    // A row added at the end may break the current sort order. Existing indexes are unchanged,
    // though, so a valid hash only needs the one new entry.
    SortOrderStale();
    if (FRowIndexValid) {
        FRowIndex.insert(aDownload.get(), at);
    }
    endInsertRows();
}

// Builds complete rows without touching the model or emitting signals, so the work can be done
// before AppendRows inserts them in one step.
TDownloadListModel::TPreparedRows TDownloadListModel::PrepareRows(const QList<TDownloadPtr>& aDownloads) {
    TPreparedRows prepared;
    prepared.FDownloads = aDownloads;
    prepared.FRows.reserve(aDownloads.size());
    for (const TDownloadPtr& download : aDownloads) {
        // A download's display progress is reset to -1 before its row is built. The progress cell
        // therefore starts empty, with Progress -1, until WriteProgressCell sees a real
        // percentage.
        download->fvDisplayProgress.store(-1);
        TRow& row = prepared.FRows.emplaceBack(NewRow(download));
        row.Text(colProgress) = CellTextOf(*download, colProgress);
        row.Progress = -1;
    }
    return prepared;
}

void TDownloadListModel::AppendRows(const QList<TDownloadPtr>& aDownloads) {
    AppendRows(PrepareRows(aDownloads));
}

void TDownloadListModel::AppendRows(TPreparedRows aRows) {
    // An empty batch returns before beginInsertRows, which would otherwise get a last row one
    // below the first.
    if (aRows.FRows.isEmpty()) {
        return;
    }
    const int at = static_cast<int>(FRows.size());
    beginInsertRows(QModelIndex(), at, at + static_cast<int>(aRows.FRows.size()) - 1);
    // Into an empty list the prepared rows go as they are, without a copy.
    if (FRows.isEmpty()) {
        FRows = std::move(aRows.FRows);
        FDownloads = std::move(aRows.FDownloads);
    } else {
        FRows.append(std::move(aRows.FRows));
        FDownloads.append(std::move(aRows.FDownloads));
    }
    SortOrderStale();
    // Appending 3 prepared rows to a list of 5 inserts rows 5 to 7. A valid hash gains exactly the
    // entries 5, 6 and 7, and no rebuild is needed.
    if (FRowIndexValid) {
        FRowIndex.reserve(FRows.size());
        for (int i = at; i < FRows.size(); ++i) {
            FRowIndex.insert(FRows[i].Download.get(), i);
        }
    }
    endInsertRows();
}

void TDownloadListModel::RemoveRow(int aRow) {
    if (aRow < 0 || aRow >= FRows.size()) {
        return;
    }
    // Every later row moves up by one, so RowsMoved is called instead of patching single entries.
    beginRemoveRows(QModelIndex(), aRow, aRow);
    FRows.removeAt(aRow);
    FDownloads.removeAt(aRow);
    RowsMoved();
    endRemoveRows();
}

void TDownloadListModel::MoveRow(int aFrom, int aTo) {
    // Both rows must exist and differ; anything else is ignored without a signal.
    if (aFrom < 0 || aFrom >= FRows.size() || aTo < 0 || aTo >= FRows.size() || aFrom == aTo) {
        return;
    }
    // Qt names the row before which the moved row lands.
    beginMoveRows(QModelIndex(), aFrom, aFrom, QModelIndex(), aTo > aFrom ? aTo + 1 : aTo);
    FRows.move(aFrom, aTo);
    FDownloads.move(aFrom, aTo);
    RowsMoved();
    endMoveRows();
}

// This is the Qt entry point for moving rows, for example by drag and drop. SingleRowMoveTarget
// turns Qt's destination into a final index. A negative target or an out-of-range row returns
// false and leaves the list unchanged.
bool TDownloadListModel::moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                                  const QModelIndex& destinationParent, int destinationChild) {
    const int to = SingleRowMoveTarget(sourceParent, sourceRow, count, destinationParent, destinationChild);
    if (to < 0 || sourceRow < 0 || sourceRow >= FRows.size() || to >= FRows.size()) {
        return false;
    }
    MoveRow(sourceRow, to);
    return true;
}

void TDownloadListModel::Clear() {
    // A model reset, rather than a row removal, makes every view drop its selection and all other
    // per-row state.
    beginResetModel();
    FRows.clear();
    FDownloads.clear();
    RowsMoved();
    endResetModel();
}

// ---- cells -----------------------------------------------------------------------

QString TDownloadListModel::CellTextOf(const TDownloadClass& aDownload, int aColumn) {
    // The result depends only on the download, not on any row, so drawn cells and cached cells
    // produce the same text.
    switch (aColumn) {
    case colStatus:
        // A placeholder only: the status image comes from IconIndexRole.
        return QStringLiteral("-");
    case colLink:
        return LinkCell(aDownload.fvURL.Get());
    case colAccount:
        return aDownload.fnAccountDisplayValue(true);
    case colFileName:
        return aDownload.fvFileName.Get();
    case colAdded:
        return AddedAt(aDownload).toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    case colSize:
        return aDownload.fnFileSizeDisplayValue();
    case colTransferred:
        return SizeOrEmpty(aDownload.fvTotalTransferred.load());
    case colSaved:
        return SizeOrEmpty(aDownload.fvTotalSaved.load());
    case colSpeed: {
        const qint64 speed = aDownload.fvSpeed.load();
        // A zero or negative speed gives an empty cell, not "0/s".
        return speed > 0 ? s_FormatSize(speed, 1000) + QStringLiteral("/s") : QString();
    }
    case colTimeLeft: {
        const qint64 left = aDownload.fvTimeRemaining.load();
        // The estimate is capped at INT32_MAX before the narrowing cast, so a huge value cannot
        // wrap to a negative count of seconds.
        return left > 0 ? s_SecondsToTimeStr(static_cast<qint32>(std::min<qint64>(left, INT32_MAX)))
                        : QString();
    }
    case colSegment:
        return s_FormatPercent(aDownload.fvBufferProgress.load(), 1) + QStringLiteral(" [") +
               s_FormatSize(aDownload.fvBufferSize.load(), 1000) + QStringLiteral("]");
    case colProgress: {
        const int progress = aDownload.fvDisplayProgress.load();
        return progress < 0 ? QString() : QStringLiteral("%1%").arg(progress);
    }
    default:
        return {};
    }
}

// Follows the same split as data(): drawn columns are computed fresh and the others come from the
// cache. An out-of-range row or column gives empty text.
QString TDownloadListModel::CellText(int aRow, int aColumn) const {
    if (aRow < 0 || aRow >= FRows.size() || aColumn < 0 || aColumn >= ColumnCount) {
        return {};
    }
    const TRow& row = FRows[aRow];
    return DrawnSlot(aColumn) >= 0 ? CellTextOf(*row.Download, aColumn) : row.Text(aColumn);
}

int TDownloadListModel::IconIndex(int aRow) const {
    return aRow >= 0 && aRow < FRows.size() ? IconOf(FRows[aRow]) : -1;
}

int TDownloadListModel::IconOf(const TRow& aRow) const {
    // The icon is computed the first time the row is asked for it and is cached in the row, even
    // through a const reference. RefreshIcon keeps the cached icon up to date after that.
    if (aRow.Icon == cIconNotChecked) {
        aRow.Icon = aRow.Download->p_GetProgressIconIndex();
    }
    return aRow.Icon;
}

int TDownloadListModel::Progress(int aRow) const {
    return aRow >= 0 && aRow < FRows.size() ? FRows[aRow].Progress : -1;
}

void TDownloadListModel::EmitRowChanged(int aRow, int aFirst, int aLast, const QList<int>& aRoles) {
    emit dataChanged(index(aRow, aFirst), index(aRow, aLast), aRoles);
}

void TDownloadListModel::WriteCells(int aRow, std::initializer_list<int> aColumns) {
    if (aRow < 0 || aRow >= FRows.size()) {
        return;
    }
    TRow& row = FRows[aRow];
    // Changed columns are collected as bits, bit n for column n, so ColumnCount must stay within
    // the 32 bits of the mask. EmitChangedCells then signals only those cells.
    quint32 changed = 0;
    for (const int column : aColumns) {
        if (const int slot = DrawnSlot(column); slot >= 0) {
            // A drawn cell counts as changed only if it has already been drawn. A cell never drawn
            // is computed fresh when it is first shown, so no signal is needed for it.
            if (row.Drawn.WasDrawn(slot) && row.Drawn.Changed(slot, CellTextOf(*row.Download, column))) {
                changed |= 1U << column;
            }
            continue;
        }
        QString text = CellTextOf(*row.Download, column);
        if (row.Text(column) != text) {
            row.Text(column) = std::move(text);
            changed |= 1U << column;
        }
    }
    EmitChangedCells(aRow, changed, {Qt::DisplayRole});
}

void TDownloadListModel::ClearSpeedCells(int aRow) {
    if (aRow < 0 || aRow >= FRows.size()) {
        return;
    }
    TRow& row = FRows[aRow];
    quint32 changed = 0;
    // Only the cached texts are cleared. A column is flagged only if it held text, so a row whose
    // three cells were already empty emits nothing.
    for (const int column : {colSpeed, colTimeLeft, colSegment}) {
        if (!row.Text(column).isEmpty()) {
            changed |= 1U << column;
        }
        row.Text(column).clear();
    }
    EmitChangedCells(aRow, changed, {Qt::DisplayRole});
}

void TDownloadListModel::WriteProgressCell(int aRow) {
    if (aRow < 0 || aRow >= FRows.size() || !FRows[aRow].Download) {
        return;
    }
    TRow& row = FRows[aRow];
    // The cell's text follows the percentage alone: no text is made for
    // a row whose percentage stayed.
    const int progress = std::max(-1, row.Download->fvDisplayProgress.load());
    if (row.Progress == progress) {
        return;
    }
    row.Progress = progress;
    row.Text(colProgress) = CellTextOf(*row.Download, colProgress);
    EmitRowChanged(aRow, colProgress, colProgress, {Qt::DisplayRole, ProgressRole});
}

void TDownloadListModel::RefreshIcon(int aRow) {
    if (aRow < 0 || aRow >= FRows.size() || FRows[aRow].Icon == cIconNotChecked) {
        return; // never drawn: checked when it is
    }
    // A signal is emitted only when the icon actually changes, so repeated refreshes of an
    // unchanged row stay silent.
    const int icon = FRows[aRow].Download->p_GetProgressIconIndex();
    if (FRows[aRow].Icon != icon) {
        FRows[aRow].Icon = icon;
        EmitRowChanged(aRow, colStatus, colStatus, {IconIndexRole});
    }
}

// ---- sorting ---------------------------------------------------------------------

int TDownloadListModel::Rank(const TRow& aRow) const {
    const TDownloadClass& download = *aRow.Download;
    int rank = 0;
    // Statuses not listed here keep rank 0, the same as dsNew.
    switch (download.fvStatus.load()) {
    case TDownloadStatus::dsFull:
        rank = 5;
        break;
    case TDownloadStatus::dsPart:
        rank = 4;
        break;
    case TDownloadStatus::dsNew:
        rank = 0;
        break;
    }
    // Later checks override earlier ones. A download both paused and running ranks 2. The download
    // the queue points at ranks 1 whatever its status or flags.
    if (download.fvPaused.load()) {
        rank = 3;
    }
    if (download.fvDownloadRunning.load()) {
        rank = 2;
    }
    if (DownloadQueuePointer() == aRow.Download) {
        rank = 1;
    }
    return rank;
}

int TDownloadListModel::Compare(int aRow1, int aRow2, int aColumn, const QString& aKind) const {
    const TRow& row1 = FRows.at(aRow1);
    const TRow& row2 = FRows.at(aRow2);
    const TDownloadClass& d1 = *row1.Download;
    const TDownloadClass& d2 = *row2.Download;
    // Returns 1 when the first text comes first in locale order, the reverse of the sign of
    // localeAwareCompare.
    const auto names = [](const QString& first, const QString& second) {
        const int order = QString::localeAwareCompare(first, second);
        return order < 0 ? 1 : (order > 0 ? -1 : 0);
    };
    const auto document = [](const TDownloadClass& d) {
        QString doc;
        QString base;
        s_SplitURL(d.fvURL.Get(), doc, base);
        return doc;
    };
    int compare = 0;
    switch (aColumn) {
    case colStatus:
        compare = CompareDescending(Rank(row1), Rank(row2));
        break;
    case colLink:
        // Only the document part from s_SplitURL is compared, so the same file on two hosts sorts
        // together.
        compare = names(document(d1), document(d2));
        break;
    case colAccount:
        compare = names(d1.fvAccount.Get(), d2.fvAccount.Get());
        break;
    case colFileName:
        compare = names(d1.fvFileName.Get(), d2.fvFileName.Get());
        break;
    case colAdded:
        // The stored wall-clock values, compared without a time-zone lookup
        // per comparison: a long list sorts in a blink.
        compare = CompareDescending(std::pair(d1.fvDateAdded.Get(), d1.fvTimeAdded.Get()),
                                    std::pair(d2.fvDateAdded.Get(), d2.fvTimeAdded.Get()));
        break;
    case colTimeLeft:
        // The cached cell text is parsed back to seconds, not read from fvTimeRemaining. Rows
        // compare by what was last written to their cells.
        compare = CompareDescending(TimeLeftSeconds(row1.Text(colTimeLeft)),
                                    TimeLeftSeconds(row2.Text(colTimeLeft)));
        break;
    case colSize:
        compare = CompareDescending(d1.fnDisplayedFileSize(), d2.fnDisplayedFileSize());
        break;
    case colTransferred:
        compare = CompareDescending(d1.fvTotalTransferred.load(), d2.fvTotalTransferred.load());
        break;
    case colSaved:
        compare = CompareDescending(d1.fvTotalSaved.load(), d2.fvTotalSaved.load());
        break;
    case colSpeed:
        compare = CompareDescending(d1.fvSpeed.load(), d2.fvSpeed.load());
        break;
    case colSegment:
        compare = CompareDescending(d1.fvBufferProgress.load(), d2.fvBufferProgress.load());
        break;
    case colProgress:
        // Sorts by fvRealProgress, not by the rounded percentage shown in the cell.
        compare = CompareDescending(d1.fvRealProgress.load(), d2.fvRealProgress.load());
        break;
    default:
        break;
    }
    // Only the kind "UP" negates the result; any other kind keeps it as computed.
    return aKind == QLatin1String("UP") ? -compare : compare;
}

// Gives one value per row for each column, following the same fields Compare uses.
// SortRowsWhenKeysChanged receives these keys alongside Compare.
QVariant TDownloadListModel::SortKey(int aRow, int aColumn) const {
    const TRow& row = FRows.at(aRow);
    const TDownloadClass& d = *row.Download;
    switch (aColumn) {
    case colStatus:
        return Rank(row);
    case colLink: {
        QString document;
        QString base;
        s_SplitURL(d.fvURL.Get(), document, base);
        return document;
    }
    case colAccount:
        return d.fvAccount.Get();
    case colFileName:
        return d.fvFileName.Get();
    case colAdded:
        // Adds the Julian day times 86,400,000 ms per day to the milliseconds since midnight,
        // giving one number that orders the date and time together. For example, day 2 at 00:00:01
        // gives 172,800,000 + 1,000 = 172,801,000.
        return d.fvDateAdded.Get().toJulianDay() * 86400000 + d.fvTimeAdded.Get().msecsSinceStartOfDay();
    case colTimeLeft:
        return TimeLeftSeconds(row.Text(colTimeLeft));
    case colSize:
        return d.fnDisplayedFileSize();
    case colTransferred:
        return d.fvTotalTransferred.load();
    case colSaved:
        return d.fvTotalSaved.load();
    case colSpeed:
        return d.fvSpeed.load();
    case colSegment:
        return d.fvBufferProgress.load();
    case colProgress:
        return d.fvRealProgress.load();
    default:
        return {};
    }
}

bool TDownloadListModel::SortBySetting() {
    const TListViewSort sort = GetSettings()->DownViewSort();
    // An out-of-range column, or fewer than two rows, returns false without sorting.
    if (sort.Column < 0 || sort.Column >= ColumnCount || FRows.size() < 2) {
        return false;
    }
    return SortRowsWhenKeysChanged(
        FRows, sort.Column, sort.Kind, [&](int row) { return SortKey(row, sort.Column); },
        [&](int a, int b) { return Compare(a, b, sort.Column, sort.Kind) < 0; },
        [this] {
            // Once FRows has been reordered, the hash indexes are stale. FDownloads is rebuilt in
            // the new row order so that the two lists stay parallel, index for index.
            RowsMoved();
            FDownloads.clear();
            for (const TRow& row : FRows) {
                FDownloads.append(row.Download);
            }
        });
}

void TDownloadListModel::HeadersChanged() {
    // Marks every column header as changed, so views re-read the titles and the sort indicator
    // from headerData.
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}
