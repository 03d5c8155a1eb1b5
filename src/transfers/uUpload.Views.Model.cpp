// The rows of the upload view and of the batch view: cell texts, status
// images, the state cell and the row comparison of the sort.
#include "uUpload.Views.h"

#include "uUpload.h"

#include "uSettings.h"
#include "uShared.Format.h"
#include "uShared.Links.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// The language texts of the column titles.
constexpr std::array<int, TUploadListModel::ColumnCount> cColumnTitles = {119, 120, 168, 215, 122,
                                                                          123, 66,  126, 127, 129};

// State ids for StatusLabelHTML, taken from the batch status values: commit error, ready for
// commit and committed.
constexpr int cStateCommitError = static_cast<int>(TUploadBatchStatus::bsCommitError);
constexpr int cStateUploaded = static_cast<int>(TUploadBatchStatus::bsCommitReady);
constexpr int cStateCommitted = static_cast<int>(TUploadBatchStatus::bsCommited);

// "dd.mm.yyyy hh:nn" with the platform's time separator; no time at
// exactly midnight.
QString AddedText(const TUploadClass& aUpload) {
    const QDate date = aUpload.upFileInfo.ufiDateAdded.Get();
    const QTime time = aUpload.upFileInfo.ufiTimeAdded.Get();
    QString text = date.toString(QStringLiteral("dd.MM.yyyy"));
    // The date is always shown; a time is added only when valid and not 00:00, so an entry added
    // at exactly midnight shows no time.
    if (time.isValid() && time != QTime(0, 0)) {
        // The separator is a dot when the system's time format contains one, else a colon; quoted
        // in the format, it is taken literally, so 14:05 gives "14.05" or "14:05".
        const QString format =
            QStringLiteral("hh'%1'mm")
                .arg(QLocale::system().timeFormat().contains(QLatin1Char('.')) ? QLatin1Char('.')
                                                                               : QLatin1Char(':'));
        text += QLatin1Char(' ') + time.toString(format);
    }
    return text;
}

QString SpeedText(const TUploadClass& aUpload) {
    const qint64 speed = aUpload.upTransferInfo.utiSpeed();
    // A speed of 0, as for a finished run, leaves the cell empty; sizes use steps of 1000.
    return speed > 0 ? s_FormatSize(speed, 1000) + QStringLiteral("/s") : QString();
}

// The label of the state cell; empty when the cell shows the progress bar
// or nothing.
QString StateLabel(const TUploadClass& aUpload) {
    // A commit error outranks every other state.
    if (aUpload.fvUploadCommitError.load()) {
        return StatusLabelHTML(cStateCommitError);
    }
    const TUploadStatus status = aUpload.fvStatus.load();
    // Waiting for its batch's commit, or on the service from a batch that
    // is gone.
    if (status == TUploadStatus::usFull && (!aUpload.fvLastInternalBatchGUID.Get().isEmpty() ||
                                            !aUpload.upFileInfo.ufiServerURL.Get().isEmpty())) {
        return StatusLabelHTML(cStateUploaded);
    }
    if (status == TUploadStatus::usCommited) {
        return StatusLabelHTML(cStateCommitted);
    }
    // Any other state leaves the cell to the progress bar.
    return {};
}

QString ServerDocument(const TUploadClass& aUpload) {
    QString document;
    QString base;
    s_SplitURL(aUpload.upFileInfo.ufiServerURL.Get(), document, base);
    // Only the document part is kept; the server column sorts by it.
    return document;
}

} // namespace

TUploadListModel::TUploadListModel(QObject* parent) : TTransferListModel(parent) {}

