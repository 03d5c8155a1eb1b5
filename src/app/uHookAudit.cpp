/*
 * Checks that each hook listed from the program's hook tables holds a callable and was wired no
 * more than once, and returns one text for each that is not. HookWiringFaults reads each table
 * through its accessor and builds a std::array of THookState entries with the KAVRIN_HOOK macro,
 * one per listed member. It passes that array to CollectFaults together with the table's type and
 * a printed table name. CollectFaults first checks at compile time that the list is as long as the
 * table, then appends a fault text per bad entry. The faults of all tables pile up in one list,
 * table by table in call order.
 */
#include "uHookAudit.h"

#include "fDownloadList.h"
#include "fFileManager.h"
#include "fMain.Hooks.h"
#include "fMain.Menus.h"
#include "fSettings.h"
#include "fUploadList.h"
#include "uCrashReport.h"
#include "uDownload.Hooks.h"
#include "uNews.h"
#include "uUpload.Hooks.h"

#include <array>

namespace {

// The audit facts of one hook: Name is the member's name as text, Set is whether the hook holds a
// callable, and Wirings is the count its Wirings() reports.
struct THookState {
    const char* Name;
    bool Set;
    int Wirings;
};

// A template, so each member passes with its own hook type whatever its signature; it needs only a
// bool conversion and Wirings(). The name comes from the macro as a string literal, so the pointer
// stays valid for as long as the array is used.
template <class Hook> THookState StateOf(const char* aName, const Hook& aHook) {
    return {aName, static_cast<bool>(aHook), aHook.Wirings()};
}

// Stringizes the member token, so the reported name always matches the member that was read:
// KAVRIN_HOOK(d, AnalyticsEvent) becomes StateOf("AnalyticsEvent", (d).AnalyticsEvent). The
// parentheses keep an expression given as the table grouped.
#define KAVRIN_HOOK(table, member) StateOf(#member, (table).member)

// Every member of a table is a hook, so a member added to a table without
// being listed here fails the build.
template <class Table, std::size_t N>
void CollectFaults(QStringList& aFaults, const char* aTable, const std::array<THookState, N>& aHooks) {
    // The check is by byte size. It holds only if every hook type has the size of THook<void()>
    // and the table has nothing else in it. TNewsHooks, with one entry listed, must be exactly one
    // THook<void()> in size; a second member doubles its size and the build stops. It checks the
    // count only, so a member listed twice in place of another still passes.
    static_assert(sizeof(Table) == N * sizeof(THook<void()>),
                  "every hook of the table is listed, as a THook");
    // Faults come out in the order of the array, so the result follows the listing order within
    // each table.
    for (const THookState& hook : aHooks) {
        // For example "TDownloadHooks" and "AnalyticsEvent" give "TDownloadHooks.AnalyticsEvent".
        const QString name = QLatin1String(aTable) + QLatin1Char('.') + QLatin1String(hook.Name);
        // Tested first, so an unset hook is reported only as unset and never also with a count.
        if (!hook.Set) {
            aFaults.append(name + QStringLiteral(" unset"));
        } else if (hook.Wirings > 1) {
            // A hook wired twice gives, for example, "TUploadHooks.AskYesNo set 2 times". A set
            // hook with a count of 0 or 1 adds nothing.
            aFaults.append(name + QStringLiteral(" set %1 times").arg(hook.Wirings));
        }
    }
}

} // namespace

