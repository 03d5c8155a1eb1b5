// The check of the favourites folder, on its own worker.
#include "uDownload.Auto.Check.h"

#include "uAccounts.h"
#include "uDownload.Engine.Log.h"

TDownloadAutoManager::TCheckThread::TCheckThread(QString aAccount)
    : TThreadEx(QStringLiteral("TDownloadAutoManager.TCheckThread")) {
    FResult.Account = std::move(aAccount);
}

std::shared_ptr<TServerFolder>
TDownloadAutoManager::TCheckThread::PrivateFavoritesFolder(const QString& aAccount) {
    // The favourites folder is looked up in the shared cache under its read guard, which is
    // released when this function returns.
    TServerFoldersCache* cache = GetServerFoldersCache();
    TJXVReadGuard read(cache);
    const std::shared_ptr<TServerFolderList> roots = cache->GetAccountFolders(aAccount);
    if (!roots) {
        return nullptr;
    }
    for (const auto& root : *roots) {
        if (root->_type() == FolderTypeEnum::favorites) {
            // The new folder carries only the slug, the name and the type, and no files, so the
            // listing that follows starts from empty.
            auto view = std::make_shared<TAPIPrivateViewFolder>();
            view->slug = root->slug();
            view->name = root->name();
            view->_type = FolderTypeEnum::favorites;
            auto folder = std::make_shared<TServerFolder>();
            folder->ReplaceAPIObject(std::move(view));
            return folder;
        }
    }
    return nullptr;
}

void TDownloadAutoManager::TCheckThread::Execute() {
    const QString account = FResult.Account;
    // Every early return leaves Complete false, so the manager counts this as a check that did not
    // read the folder whole.
    if (Terminated() || account.isEmpty()) {
        return;
    }
    try {
        // An account without a user token is not asked about its favourites at all.
        if (GetAccounts()->p_GetUser_Token_ID(account).isEmpty()) {
            return;
        }
        const std::shared_ptr<TServerFolder> favorites = PrivateFavoritesFolder(account);
        if (Terminated() || !favorites) {
            return;
        }
        // The files are copied even when the listing stopped early, but CheckEnded skips
        // MergeFiles whenever Complete is false.
        const bool complete = TuServerFilesManager::FillFilesInFolder(account, favorites, nullptr);
        FResult.Files.reserve(static_cast<size_t>(favorites->Files().Count()));
        for (const auto& file : favorites->Files()) {
            FResult.Files.push_back({file->slug(), file->url(), file->content_type()});
        }
        // A stop that arrives during the listing still makes the result incomplete.
        FResult.Complete = complete && !Terminated();
    } catch (const std::exception& e) {
        // The check ends as one that read nothing; the next comes after a pause.
        FResult.Complete = false;
        EngineDebug(QStringLiteral("Automatic download check exception: %s"), {EngineMessage(e)});
    }
}