int TUploadListModel::rowCount(const QModelIndex& parent) const {
    // A flat table: no index has children.
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TUploadListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TUploadListModel::data(const QModelIndex& index, int role) const {
    // Invalid indexes and indexes under a parent get no data.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const TRow& row = FRows[index.row()];
    switch (role) {
    case Qt::DisplayRole: {
        // Columns with a drawn slot keep no text in Texts: theirs is computed on each read and
        // handed to row.Drawn with the slot.
        const int slot = DrawnSlot(index.column());
        return slot < 0 ? row.Texts[index.column()]
                        : row.Drawn.Drawn(slot, CellTextOf(*row.Upload, index.column()));
    }
    // Right alignment spans the column values from colAdded to colTimeLeft.
    case Qt::TextAlignmentRole:
        return index.column() >= colAdded && index.column() <= colTimeLeft
                   ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                   : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case IconIndexRole:
        // The image index is found on first read and cached by IconOf.
        return index.column() == colImage ? QVariant(IconOf(row)) : QVariant();
    case ProgressRole:
        return index.column() == colState ? QVariant(row.Progress) : QVariant();
    case GroupIdRole:
        return row.GroupId;
    default:
        return {};
    }
}

QVariant TUploadListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return TransferHeaderData(
        section, orientation, role, ColumnCount, HeaderImageRole,
        [](int column) { return s_LangText(cColumnTitles[column]); },
        [] { return GetSettings()->UpViewSort(); });
}

// ---- rows ------------------------------------------------------------------------

TUploadPtr TUploadListModel::Upload(int aRow) const {
    // Out-of-range rows give no upload.
    return ValidRow(aRow) ? FRows[aRow].Upload : nullptr;
}

// The index is rebuilt whole on the first lookup after a removal, move or sort has marked it
// stale; an unknown upload gives -1.
int TUploadListModel::RowOf(const TUploadClass* aUpload) const {
    if (!FRowIndexValid) {
        FRowIndex.clear();
        for (int i = 0; i < FRows.size(); ++i) {
            FRowIndex.insert(FRows[i].Upload.get(), i);
        }
        FRowIndexValid = true;
    }
    return FRowIndex.value(aUpload, -1);
}

QList<TUploadPtr> TUploadListModel::Uploads() const {
    QList<TUploadPtr> uploads;
    uploads.reserve(FRows.size());
    for (const TRow& row : FRows) {
        uploads.append(row.Upload);
    }
    return uploads;
}

void TUploadListModel::AppendRow(const TUploadPtr& aUpload) {
    const int at = static_cast<int>(FRows.size());
    beginInsertRows(QModelIndex(), at, at);
    // A single row starts without texts, with the image unchecked and progress and group at -1;
    // its cells fill when WriteCells writes them.
    FRows.append(TRow{aUpload, {}, {}, cIconNotChecked, -1, -1});
    SortOrderStale();
    // A valid index only needs the new entry; a stale one is rebuilt whole later.
    if (FRowIndexValid) {
        FRowIndex.insert(aUpload.get(), at);
    }
    endInsertRows();
}

void TUploadListModel::AppendRows(const QList<TUploadPtr>& aUploads) {
    if (aUploads.isEmpty()) {
        return;
    }
    const int at = static_cast<int>(FRows.size());
    QList<TRow> rows;
    rows.reserve(aUploads.size());
    for (const TUploadPtr& upload : aUploads) {
        TRow row{upload, {}, {}, cIconNotChecked, -1, -1};
        // Unlike AppendRow, the texts are filled before the insert signal, so the view never sees
        // these rows empty.
        for (int column = colFile; column <= colTimeLeft; ++column) {
            if (DrawnSlot(column) < 0) {
                row.Texts[column] = CellTextOf(*upload, column);
            }
        }
        row.Texts[colState] = StateLabel(*upload);
        if (row.Texts[colState].isEmpty()) {
            // With no label the bar shows the last displayed progress, never below -1.
            row.Progress = std::max(-1, upload->upTransferInfo.utiDisplayProgress.load());
        }
        rows.append(std::move(row));
    }
    // One signal for all rows: n uploads appended to 5 rows cover rows 5 to 5 + n - 1.
    beginInsertRows(QModelIndex(), at, at + static_cast<int>(rows.size()) - 1);
    FRows.append(std::move(rows));
    SortOrderStale();
    if (FRowIndexValid) {
        FRowIndex.reserve(FRows.size());
        for (int i = at; i < FRows.size(); ++i) {
            FRowIndex.insert(FRows[i].Upload.get(), i);
        }
    }
    endInsertRows();
}