// Each table is read through a const reference, so the audit changes no hook. An empty result
// means every listed hook is set and was wired at most once. The table name passed as text is
// written by hand and is not derived from the type, so renaming a type leaves the old text in the
// faults.
QStringList HookWiringFaults() {
    // Despite its name, this list collects both kinds of fault: hooks that are unset and hooks set
    // more than once.
    QStringList unset;
    const TDownloadHooks& d = DownloadHooks();
    CollectFaults<TDownloadHooks>(unset, "TDownloadHooks",
                                  std::array{KAVRIN_HOOK(d, AnalyticsEvent),
                                             KAVRIN_HOOK(d, AnalyticsError),
                                             KAVRIN_HOOK(d, StartCreditRefresh),
                                             KAVRIN_HOOK(d, AlertDownloadFinished),
                                             KAVRIN_HOOK(d, AlertNewAutoDownload),
                                             KAVRIN_HOOK(d, SetFlagSaveLists),
                                             KAVRIN_HOOK(d, DurableProgressChanged),
                                             KAVRIN_HOOK(d, ReportLogChanged),
                                             KAVRIN_HOOK(d, SelectionViewsChanged),
                                             KAVRIN_HOOK(d, RedrawTerminal),
                                             KAVRIN_HOOK(d, ArchiveClearView),
                                             KAVRIN_HOOK(d, AskYesNo),
                                             KAVRIN_HOOK(d, ShowMessage),
                                             KAVRIN_HOOK(d, FileInfoChanged),
                                             KAVRIN_HOOK(d, ArchivePreviewShow),
                                             KAVRIN_HOOK(d, DisableArchivePasswordAction),
                                             KAVRIN_HOOK(d, WriteInfoView),
                                             KAVRIN_HOOK(d, ClearSelectionViews),
                                             KAVRIN_HOOK(d, ShowFileExistsDialog),
                                             KAVRIN_HOOK(d, AutoDownloadFinished),
                                             KAVRIN_HOOK(d, SaveListDurably)});
    const TUploadHooks& u = UploadHooks();
    CollectFaults<TUploadHooks>(unset, "TUploadHooks",
                                std::array{KAVRIN_HOOK(u, StartUploadThread),
                                           KAVRIN_HOOK(u, StopUploadThread),
                                           KAVRIN_HOOK(u, AnalyticsEvent),
                                           KAVRIN_HOOK(u, WriteUploadItem),
                                           KAVRIN_HOOK(u, UploadErased),
                                           KAVRIN_HOOK(u, RepaintProgressBars),
                                           KAVRIN_HOOK(u, SortUploadView),
                                           KAVRIN_HOOK(u, ResetTerminalView),
                                           KAVRIN_HOOK(u, RedrawTerminal),
                                           KAVRIN_HOOK(u, WriteInfoView),
                                           KAVRIN_HOOK(u, QueueUploadEnded),
                                           KAVRIN_HOOK(u, BatchAdded),
                                           KAVRIN_HOOK(u, AnalyticsError),
                                           KAVRIN_HOOK(u, ReportLogChanged),
                                           KAVRIN_HOOK(u, AlertUploadFinished),
                                           KAVRIN_HOOK(u, AccountFilesChanged),
                                           KAVRIN_HOOK(u, EraseBatch),
                                           KAVRIN_HOOK(u, BatchSelected),
                                           KAVRIN_HOOK(u, AskYesNo),
                                           KAVRIN_HOOK(u, ShowMessage),
                                           KAVRIN_HOOK(u, SelectionViewsChanged),
                                           KAVRIN_HOOK(u, SaveURLsOfUploaded)});
    const TNewsHooks& n = NewsHooks();
    CollectFaults<TNewsHooks>(unset, "TNewsHooks", std::array{KAVRIN_HOOK(n, UnreadNews)});
    const TCrashReportHooks& c = CrashReportHooks();
    CollectFaults<TCrashReportHooks>(
        unset, "TCrashReportHooks",
        std::array{KAVRIN_HOOK(c, ShowReport), KAVRIN_HOOK(c, ShowExpectedError)});
    // The largest table here; its 24 entries must match sizeof(TMainFormHooks), or the
    // static_assert in CollectFaults stops the build.
    const TMainFormHooks& m = MainFormHooks();
    CollectFaults<TMainFormHooks>(unset, "TMainFormHooks",
                                  std::array{KAVRIN_HOOK(m, UpdateCheckRunning),
                                             KAVRIN_HOOK(m, RunUpdateCheck),
                                             KAVRIN_HOOK(m, CloseForUpdate),
                                             KAVRIN_HOOK(m, LoadUploadLists),
                                             KAVRIN_HOOK(m, SaveUploadLists),
                                             KAVRIN_HOOK(m, AddFilesFromParameters),
                                             KAVRIN_HOOK(m, ShowWelcome),
                                             KAVRIN_HOOK(m, StartNews),
                                             KAVRIN_HOOK(m, NewsExists),
                                             KAVRIN_HOOK(m, RunningUploads),
                                             KAVRIN_HOOK(m, RunningUploadTotals),
                                             KAVRIN_HOOK(m, SelectFirstRow),
                                             KAVRIN_HOOK(m, WriteUploadInfo),
                                             KAVRIN_HOOK(m, PageStatusTexts),
                                             KAVRIN_HOOK(m, UploadBatchesIdle),
                                             KAVRIN_HOOK(m, ShowShutdownCountdown),
                                             KAVRIN_HOOK(m, IdleDownloadAuto),
                                             KAVRIN_HOOK(m, DownloadAutoOn),
                                             KAVRIN_HOOK(m, SaveFrameLayouts),
                                             KAVRIN_HOOK(m, ApplyBatchSettings),
                                             KAVRIN_HOOK(m, RepaintUploadProgressBars),
                                             KAVRIN_HOOK(m, UploadTimerWork),
                                             KAVRIN_HOOK(m, SelectedRows),
                                             KAVRIN_HOOK(m, RemoveArchiveTempFolder)});
    const TMainMenuHooks& mm = MainMenuHooks();
    CollectFaults<TMainMenuHooks>(
        unset, "TMainMenuHooks",
        std::array{KAVRIN_HOOK(mm, ShowAccounts), KAVRIN_HOOK(mm, ShowSettings),
                   KAVRIN_HOOK(mm, ShowSpeedTest), KAVRIN_HOOK(mm, SaveTerminal),
                   KAVRIN_HOOK(mm, CheckUpdate), KAVRIN_HOOK(mm, ShowNews),
                   KAVRIN_HOOK(mm, ShowCrashReporterTestForm), KAVRIN_HOOK(mm, SetArchivePassword),
                   KAVRIN_HOOK(mm, ExtractAll), KAVRIN_HOOK(mm, RestoreRelativeColWidths),
                   KAVRIN_HOOK(mm, SelectUploadRow), KAVRIN_HOOK(mm, ForgetEndSessionRequest)});
    const TSettingsDialogHooks& s = SettingsDialogHooks();
    CollectFaults<TSettingsDialogHooks>(unset, "TSettingsDialogHooks",
                                        std::array{KAVRIN_HOOK(s, SaveErrorReports),
                                                   KAVRIN_HOOK(s, LanguageChanged),
                                                   KAVRIN_HOOK(s, CreateFolderChooser)});
    const TFileManagerHooks& f = FileManagerHooks();
    CollectFaults<TFileManagerHooks>(unset, "TFileManagerHooks",
                                     std::array{KAVRIN_HOOK(f, NewGauge), KAVRIN_HOOK(f, ShowFileProps),
                                                KAVRIN_HOOK(f, NewFolder), KAVRIN_HOOK(f, FolderProps),
                                                KAVRIN_HOOK(f, SelectFolder), KAVRIN_HOOK(f, AddDownloads),
                                                KAVRIN_HOOK(f, ExecDrag)});
    const TDownloadListFrameHooks& dl = DownloadListFrameHooks();
    CollectFaults<TDownloadListFrameHooks>(unset, "TDownloadListFrameHooks",
                                           std::array{KAVRIN_HOOK(dl, ShowAddDownload),
                                                      KAVRIN_HOOK(dl, SaveURLsOfDownload),
                                                      KAVRIN_HOOK(dl, SelectDownloadAccount)});
    const TUploadListFrameHooks& ul = UploadListFrameHooks();
    CollectFaults<TUploadListFrameHooks>(
        unset, "TUploadListFrameHooks",
        std::array{KAVRIN_HOOK(ul, ShowAddUpload), KAVRIN_HOOK(ul, SelectUploadParams)});
    return unset;
}
