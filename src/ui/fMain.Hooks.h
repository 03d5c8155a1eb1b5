#pragma once

#include "uHook.h"

#include <QList>
#include <QString>

#include <exception>
#include <functional>

class QTreeWidget;

// The running transfers of one kind: count, summed file sizes and speeds.
struct TTransferTotals {
    int Count = 0;
    qint64 Size = 0;
    qint64 Speed = 0;
};

// Calls of the main window into parts of the program built on top of it or
// beside it (the update check, closing, the upload lists, the welcome
// dialog, the news, the command-line intake).  Those parts set the hooks
// when they start; an unset hook does nothing (or answers as noted).  All
// are called on the main thread.

enum class TUpdateCheckMode { ucmStartup, ucmPeriodic, ucmOnRequest };
enum class TUpdateCheckResult {
    // The version information was read; nothing was started.
    ucrNothing,
    // An installer has been started: the program is to end for it.
    ucrInstallerStarted,
    // The version information could not be read.
    ucrUnreadable,
};

struct TMainFormHooks {
    // An update check runs now.  Unset: none.
    THook<bool()> UpdateCheckRunning;
    // Runs the update check.  Unset: no check runs (ucrNothing).
    THook<TUpdateCheckResult(TUpdateCheckMode)> RunUpdateCheck;
    // The window closes because an installer was started.
    THook<void()> CloseForUpdate;
    // The upload and batch lists: loaded at creation, saved with the
    // download list.
    THook<void()> LoadUploadLists;
    THook<void()> SaveUploadLists;
    // Command-line files become uploads (the first-run steps).
    THook<void()> AddFilesFromParameters;
    // The welcome dialog of the first start.
    THook<void()> ShowWelcome;
    // The news: started when the window is first shown; whether news exist.
    THook<void()> StartNews;
    THook<bool()> NewsExists;
    // The uploads that run (the after-finish check and the status bar).
    THook<int()> RunningUploads;
    THook<TTransferTotals()> RunningUploadTotals;
    // The shown list selects its first row when none is selected.
    THook<void(int aPage)> SelectFirstRow;
    // The info view's values of the selected upload (its rows are made).
    THook<void(QTreeWidget* aInfoView)> WriteUploadInfo;
    // The status texts of the uploads and file-manager pages: selection,
    // item and (file manager) credit.
    THook<void(int aPage, QString& aSelection, QString& aItem, QString& aCredit)> PageStatusTexts;
    // No upload batch is being committed or (with "autocommit" on) about to be.
    THook<bool()> UploadBatchesIdle;
    // The shutdown countdown dialog; true when the action is still wanted,
    // false when the user cancelled it (the action is then cleared).
    THook<bool()> ShowShutdownCountdown;
    // Idle work of the automatic-download manager; whether it is on.
    THook<void()> IdleDownloadAuto;
    THook<bool()> DownloadAutoOn;
    // The transfer frames and the file manager write their layouts.
    THook<void()> SaveFrameLayouts;
    // The upload frame takes the batch settings.
    THook<void()> ApplyBatchSettings;
    // The state cells of the upload lists are painted anew.
    THook<void()> RepaintUploadProgressBars;
    // Every second: upload batches processed, the upload and batch lists'
    // progress written (and sorted when their sort column asks for it).
    THook<void()> UploadTimerWork;
    // ---- messages from workers and closing ----
    // The selected rows of a page's transfer list (the terminal CSV of the
    // selection).  Unset: none.
    THook<QList<int>(int aPage)> SelectedRows;
    // Closing removes the archive preview's temporary folder ("rarfilesdelete").
    THook<void()> RemoveArchiveTempFolder;
};

TMainFormHooks& MainFormHooks();

// Calls a hook when it is set.
template <class Hook, class... Args> void CallMainFormHook(const Hook& hook, Args&&... args) {
    if (hook) {
        hook(std::forward<Args>(args)...);
    }
}
