// The download list's rows, its list file, clicks and the queue's start.
#include "uDownload.Views.h"

#include "uDownload.Hooks.h"
#include "uDownload.ListFile.h"
#include "uDownload.ListRead.h"
#include "uDownload.LocalFile.h"
#include "uDownload.Queue.h"
#include "uIniFile.h"
#include "uListFile.Saver.h"
#include "uMemoryTuning.h"
#include "uShared.ProgramFile.h"
#include "uShared.System.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

bool gDownloadViewClicked = false;
// The row chosen last, selected again when a click leaves no selection.
int gViewTag = -1;

int RowOf(const TDownloadPtr& aDownload) {
    return aDownload ? TuDownloadViews::Model()->RowOf(aDownload.get()) : -1;
}

// The listed downloads whose runs are under way, from the set of runs: a
// list of 100,000 entries with a few running costs a look at those few.
QList<TDownloadPtr> RunningListed() {
    QList<TDownloadPtr> running = TDownloadRuns::Downloads();
    const TDownloadListModel* model = TuDownloadViews::Model();
    running.removeIf([model](const TDownloadPtr& d) { return model->RowOf(d.get()) < 0; });
    return running;
}

// A download that does not run shows what its local file holds.
void ShowStoredProgress(TDownloadClass& aDownload) {
    const double progress = aDownload.fnDisplayedProgress();
    aDownload.fvDisplayProgress.store(progress == 0 ? -1 : static_cast<int>(std::nearbyint(progress)));
}

// The downloads of the rows, in row order, each once.
QList<TDownloadPtr> DownloadsOfRows(QList<int> aRows) {
    std::sort(aRows.begin(), aRows.end());
    aRows.erase(std::unique(aRows.begin(), aRows.end()), aRows.end());
    QList<TDownloadPtr> downloads;
    for (const int row : aRows) {
        if (TDownloadPtr download = TuDownloadViews::GetListedDownload(row)) {
            downloads.append(download);
        }
    }
    return downloads;
}

// What the service would tell of a finished entry whose size the list
// already shows changes nothing on screen: a long list of finished entries
// would only ask the service thousands of times at every start.
bool NeedsFileInfoAtLoad(const TDownloadClass& aDownload) {
    return aDownload.fvStatus.load() != TDownloadStatus::dsFull || aDownload.fnDisplayedFileSize() <= 0;
}

} // namespace

TDownloadListModel* TuDownloadViews::Model() {
    static const std::unique_ptr<TDownloadListModel> model = std::make_unique<TDownloadListModel>();
    // What the file-information worker learnt shows in the size cell; set
    // again should the hooks have been replaced as a whole.
    if (!DownloadHooks().FileInfoChanged) {
        DownloadHooks().FileInfoChanged = [](const TDownloadPtr& download) { RefreshSizeCell(download); };
    }
    return model.get();
}

// ---- the list file ------------------------------------------------------------------

void TuDownloadViews::DOWNW_ListViewLoad() {
    QList<TDownloadPtr> loaded;
    // One insertion for all rows: the views lay out once.
    if (std::optional<TDownloadListRead> read = TDownloadListReadAhead::Take()) {
        loaded = read->Downloads;
        GetDownloadList().append(loaded);
        Model()->AppendRows(std::move(read->Rows));
    } else {
        loaded = ReadDownloadListFile();
        GetDownloadList().append(loaded);
        Model()->AppendRows(loaded);
    }
    for (const TDownloadPtr& download : std::as_const(loaded)) {
        if (NeedsFileInfoAtLoad(*download)) {
            download->p_LaunchDownFileInfoThread();
        }
    }
    if (!loaded.isEmpty()) {
        ReturnFreedMemory();
    }
}

TListFileSaver& TuDownloadViews::ListSaver() {
    static TListFileSaver saver(QStringLiteral("Download list"), TSettingsPersistence::TFile::DownURLs, [] {
        // The records are safe to read on the worker; the list is copied.
        return [list = GetDownloadList()](const auto& write) {
            TIniTextWriter text(write);
            TDownloadListFile::Write(text, list);
            text.Flush();
        };
    });
    return saver;
}

bool TuDownloadViews::DOWNW_ListViewSave() {
    // The writer puts the whole list into a new file and renames it over the
    // old one, so an interrupted save leaves the old list whole.
    return ListSaver().SaveNow();
}

quint64 TuDownloadViews::DOWNW_RequestListSave() {
    return ListSaver().RequestSave();
}

// ---- rows -----------------------------------------------------------------------------

TDownloadPtr TuDownloadViews::GetListedDownload(int aIndex) {
    return Model()->Download(aIndex);
}

