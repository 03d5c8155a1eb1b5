#pragma once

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
    std::function<void(const QString& aAction, qint64 aValue)> AnalyticsEvent;
    // A download analytics error ("Download failed-..."); any thread.
    std::function<void(const QString& aText)> AnalyticsError;
    // A download ended full: the credit refresh of every account starts over.
    std::function<void()> StartCreditRefresh;
    // The desktop alert of a finished download.
    std::function<void(const std::shared_ptr<TDownloadClass>&)> AlertDownloadFinished;
    // The lists are to be saved at the next maintenance tick.
    std::function<void()> SetFlagSaveLists;
    // Error reports were added to the buffer (any thread, posted).
    std::function<void()> ReportLogChanged;
    // The selection of the download list changed or its download started:
    // the transfer log, the info view and the archive preview follow it.
    std::function<void()> SelectionViewsChanged;
    // The transfer-log view draws its lines anew.
    std::function<void()> RedrawTerminal;
    // The archive preview forgets the archive it shows.
    std::function<void()> ArchiveClearView;
    // An automatic download ended full: its finishing action on the service
    // (called on the download's engine thread).
    std::function<void(const std::shared_ptr<TDownloadClass>&)> AutoDownloadFinished;
};

TDownloadHooks& DownloadHooks();

// Calls a hook when it is set.
template <class Hook, class... Args> void CallDownloadHook(const Hook& hook, Args&&... args) {
    if (hook) {
        hook(std::forward<Args>(args)...);
    }
}
