#include "uWindowHooks.h"

#include "fAddDownload.h"
#include "fCreateFolderProps.h"
#include "fFileManager.h"
#include "fSelectFolder.h"
#include "fServerFileProps.h"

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
        return TfrmSelectFolder::SelectFolder(aAsk.Login, aAsk.StartPath, aAsk.Caption, aAsk.PanelText, aPath);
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

} // namespace

void ConnectWindowHooks() {
    ConnectFileManager();
}