void TuDownloadViews::DOWNW_AddItemToDownloadView(const TDownloadPtr& aDownload) {
    if (!aDownload) {
        return;
    }
    GetDownloadList().append(aDownload);
    aDownload->fvDisplayProgress.store(-1);
    TDownloadListModel* model = Model();
    model->AppendRow(aDownload);
    const int row = model->rowCount() - 1;
    model->RefreshIcon(row);
    model->WriteProgressCell(row);
}

void TuDownloadViews::DOWNW_WriteDownloadProgress(const TDownloadPtr& aDownload) {
    const int row = RowOf(aDownload);
    if (row < 0) {
        return;
    }
    const double progress = aDownload->fvRealProgress.load();
    aDownload->fvDisplayProgress.store(progress == 0 ? -1 : static_cast<int>(std::nearbyint(progress)));
    TDownloadListModel* model = Model();
    model->WriteCells(row, {TDownloadListModel::colFileName, TDownloadListModel::colSize,
                            TDownloadListModel::colTransferred, TDownloadListModel::colSaved,
                            TDownloadListModel::colSpeed, TDownloadListModel::colTimeLeft,
                            TDownloadListModel::colSegment});
    model->WriteProgressCell(row);
    model->RefreshIcon(row);
}

void TuDownloadViews::WriteProgressCell(int aRow) {
    Model()->WriteProgressCell(aRow);
}

void TuDownloadViews::DOWNW_RepaintDownProgressBars() {
    TDownloadListModel* model = Model();
    for (int row = 0; row < model->rowCount(); ++row) {
        model->WriteProgressCell(row);
    }
}

void TuDownloadViews::DOWNW_WriteDownURLViewProgress() {
    const QList<TDownloadPtr> running = RunningListed();
    if (running.isEmpty()) {
        return;
    }
    const QDateTime now = TuDownload::Now();
    for (const TDownloadPtr& download : running) {
        TuDownload::DOWN_CountDownloadSpeedTime(*download, now);
        DOWNW_WriteDownloadProgress(download);
    }
}

void TuDownloadViews::RefreshSizeCell(const TDownloadPtr& aDownload) {
    // The size the service told may be the first one known since the start.
    if (!aDownload->fvDownloadRunning.load()) {
        ShowStoredProgress(*aDownload);
        Model()->WriteProgressCell(RowOf(aDownload));
    }
    Model()->WriteCells(RowOf(aDownload), {TDownloadListModel::colSize});
}

void TuDownloadViews::ClearSpeedCells(const TDownloadPtr& aDownload) {
    Model()->ClearSpeedCells(RowOf(aDownload));
}

void TuDownloadViews::DOWNW_EraseDownload(const TDownloadPtr& aDownload) {
    if (!aDownload) {
        return;
    }
    Model()->RemoveRow(RowOf(aDownload));
    // A worker may still hold the record for a moment: the queue and the
    // archive preview forget it now, not when it is freed.
    if (DownloadQueuePointer() == aDownload) {
        SetDownloadQueuePointer(nullptr);
    }
    if (ArchiveDownload() == aDownload) {
        SetArchiveDownload(nullptr);
    }
    GetDownloadList().removeIf([&](const TDownloadPtr& d) { return d == aDownload; });
}

void TuDownloadViews::DOWNW_EraseSelected(const QList<int>& aSelectedRows) {
    if (aSelectedRows.isEmpty()) {
        return;
    }
    QList<TDownloadPtr> removable = DownloadsOfRows(aSelectedRows);
    removable.removeIf([](const TDownloadPtr& d) { return d->fvDownloadRunning.load(); });
    if (removable.isEmpty()) {
        ShowDownloadMessage(s_LangText(47));
        return;
    }
    if (GetSettings()->ConfirmFileRemove() && !AskDownloadQuestion(s_LangText(46))) {
        return;
    }
    for (auto it = removable.crbegin(); it != removable.crend(); ++it) {
        DOWNW_EraseDownload(*it);
    }
    DOWNW_WriteDownURLViewProgress();
    CallDownloadHook(DownloadHooks().ClearSelectionViews);
    DOWNW_DownViewSort();
}

void TuDownloadViews::DOWNW_DownViewSort() {
    // The timer asks every tick: rows move and the view hears of it only
    // when a sort key changed the order.
    if (Model()->SortBySetting()) {
        DOWNW_RepaintDownProgressBars();
    }
    DOWNW_ShowDownSortIcons(false);
}

void TuDownloadViews::DOWNW_ShowDownSortIcons(bool ClearSortInfo) {
    if (ClearSortInfo) {
        TListViewSort sort = GetSettings()->DownViewSort();
        sort.Column = -1;
        GetSettings()->SetDownViewSort(sort);
    }
    const TListViewSort sort = GetSettings()->DownViewSort();
    Model()->HeadersFollow(sort.Column, sort.Kind);
}