void TUploadListModel::RemoveRow(int aRow) {
    if (!ValidRow(aRow)) {
        return;
    }
    beginRemoveRows(QModelIndex(), aRow, aRow);
    FRows.removeAt(aRow);
    // A removal shifts every later row, so the index is dropped.
    FRowIndexValid = false;
    SortOrderStale();
    endRemoveRows();
}

void TUploadListModel::MoveRow(int aFrom, int aTo) {
    if (!ValidRow(aFrom) || !ValidRow(aTo) || aFrom == aTo) {
        return;
    }
    // Qt names the row before which the moved row lands.
    beginMoveRows(QModelIndex(), aFrom, aFrom, QModelIndex(), aTo > aFrom ? aTo + 1 : aTo);
    // QList::move takes the final position, unlike the signal's before-row.
    FRows.move(aFrom, aTo);
    FRowIndexValid = false;
    SortOrderStale();
    endMoveRows();
}

bool TUploadListModel::moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                                const QModelIndex& destinationParent, int destinationChild) {
    // Only a single row moved to a valid target is accepted; anything else reports false.
    const int to = SingleRowMoveTarget(sourceParent, sourceRow, count, destinationParent, destinationChild);
    if (to < 0 || !ValidRow(sourceRow) || !ValidRow(to)) {
        return false;
    }
    MoveRow(sourceRow, to);
    return true;
}

void TUploadListModel::Clear() {
    beginResetModel();
    FRows.clear();
    FRowIndex.clear();
    // An empty index matches no rows and is valid as it stands.
    FRowIndexValid = true;
    SortOrderStale();
    endResetModel();
}

// ---- cells ------------------------------------------------------------------------

QString TUploadListModel::CellTextOf(const TUploadClass& aUpload, int aColumn) {
    const TUploadFileInfoRecord& file = aUpload.upFileInfo;
    switch (aColumn) {
    case colFile:
        return file.fnFileDisplayHtml();
    case colAccount:
        return aUpload.fnTargetAccountDisplayValue(true);
    case colServerURL:
        return file.GetServerURLHtmlDisplay();
    case colAdded:
        return AddedText(aUpload);
    case colSize:
        return s_FormatSize(file.ufiFileSize.load(), 1000);
    case colSent: {
        const qint64 sent = aUpload.upTransferInfo.utiTotalTransferred.load();
        // Sent is capped at the file size; nothing sent leaves the cell empty.
        return sent > 0 ? s_FormatSize(std::min(file.ufiFileSize.load(), sent), 1000) : QString();
    }
    case colSpeed:
        return SpeedText(aUpload);
    case colTimeLeft: {
        const qint64 left = aUpload.upTransferInfo.utiTimeRemaining();
        // Time left shows only while a speed shows, and never for 0 seconds.
        return left > 0 && !SpeedText(aUpload).isEmpty() ? s_SecondsToTimeStr(static_cast<qint32>(left))
                                                         : QString();
    }
    default:
        return {};
    }
}

QString TUploadListModel::CellText(int aRow, int aColumn) const {
    // Out-of-range cells give an empty text.
    if (!ValidRow(aRow) || aColumn < 0 || aColumn >= ColumnCount) {
        return {};
    }
    const TRow& row = FRows[aRow];
    // Drawn columns are computed afresh; the others are read from the cached texts.
    return DrawnSlot(aColumn) >= 0 ? CellTextOf(*row.Upload, aColumn) : row.Texts[aColumn];
}

int TUploadListModel::IconIndex(int aRow) const {
    return ValidRow(aRow) ? IconOf(FRows[aRow]) : -1;
}

int TUploadListModel::IconOf(const TRow& aRow) const {
    if (aRow.Icon == cIconNotChecked) {
        // Computed on the first read and kept; WriteIcon keeps it current afterwards.
        aRow.Icon = aRow.Upload->p_GetProgressIconIndex();
    }
    return aRow.Icon;
}

int TUploadListModel::Progress(int aRow) const {
    return ValidRow(aRow) ? FRows[aRow].Progress : -1;
}

