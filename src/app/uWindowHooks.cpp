#include "uWindowHooks.h"

#include "fAddDownload.h"
#include "fAddUpload.h"
#include "fCreateFolderProps.h"
#include "fDownloadList.h"
#include "fFileManager.h"
#include "fMain.Hooks.h"
#include "fMain.h"
#include "fSaveURLs.h"
#include "fSelectAccount.h"
#include "fSelectAccountAndFolder.h"
#include "fSelectFolder.h"
#include "fServerFileProps.h"
#include "fUploadList.h"

namespace {

// The file manager's dialogs; its links go, with their account, to the add-download dialog.
void ConnectFileManager() {
    TFileManagerHooks& fm = FileManagerHooks();
    fm.ShowFileProps = [](const std::shared_ptr<TServerFile>& aFile, IfrmServerFilePropsActions* aActions) {
        ShowServerFileProps(aFile.get(), aActions);
    };
    fm.NewFolder = &EditNewFolderProps;
    fm.FolderProps = &EditFolderProps;
    // The chooser gives the path the user picked; the frame finds that
    // folder by its exact path.
    fm.SelectFolder = [](const TSelectFolderAsk& aAsk, QString& aPath, QString& aSlug) {
        aSlug.clear();
        return TfrmSelectFolder::SelectFolder(aAsk.Login, aAsk.StartPath, aAsk.Caption, aAsk.PanelText,
                                              aPath);
    };
    fm.AddDownloads = [](const QStringList& aLinks, const TUserParamsPtr& aAccount, bool aAutoAccept,
                         tWhenDownloadItemAddedAction aWhenAdded) {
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
    down.ShowAddDownload = [](bool aAutoAccept) {
        ShowAddDownloadDialog(aAutoAccept, tWhenDownloadItemAddedAction::wdaNone);
    };
    down.SaveURLsOfDownload = [] { TfrmSaveURLs::Show(TActionType::atDownload); };
    down.SelectDownloadAccount = [](const QString& aInitial) -> std::optional<QString> {
        QString chosen;
        if (!TfrmSelectAccount::SelectDownloadAccount(aInitial, chosen)) {
            return std::nullopt;
        }
        return chosen;
    };
    TUploadListFrameHooks& up = UploadListFrameHooks();
    up.ShowAddUpload = &ShowAddUploadDialog;
    up.SelectUploadParams = [](const TUploadParams& aInitial) -> std::optional<TUploadParams> {
        TUploadParams chosen;
        int visibility = static_cast<int>(aInitial.Visibility);
        if (!TfrmSelectAccountAndFolder::SelectUploadParams(aInitial.Account, visibility, aInitial.Folder,
                                                            aInitial.Adult, chosen.Account, visibility,
                                                            chosen.Folder, chosen.Adult)) {
            return std::nullopt;
        }
        chosen.Visibility = static_cast<VirtualItemVisibilityEnum>(visibility);
        return chosen;
    };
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
    MainFormHooks().SelectedRows = [downloadRows, uploadRows](int aPage) {
        if (aPage == TMainForm::pgDownload) {
            return downloadRows();
        }
        return aPage == TMainForm::pgUpload ? uploadRows() : QList<int>();
    };
}

} // namespace

void ConnectWindowHooks() {
    ConnectFileManager();
    ConnectTransferPages();
}
