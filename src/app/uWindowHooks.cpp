/*
 * Fills the hook tables of the file manager, the transfer pages, the main menu, the news, the
 * settings dialog and the save-links window with calls into the dialogs and frames. This way those
 * lower parts call the windows without naming them. ConnectWindowHooks runs the install steps in a
 * fixed order, and each step assigns members of the shared tables. Many of the calls look up the
 * main window or a list frame only when they run, and do nothing (or return an empty value) when
 * it is absent. Because of that they can be set before any window exists.
 */
#include "uWindowHooks.h"

#include "fAccounts.h"
#include "fAddDownload.h"
#include "fAddUpload.h"
#include "fCrashReportTests.h"
#include "fCreateFolderProps.h"
#include "fDownloadList.h"
#include "fFileManager.h"
#include "fMain.Hooks.h"
#include "fMain.Menus.h"
#include "fMain.h"
#include "fSaveURLs.h"
#include "fSelectAccount.h"
#include "fSelectFolder.h"
#include "fServerFileProps.h"
#include "fSettings.h"
#include "fSpeedTest.h"
#include "fUpdate.h"
#include "fUploadList.h"
#include "uAccounts.h"
#include "uCrashReport.Texts.h"
#include "uListViewHelper.h"
#include "uNews.Gui.h"
#include "uNews.h"
#include "uSettings.Language.h"
#include "uSettings.h"
#include "uStatusGauge.h"
#include <QLabel>
#include <QTimer>