void TuDownloadViews::DOWNW_FindExistingFiles() {
    // The looks at the files of a list read ahead serve this check.
    const QHash<quint64, TLocalFileLook> looks = TDownloadListReadAhead::TakeLooks();
    TDownloadListModel* model = Model();
    bool statusChanged = false;
    // One time for every reset entry: the clock is not cheap, thousands of times.
    std::optional<QDateTime> now;
    for (int row = 0; row < model->rowCount(); ++row) {
        const TDownloadPtr download = model->Download(row);
        // A running download is writing its file: its figures are its own.
        if (download->fvDownloadRunning.load()) {
            continue;
        }
        const QString location = download->ExpectedFileLocation();
        const auto lookedAt = looks.constFind(download->Id());
        const TLocalFileLook file =
            lookedAt != looks.cend() && LookedAt(*lookedAt, location) ? *lookedAt : LookAtLocalFile(location);
        if (!file.IsFile && download->fvStatus.load() != TDownloadStatus::dsNew) {
            download->fvStatus.store(TDownloadStatus::dsNew);
            if (!now) {
                now = TuDownload::Now();
            }
            download->fvTimeForStatus.Set(*now);
            statusChanged = true;
        }
        // What the local file holds is what was transferred: the figures
        // of a finished download agree with its progress after a restart.
        download->fvTotalSaved.store(file.Size);
        download->fvTotalTransferred.store(file.Size);
        ShowStoredProgress(*download);
        model->WriteCells(row, {TDownloadListModel::colSize, TDownloadListModel::colTransferred,
                                TDownloadListModel::colSaved});
        model->RefreshIcon(row);
    }
    DOWNW_RepaintDownProgressBars();
    if (statusChanged) {
        DOWNW_RequestListSave();
    }
}

// ---- clicks ----------------------------------------------------------------------------

bool TuDownloadViews::DownloadViewClicked() {
    return gDownloadViewClicked;
}

void TuDownloadViews::SetDownloadViewClicked(bool aValue) {
    gDownloadViewClicked = aValue;
}

int TuDownloadViews::DOWNW_DownloadURLViewDoOnClick(int aSelectedRow) {
    CallDownloadHook(DownloadHooks().DisableArchivePasswordAction);
    int row = aSelectedRow;
    TDownloadPtr download = GetListedDownload(row);
    if (!download && GetListedDownload(gViewTag)) {
        row = gViewTag;
        download = GetListedDownload(row);
    }
    if (download) {
        gViewTag = row;
        const QString location = download->ExpectedFileLocation();
        const auto& show = DownloadHooks().ArchivePreviewShow;
        if (!LookAtLocalFile(location).IsFile ||
            QFileInfo(location).suffix().toLower() != QLatin1String("rar")) {
            CallDownloadHook(DownloadHooks().ArchiveClearView);
        } else if (show && show(download, location)) {
            SetArchiveDownload(download);
        }
    } else {
        CallDownloadHook(DownloadHooks().ArchiveClearView);
    }
    CallDownloadHook(DownloadHooks().RedrawTerminal);
    CallDownloadHook(DownloadHooks().WriteInfoView);
    return download ? row : -1;
}

void TuDownloadViews::DOWNW_DownloadURLViewDoOnDblClick(int aSelectedRow) {
    CallDownloadHook(DownloadHooks().AnalyticsEvent, QStringLiteral("Dblclick on download"), qint64(-1));
    CallDownloadHook(DownloadHooks().DisableArchivePasswordAction);
    const TDownloadPtr download = GetListedDownload(aSelectedRow);
    if (!download || download->fvFileName.Get().isEmpty()) {
        return;
    }
    const QString location = download->ExpectedFileLocation();
    if (!LookAtLocalFile(location).IsFile) {
        ShowDownloadMessage(s_LangText(118));
        return;
    }
    // Decided by the file's type, so a renamed program asks too.
    if (const QString question = s_OpenProgramQuestion(location);
        !question.isEmpty() && !AskDownloadQuestion(question)) {
        return;
    }
    if (!s_ShellOpen(location)) {
        ShowDownloadMessage(s_LangText(117));
    }
}

// ---- selected rows and the queue -------------------------------------------------------

void TuDownloadViews::DOWNW_StopDownloads(const QList<int>& aSelectedRows) {
    // A row whose start still waits for its turn is stopped as a running
    // one: it leaves the waiting starts, and the others stay.
    QList<TDownloadPtr> stopped = DownloadsOfRows(aSelectedRows);
    stopped.removeIf([](const TDownloadPtr& d) {
        return !d->fvDownloadRunning.load() && !TuDownload::DOWN_IsWaitingToStart(*d);
    });
    if (stopped.isEmpty() || !AskDownloadQuestion(s_LangText(49))) {
        return;
    }
    for (const TDownloadPtr& download : stopped) {
        if (DownloadQueuePointer() == download) {
            SetDownloadQueuePointer(nullptr);
        }
        TuDownload::DOWN_StopOneDownload(download);
    }
}

