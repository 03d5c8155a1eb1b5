#pragma once

#include "uGlobals.h"
#include "uHook.h"

#include <QString>

#include <functional>
#include <memory>

class TDownloadClass;

// Calls of the download engine and list into parts of the program above
// them (analytics, alerts, the main window, the archive preview).  Those
// parts set the hooks when they start; an unset hook does nothing.  All
// are called on the main thread unless noted.
struct TDownloadHooks {
    // A download analytics event; aValue < 0 means none.
    THook<void(const QString& aAction, qint64 aValue)> AnalyticsEvent;
    // A download analytics error ("Download failed-..."); any thread.
    THook<void(const QString& aText)> AnalyticsError;
    // A download ended full: the credit refresh of every account starts over.
    THook<void()> StartCreditRefresh;
    // The desktop alert of a finished download.
    THook<void(const std::shared_ptr<TDownloadClass>&)> AlertDownloadFinished;
    // The desktop alert of an automatic download that was just added.
    THook<void(const std::shared_ptr<TDownloadClass>&)> AlertNewAutoDownload;
    // The lists are to be saved at the next maintenance tick.
    THook<void()> SetFlagSaveLists;
    // A run made more of its file durable: the lists are to be saved at the
    // next maintenance tick (any thread, often: it only marks them).
    THook<void()> DurableProgressChanged;
    // Error reports were added to the buffer (any thread, posted).
    THook<void()> ReportLogChanged;
    // The selection of the download list changed or its download started:
    // the transfer log, the info view and the archive preview follow it.
    THook<void()> SelectionViewsChanged;
    // The transfer-log view draws its lines anew.
    THook<void()> RedrawTerminal;
    // The archive preview forgets the archive it shows.
    THook<void()> ArchiveClearView;

    // ---- the download list and its views ----
    // A question to the user; true for Yes.  Unset: No, so nothing is
    // stopped or removed without an answer.
    THook<bool(const QString& aText)> AskYesNo;
    // A message box for the user.
    THook<void(const QString& aText)> ShowMessage;
    // The file-information worker stored what it learnt about a download
    // (its remembered size among it).
    THook<void(const std::shared_ptr<TDownloadClass>&)> FileInfoChanged;
    // The selected download's local file is a ".rar" archive: the archive
    // preview shows it when its page is open; true when it does.
    THook<bool(const std::shared_ptr<TDownloadClass>&, const QString& aPath)> ArchivePreviewShow;
    // The archive password action is disabled until the preview asks again.
    THook<void()> DisableArchivePasswordAction;
    // The main window's info view shows the selected transfer anew.
    THook<void()> WriteInfoView;
    // Rows were removed: the transfer-log view, the archive entries and
    // information and the info view are emptied.
    THook<void()> ClearSelectionViews;
    // The file-exists dialog: the user's answer for a download whose target
    // exists, feaCancel when the dialog is closed otherwise.  Unset, the
    // question gets that answer without a dialog.
    THook<TFileExistsAction(const std::shared_ptr<TDownloadClass>&)> ShowFileExistsDialog;
    // An automatic download ended full: its finishing action on the service
    // (called on the download's engine thread).
    THook<void(const std::shared_ptr<TDownloadClass>&)> AutoDownloadFinished;
    // Called on a download's engine thread before a run writes its first
    // byte: the list (which now holds the run's own file and the remote
    // length) is to be saved; returns the save's ticket of the list saver,
    // which the engine waits for (uDownload.ListSave.h).  Unset where no
    // list is kept.
    THook<quint64()> SaveListDurably;
};

TDownloadHooks& DownloadHooks();

// Calls a hook when it is set.
template <class Hook, class... Args> void CallDownloadHook(const Hook& hook, Args&&... args) {
    if (hook) {
        hook(std::forward<Args>(args)...);
    }
}
