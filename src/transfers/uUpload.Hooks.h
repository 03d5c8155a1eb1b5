#pragma once

#include "uHook.h"

#include <QString>

#include <functional>
#include <memory>

class TUploadClass;
class T2018UploadBatch;
class TUploadThread;

// Calls of the upload engine into parts of the program that are built on
// top of it (the upload thread, the upload and batch views and queue, the
// main window, analytics).  Those parts set the hooks when they start; an
// unset hook does nothing.  All are called on the main thread unless noted.
struct TUploadHooks {
    // Starts the thread of a run and returns it; none (or no hook) ends the
    // run at once.
    THook<TUploadThread*(const std::shared_ptr<TUploadClass>&)> StartUploadThread;
    // Asks a running thread to stop (it then disconnects its transfer).
    THook<void(TUploadThread*)> StopUploadThread;
    // An upload analytics event; aValue < 0 means none.  Any thread.
    THook<void(const QString& aAction, qint64 aValue)> AnalyticsEvent;
    // The upload's row is written anew.
    THook<void(const std::shared_ptr<TUploadClass>&)> WriteUploadItem;
    // The upload's row is removed (the record has left the list already).
    THook<void(const std::shared_ptr<TUploadClass>&)> UploadErased;
    // The state cells of the upload view are painted anew.
    THook<void()> RepaintProgressBars;
    // The upload view is sorted again by its sort column.
    THook<void()> SortUploadView;
    // The transfer-log view forgets which log it shows, so the next redraw
    // writes it anew; then the redraw of the log and of the info view.
    THook<void()> ResetTerminalView;
    THook<void()> RedrawTerminal;
    THook<void()> WriteInfoView;
    // The queue's upload ended: the queue goes on after it.
    THook<void(const std::shared_ptr<TUploadClass>&)> QueueUploadEnded;
    // A batch joined the batch list: its row is added.
    THook<void(const std::shared_ptr<T2018UploadBatch>&)> BatchAdded;

    // ---- the upload thread and the batch commit ----
    // An analytics error text ("Upload failed-...").  Any thread.
    THook<void(const QString& aText)> AnalyticsError;
    // A block was put into the error-report buffer.  Any thread.
    THook<void()> ReportLogChanged;
    // The upload's file reached the service for good (its batch was
    // committed): the alert of a finished upload.
    THook<void(const std::shared_ptr<TUploadClass>&)> AlertUploadFinished;
    // The files of the account changed on the service (a batch was
    // committed): the file manager reloads it when shown.
    THook<void(const QString& aAccount)> AccountFilesChanged;
    // A batch is removed from the batch list with its row (the upload
    // timer erases committed and, in the simple mode, finished batches).
    THook<void(const std::shared_ptr<T2018UploadBatch>&)> EraseBatch;
    // The batch's row of the batch view is selected.
    THook<bool(const std::shared_ptr<T2018UploadBatch>&)> BatchSelected;
    // ---- the upload list, its queue and its views ----
    // A question to the user; true for Yes.  Unset: No, so nothing is
    // stopped or removed without an answer.
    THook<bool(const QString& aText)> AskYesNo;
    // A message box for the user.
    THook<void(const QString& aText)> ShowMessage;
    // The selection of the upload list changed: the archive tab is hidden,
    // the info view and the transfer-log view follow the selection.
    THook<void()> SelectionViewsChanged;
    // The save-links dialog for uploads.
    THook<void()> SaveURLsOfUploaded;
};

TUploadHooks& UploadHooks();

// Calls a hook when it is set.
template <class Hook, class... Args> void CallUploadHook(const Hook& hook, Args&&... args) {
    if (hook) {
        hook(std::forward<Args>(args)...);
    }
}