namespace {

// A slice of starts takes at most this long: each start makes a run's
// objects and redraws its row, which adds up with hundreds of them.
constexpr qint64 cStartSliceMs = 15;

// A start waiting for its turn: the record (it may be erased meanwhile) and its id.
struct TWaitingStart {
    std::weak_ptr<TDownloadClass> Download;
    quint64 Id = 0;
};

void StartInSlices(QList<TWaitingStart> aPending, qsizetype aNext, quint64 aDropped,
                   std::function<void()> aAllStarted) {
    if (TuDownload::DOWN_WaitingStartsDropped() != aDropped || AppClosing.load()) {
        return;
    }
    // A selection stopped whole ends here, as one dropped by "Stop all".
    if (std::none_of(aPending.cbegin() + aNext, aPending.cend(),
                     [](const TWaitingStart& w) { return TuDownload::DOWN_IsWaitingToStart(w.Id); })) {
        return;
    }
    QElapsedTimer slice;
    slice.start();
    while (aNext < aPending.size() && (slice.elapsed() < cStartSliceMs)) {
        const TWaitingStart& waiting = aPending.at(aNext++);
        // A stop of the download took it out of the waiting starts; one
        // erased meanwhile is gone or no longer listed.
        const bool stillWanted = TuDownload::DOWN_TakeWaitingStart(waiting.Id);
        const TDownloadPtr download = waiting.Download.lock();
        if (stillWanted && download && TuDownloadViews::Model()->RowOf(download.get()) >= 0) {
            TuDownload::DOWN_StartDownload(download);
        }
    }
    CallDownloadHook(DownloadHooks().RedrawTerminal);
    TuDownloadViews::DOWNW_RepaintDownProgressBars();
    if (aNext < aPending.size()) {
        QTimer::singleShot(
            0, TuDownloadViews::Model(),
            [pending = std::move(aPending), aNext, aDropped, done = std::move(aAllStarted)]() mutable {
                StartInSlices(std::move(pending), aNext, aDropped, std::move(done));
            });
    } else if (aAllStarted) {
        aAllStarted();
    }
}

} // namespace

void TuDownloadViews::DOWNW_DownloadSelectedItems(const QList<int>& aSelectedRows,
                                                  const std::function<void()>& aAllStarted) {
    if (aSelectedRows.isEmpty()) {
        return;
    }
    QList<TWaitingStart> pending;
    for (const TDownloadPtr& download : DownloadsOfRows(aSelectedRows)) {
        TuDownload::DOWN_AddWaitingStart(*download);
        pending.append({download, download->Id()});
    }
    StartInSlices(std::move(pending), 0, TuDownload::DOWN_WaitingStartsDropped(), aAllStarted);
}

bool TuDownloadViews::CanRunInQueue(const TDownloadClass& aDownload) {
    return !aDownload.fvDownloadRunning.load() && aDownload.fvStatus.load() != TDownloadStatus::dsFull;
}

void TuDownloadViews::DOWNW_PrepareForQueueDownload(bool FromCurrentPos, int aSelectedRow) {
    SetDownloadQueuePointer(nullptr);
    TDownloadListModel* model = Model();
    const int first = FromCurrentPos ? aSelectedRow : 0;
    const int last = FromCurrentPos ? aSelectedRow : model->rowCount() - 1;
    for (int row = std::max(first, 0); row <= last && row < model->rowCount(); ++row) {
        const TDownloadPtr download = model->Download(row);
        if (CanRunInQueue(*download)) {
            SetDownloadQueuePointer(download);
            download->p_StartDownload();
            model->RefreshIcon(row);
            CallDownloadHook(DownloadHooks().RedrawTerminal);
            break;
        }
    }
    DOWNW_RepaintDownProgressBars();
}

TDownloadPtr TuDownloadViews::AdvanceQueuePointer() {
    const TDownloadPtr old = DownloadQueuePointer();
    SetDownloadQueuePointer(nullptr);
    TDownloadListModel* model = Model();
    const int from = RowOf(old);
    if (from < 0) {
        return nullptr;
    }
    for (int row = from + 1; row < model->rowCount(); ++row) {
        const TDownloadPtr download = model->Download(row);
        if (CanRunInQueue(*download)) {
            SetDownloadQueuePointer(download);
            return download;
        }
    }
    return nullptr;
}