int TUploadListModel::GroupId(int aRow) const {
    return ValidRow(aRow) ? FRows[aRow].GroupId : -1;
}

void TUploadListModel::EmitRowChanged(int aRow, int aFirst, int aLast, const QList<int>& aRoles) {
    emit dataChanged(index(aRow, aFirst), index(aRow, aLast), aRoles);
}

void TUploadListModel::WriteCells(int aRow) {
    if (!ValidRow(aRow)) {
        return;
    }
    TRow& row = FRows[aRow];
    quint32 changed = 0;
    // Changed columns are gathered as bits, column n as 1 << n, so all changes of the row are
    // passed to EmitChangedCells together.
    for (int column = colFile; column <= colTimeLeft; ++column) {
        if (const int slot = DrawnSlot(column); slot >= 0) {
            // A drawn column reports a change only after it was drawn and when its text differs
            // from the one drawn.
            if (row.Drawn.WasDrawn(slot) && row.Drawn.Changed(slot, CellTextOf(*row.Upload, column))) {
                changed |= 1U << column;
            }
            continue;
        }
        QString text = CellTextOf(*row.Upload, column);
        if (row.Texts[column] != text) {
            row.Texts[column] = std::move(text);
            changed |= 1U << column;
        }
    }
    EmitChangedCells(aRow, changed, {Qt::DisplayRole});
    // The image is checked after the texts, in the same pass.
    WriteIcon(aRow);
}

void TUploadListModel::WriteIcon(int aRow) {
    TRow& row = FRows[aRow];
    if (row.Icon == cIconNotChecked) {
        return; // never drawn: checked when it is
    }
    // Queried again each time the row's cells or state are written; a change emits only the image
    // cell's icon role.
    const int icon = row.Upload->p_GetProgressIconIndex();
    if (row.Icon != icon) {
        row.Icon = icon;
        EmitRowChanged(aRow, colImage, colImage, {IconIndexRole});
    }
}

void TUploadListModel::WriteState(int aRow) {
    if (!ValidRow(aRow)) {
        return;
    }
    // The image follows a start or a stop as the state does.
    WriteIcon(aRow);
    TRow& row = FRows[aRow];
    // The label rules are StateLabel's: commit error first, then uploaded with a batch or an
    // address, then committed.
    QString label = StateLabel(*row.Upload);
    // A label takes the place of the bar; without one the bar shows the
    // progress last drawn, none below 0.
    const int progress =
        label.isEmpty() ? std::max(-1, row.Upload->upTransferInfo.utiDisplayProgress.load()) : -1;
    // Nothing changed, nothing emitted.
    if (row.Texts[colState] == label && row.Progress == progress) {
        return;
    }
    row.Texts[colState] = std::move(label);
    row.Progress = progress;
    EmitRowChanged(aRow, colState, colState, {Qt::DisplayRole, ProgressRole});
}

void TUploadListModel::SetGroupId(int aRow, int aGroupId) {
    if (ValidRow(aRow) && FRows[aRow].GroupId != aGroupId) {
        FRows[aRow].GroupId = aGroupId;
        // The group covers the whole row, so all columns are reported.
        EmitRowChanged(aRow, 0, ColumnCount - 1, {GroupIdRole});
    }
}

void TUploadListModel::AddGroup(int aGroupId, const QString& aHeader) {
    // A header for an existing id replaces the old one.
    FGroupHeaders.insert(aGroupId, aHeader);
    emit groupAdded(aGroupId);
}

// ---- sorting ---------------------------------------------------------------------