namespace {

// The file manager's dialogs; its links go, with their account, to the add-download dialog.
void ConnectFileManager() {
    // A reference to the shared table, so each assignment below changes the hook that every caller
    // sees.
    TFileManagerHooks& fm = FileManagerHooks();
    // The dialog takes a raw pointer; the caller's shared_ptr keeps the file alive for the length
    // of the call.
    fm.ShowFileProps = [](const std::shared_ptr<TServerFile>& aFile, IfrmServerFilePropsActions* aActions) {
        ShowServerFileProps(aFile.get(), aActions);
    };
    fm.ExecDrag = &RunFileDrag;
    fm.NewFolder = &EditNewFolderProps;
    fm.FolderProps = &EditFolderProps;
    // The chooser gives the path the user picked; the frame finds that
    // folder by its exact path.
    fm.SelectFolder = [](const TSelectFolderAsk& aAsk, QString& aPath, QString& aSlug) {
        // The chooser fills only the path, so the slug is emptied rather than left at whatever the
        // caller passed in.
        aSlug.clear();
        // The chooser's own true or false is returned unchanged as the hook's answer.
        return TfrmSelectFolder::SelectFolder(aAsk.Login, aAsk.StartPath, aAsk.Caption, aAsk.PanelText,
                                              aPath);
    };
    fm.AddDownloads = [](const QStringList& aLinks, const TUserParamsPtr& aAccount, bool aAutoAccept,
                         tWhenDownloadItemAddedAction aWhenAdded) {
        // Each link is paired with the same account: three links and account A give three entries,
        // each carrying A. The list is local and lives until the dialog call returns.
        TAddDownloadLinks links;
        for (const QString& link : aLinks) {
            links.append({link, aAccount});
        }
        ShowAddDownloadDialog(aAutoAccept, aWhenAdded, &links);
    };
}

// The transfer pages open the dialogs of links, uploads and accounts; the
// windows that list their selection ask the pages for it.
void ConnectTransferPages() {
    TDownloadListFrameHooks& down = DownloadListFrameHooks();
    // A download added from the page's own command triggers no follow-up action, hence wdaNone.
    down.ShowAddDownload = [](bool aAutoAccept) {
        ShowAddDownloadDialog(aAutoAccept, tWhenDownloadItemAddedAction::wdaNone);
    };
    down.SaveURLsOfDownload = [] { TfrmSaveURLs::Show(TActionType::atDownload); };
    // Turns the dialog's bool and output string into one value: false becomes std::nullopt and
    // true becomes the chosen text.
    down.SelectDownloadAccount = [](const QString& aInitial) -> std::optional<QString> {
        QString chosen;
        if (!TfrmSelectAccount::SelectDownloadAccount(aInitial, chosen)) {
            return std::nullopt;
        }
        return chosen;
    };
    TUploadListFrameHooks& up = UploadListFrameHooks();
    up.ShowAddUpload = &ShowAddUploadDialog;
    up.SelectUploadParams = &SelectUploadParamsDialog;
    // Looks the frame up on every call, so it returns an empty list once the frame is gone. Copies
    // of it serve both the save-links window and the main window.
    const auto downloadRows = [] {
        const TDownListViewFrame* frame = DownloadListFrame();
        return frame ? frame->SelectedRows() : QList<int>();
    };
    const auto uploadRows = [] {
        const TUpListViewFrame* frame = UploadListFrame();
        return frame ? frame->SelectedRows() : QList<int>();
    };
    SaveURLsSources().SelectedDownloadRows = downloadRows;
    SaveURLsSources().SelectedUploadRows = uploadRows;
    // Maps the page to its rows: pgDownload gives the download rows, pgUpload the upload rows, and
    // any other page an empty list.
    MainFormHooks().SelectedRows = [downloadRows, uploadRows](int aPage) {
        if (aPage == TMainForm::pgDownload) {
            return downloadRows();
        }
        return aPage == TMainForm::pgUpload ? uploadRows() : QList<int>();
    };
}

// A call on the main window when it exists.
template <class Call> void OnMainForm(Call aCall) {
    // The window is looked up on each call, so a hook routed through here does nothing while the
    // main window does not exist.
    if (TMainForm* form = TMainForm::Instance()) {
        aCall(*form);
    }
}

// The main window's commands open the windows built beside it.
void ConnectMainMenu() {
    TMainMenuHooks& menu = MainMenuHooks();
    menu.ShowAccounts = [] { TfrmAccounts::Show(); };
    menu.ShowSettings = [](int aPage) { TfrmSettings::Show(aPage); };
    menu.SaveTerminal = [](int aPage) {
        OnMainForm([aPage](TMainForm& form) { form.p_SaveTerminal(aPage); });
    };
    // Through the window, which keeps the periodic check's clock.
    menu.CheckUpdate = [] { OnMainForm([](TMainForm& form) { form.p_CheckUpdateOnRequest(); }); };
    // The reminder animation is stopped and the tooltip reset only when the window exists.
    // ShowNewsReminder runs in either case.
    menu.ShowNews = [] {
        OnMainForm([](TMainForm& form) {
            form.TimerAnimateReminder->stop();
            form.ImageReminder->setToolTip(s_LangText(419));
        });
        ShowNewsReminder();
    };
    menu.ShowCrashReporterTestForm = [] { ShowEurekaLogTestsForm(TMainForm::Instance()); };
    // Each frame is handled on its own, so one frame missing does not stop the other from being
    // reset.
    menu.RestoreRelativeColWidths = [] {
        if (auto* frame = DownloadListFrame()) {
            frame->p_RestoreRelativeColWidths();
        }
        if (auto* frame = UploadListFrame()) {
            frame->p_RestoreRelativeColWidths();
        }
    };
    menu.SelectUploadRow = [](int aRow) {
        if (auto* frame = UploadListFrame()) {
            frame->UP_URLView->SelectSourceRow(aRow);
        }
    };
    menu.ForgetEndSessionRequest = [] {
        OnMainForm([](TMainForm& form) { form.ForgetEndSessionRequest(); });
    };
    // With no main window this returns an empty IQDVgaugeInterfacePtr instead of a gauge.
    FileManagerHooks().NewGauge = [] {
        TMainForm* form = TMainForm::Instance();
        return form ? form->GetQDVGauge() : IQDVgaugeInterfacePtr();
    };
    NewsHooks().UnreadNews = [] { OnMainForm([](TMainForm& form) { form.p_NewsArrived(); }); };
    TSettingsDialogHooks& settings = SettingsDialogHooks();
    settings.SaveErrorReports = [] { OnMainForm([](TMainForm& form) { form.p_SaveErrorReports(); }); };
    settings.LanguageChanged = &TranslateCrashReporter;
    settings.CreateFolderChooser = &NewServerFolderChooser;
}

// The speed-test dialog of the main menu.
void ConnectSpeedTest() {
    MainMenuHooks().ShowSpeedTest = [] { TfrmSpeedTest::Show(); };
}

} // namespace

// The update-check and news hooks are installed first, then the local groups. Each group assigns
// distinct table members.
void ConnectWindowHooks() {
    InstallUpdateCheckHooks();
    InstallNewsHooks();
    ConnectFileManager();
    ConnectTransferPages();
    ConnectMainMenu();
    ConnectSpeedTest();
}
