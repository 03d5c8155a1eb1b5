#pragma once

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
    std::function<TUploadThread*(const std::shared_ptr<TUploadClass>&)> StartUploadThread;
    // Asks a running thread to stop (it then disconnects its transfer).
    std::function<void(TUploadThread*)> StopUploadThread;
    // An upload analytics event; aValue < 0 means none.  Any thread.
    std::function<void(const QString& aAction, qint64 aValue)> AnalyticsEvent;
    // The lists are to be saved at the next maintenance tick.
    std::function<void()> SetFlagSaveLists;
    // The upload's row is written anew.
    std::function<void(const std::shared_ptr<TUploadClass>&)> WriteUploadItem;
    // The upload's row is removed (the record has left the list already).
    std::function<void(const std::shared_ptr<TUploadClass>&)> UploadErased;
    // The state cells of the upload view are painted anew.
    std::function<void()> RepaintProgressBars;
    // The upload view is sorted again by its sort column.
    std::function<void()> SortUploadView;
    // The transfer-log view forgets which log it shows, so the next redraw
    // writes it anew; then the redraw of the log and of the info view.
    std::function<void()> ResetTerminalView;
    std::function<void()> RedrawTerminal;
    std::function<void()> WriteInfoView;
    // The queue's upload ended: the queue goes on after it.
    std::function<void(const std::shared_ptr<TUploadClass>&)> QueueUploadEnded;
    // A batch joined the batch list: its row is added.
    std::function<void(const std::shared_ptr<T2018UploadBatch>&)> BatchAdded;

    // ---- the upload thread and the batch commit ----
    // An analytics error text ("Upload failed-...").  Any thread.
    std::function<void(const QString& aText)> AnalyticsError;
    // A block was put into the error-report buffer.  Any thread.
    std::function<void()> ReportLogChanged;
    // The upload's file reached the service for good (its batch was
    // committed): the alert of a finished upload.
    std::function<void(const std::shared_ptr<TUploadClass>&)> AlertUploadFinished;
    // The files of the account changed on the service (a batch was
    // committed): the file manager reloads it when shown.
    std::function<void(const QString& aAccount)> AccountFilesChanged;
    // A batch is removed from the batch list with its row (the upload
    // timer erases committed and, in the simple mode, finished batches).
    std::function<void(const std::shared_ptr<T2018UploadBatch>&)> EraseBatch;
    // The batch's row of the batch view is selected.
    std::function<bool(const std::shared_ptr<T2018UploadBatch>&)> BatchSelected;
    // ---- the upload list, its queue and its views ----
    // A question to the user; true for Yes.  Unset: No, so nothing is
    // stopped or removed without an answer.
    std::function<bool(const QString& aText)> AskYesNo;
    // A message box for the user.
    std::function<void(const QString& aText)> ShowMessage;
    // The selection of the upload list changed: the archive tab is hidden,
    // the info view and the transfer-log view follow the selection.
    std::function<void()> SelectionViewsChanged;
    // The save-links dialog for uploads.
    std::function<void()> SaveURLsOfUploaded;
};

TUploadHooks& UploadHooks();

// Calls a hook when it is set.
template <class Hook, class... Args> void CallUploadHook(const Hook& hook, Args&&... args) {
    if (hook) {
        hook(std::forward<Args>(args)...);
    }
}