int TUploadListModel::Compare(int aRow1, int aRow2, int aColumn, const QString& aKind) const {
    const TUploadClass& u1 = *FRows.at(aRow1).Upload;
    const TUploadClass& u2 = *FRows.at(aRow2).Upload;
    const auto texts = [](const QString& first, const QString& second) {
        const int order = QString::localeAwareCompare(first, second);
        // The sign is the opposite of the locale order, so by default the later text sorts first;
        // the "UP" kind flips every column.
        return order < 0 ? 1 : (order > 0 ? -1 : 0);
    };
    const auto target = [](const TUploadClass& u) {
        const TUploadOptionsRecord options = u.upOptions();
        // Account and folder are joined with '|' so rows compare by account first and folder
        // second.
        return options.uoptTargetAccount + QLatin1Char('|') + options.uoptTargetFolder;
    };
    int result = 0;
    switch (aColumn) {
    case colFile:
        result = texts(u1.upFileInfo.ufiFilePath.Get(), u2.upFileInfo.ufiFilePath.Get());
        break;
    case colAccount:
        result = texts(target(u1), target(u2));
        break;
    case colServerURL:
        result = texts(ServerDocument(u1), ServerDocument(u2));
        break;
    case colAdded:
        // Date and time join in one QDateTime, so two entries of one day order by time.
        result =
            CompareDescending(QDateTime(u1.upFileInfo.ufiDateAdded.Get(), u1.upFileInfo.ufiTimeAdded.Get()),
                              QDateTime(u2.upFileInfo.ufiDateAdded.Get(), u2.upFileInfo.ufiTimeAdded.Get()));
        break;
    case colSize:
        result = CompareDescending(u1.upFileInfo.ufiFileSize.load(), u2.upFileInfo.ufiFileSize.load());
        break;
    case colSent:
        result = CompareDescending(u1.upTransferInfo.utiTotalTransferred.load(),
                                   u2.upTransferInfo.utiTotalTransferred.load());
        break;
    case colSpeed:
        result = CompareDescending(u1.upTransferInfo.utiSpeed(), u2.upTransferInfo.utiSpeed());
        break;
    case colTimeLeft:
        // The cached cell text is parsed back to seconds, so the order matches what the view
        // shows.
        result = CompareDescending(TimeLeftSeconds(FRows.at(aRow1).Texts[colTimeLeft]),
                                   TimeLeftSeconds(FRows.at(aRow2).Texts[colTimeLeft]));
        break;
    case colState:
        // The state column sorts by the real progress, whatever label the cell shows.
        result = CompareDescending(u1.upTransferInfo.utiRealProgress(), u2.upTransferInfo.utiRealProgress());
        break;
    case colImage: {
        // The queue pointer ranks apart; every other upload ranks alike.
        const TUploadPtr pointer = UploadQueuePointer();
        const auto rank = [&pointer](const TUploadClass& u) { return pointer.get() == &u ? 2 : 1; };
        result = CompareDescending(rank(u1), rank(u2));
        break;
    }
    default:
        break;
    }
    // The "UP" kind reverses the result.
    return aKind == QLatin1String("UP") ? -result : result;
}

QVariant TUploadListModel::SortKey(int aRow, int aColumn) const {
    const TRow& row = FRows.at(aRow);
    const TUploadClass& u = *row.Upload;
    switch (aColumn) {
    case colFile:
        return u.upFileInfo.ufiFilePath.Get();
    case colAccount: {
        const TUploadOptionsRecord options = u.upOptions();
        return options.uoptTargetAccount + QLatin1Char('|') + options.uoptTargetFolder;
    }
    case colServerURL:
        return ServerDocument(u);
    case colAdded:
        // Date and time become one count of milliseconds: the Julian day times 86 400 000 plus the
        // milliseconds of the day, e.g. day d at 00:00:01 gives d × 86 400 000 + 1000.
        return u.upFileInfo.ufiDateAdded.Get().toJulianDay() * 86400000 +
               u.upFileInfo.ufiTimeAdded.Get().msecsSinceStartOfDay();
    case colSize:
        return u.upFileInfo.ufiFileSize.load();
    case colSent:
        return u.upTransferInfo.utiTotalTransferred.load();
    case colSpeed:
        return u.upTransferInfo.utiSpeed();
    case colTimeLeft:
        // As in Compare, the key comes from the cached cell text.
        return TimeLeftSeconds(row.Texts[colTimeLeft]);
    case colState:
        return u.upTransferInfo.utiRealProgress();
    case colImage:
        // Only whether the upload is the queue pointer, as Compare ranks it.
        return UploadQueuePointer().get() == &u;
    default:
        return {};
    }
}

bool TUploadListModel::SortBySetting() {
    const TListViewSort sort = GetSettings()->UpViewSort();
    // No sort for a column out of range or for fewer than 2 rows; false is returned.
    if (sort.Column < 0 || sort.Column >= ColumnCount || FRows.size() < 2) {
        return false;
    }
    // Compare feeds a less-than test; reordering FRows marks the row index stale through the last
    // callback.
    return SortRowsWhenKeysChanged(
        FRows, sort.Column, sort.Kind, [&](int row) { return SortKey(row, sort.Column); },
        [&](int a, int b) { return Compare(a, b, sort.Column, sort.Kind) < 0; },
        [this] { FRowIndexValid = false; });
}

void TUploadListModel::HeadersChanged() {
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

// ---- the batch view ------------------------------------------------------------------

TUploadBatchListModel::TUploadBatchListModel(QObject* parent) : QAbstractTableModel(parent) {}

int TUploadBatchListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TUploadBatchListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TUploadBatchListModel::data(const QModelIndex& index, int role) const {
    // Only display text; other roles give nothing.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        role != Qt::DisplayRole) {
        return {};
    }
    // The texts are those WriteCells last stored, empty until then.
    return FRows[index.row()].Texts[index.column()];
}

QVariant TUploadBatchListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    // The titles the batch view has always carried.
    switch (section) {
    // The titles are fixed texts, not language texts.
    case colStatus:
        return QStringLiteral("Stav");
    case colLabel:
        return QStringLiteral("Popis");
    default:
        return {};
    }
}

TUploadBatchPtr TUploadBatchListModel::Batch(int aRow) const {
    // Out of range gives nullptr.
    return aRow >= 0 && aRow < FRows.size() ? FRows[aRow].Batch : nullptr;
}

int TUploadBatchListModel::RowOf(const T2018UploadBatch* aBatch) const {
    // A linear search; the batch view keeps no row index.
    for (int i = 0; i < FRows.size(); ++i) {
        if (FRows[i].Batch.get() == aBatch) {
            return i;
        }
    }
    return -1;
}

void TUploadBatchListModel::AppendRow(const TUploadBatchPtr& aBatch) {
    const int at = static_cast<int>(FRows.size());
    beginInsertRows(QModelIndex(), at, at);
    // The texts stay empty until WriteCells fills them.
    FRows.append(TRow{aBatch, {}});
    endInsertRows();
}

void TUploadBatchListModel::RemoveRow(int aRow) {
    if (aRow < 0 || aRow >= FRows.size()) {
        return;
    }
    beginRemoveRows(QModelIndex(), aRow, aRow);
    FRows.removeAt(aRow);
    endRemoveRows();
}

void TUploadBatchListModel::Clear() {
    beginResetModel();
    FRows.clear();
    endResetModel();
}

void TUploadBatchListModel::WriteCells(int aRow) {
    if (aRow < 0 || aRow >= FRows.size()) {
        return;
    }
    TRow& row = FRows[aRow];
    // Status, label and detail, in the column order.
    const std::array<QString, ColumnCount> texts = {row.Batch->BatchStatusLabel(), row.Batch->BatchLabel(),
                                                    row.Batch->BatchDetailInfo()};
    int first = ColumnCount;
    // first and last span the changed columns: if only 0 and 2 changed, one signal covers columns
    // 0 to 2; if none changed, none is sent.
    int last = -1;
    for (int column = 0; column < ColumnCount; ++column) {
        if (row.Texts[column] != texts[column]) {
            row.Texts[column] = texts[column];
            first = std::min(first, column);
            last = std::max(last, column);
        }
    }
    if (last >= 0) {
        emit dataChanged(index(aRow, first), index(aRow, last), {Qt::DisplayRole});
    }
}

QString TUploadBatchListModel::CellText(int aRow, int aColumn) const {
    // Cells out of range give an empty text.
    return aRow >= 0 && aRow < FRows.size() && aColumn >= 0 && aColumn < ColumnCount
               ? FRows[aRow].Texts[aColumn]
               : QString();
}
