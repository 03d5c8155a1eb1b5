#include "uServerFiles.h"
#include "uAccounts.h"
#include "uGlobals.h"
#include "uSettings.Language.h"

TServerFoldersCache* GetServerFoldersCache() {
    return TServerFoldersCache::Instance();
}

TServerFoldersCache::~TServerFoldersCache() {
    ForgetIfInstance(this);
    // Nobody may still be inside.
    WriteLock();
    WriteUnlock();
    Clear();
}

int TServerFoldersCache::IndexOfLogin(const QString& aUserLogin) const {
    // Logins match as the accounts store matches them (ASCII letters folded),
    // so two accounts the store tells apart never share a tree.
    const TStringList& logins = Lines(0);
    for (int i = 0; i < logins.Count(); ++i) {
        if (TAccounts::CompareText(logins[i], aUserLogin) == 0) {
            return i;
        }
    }
    return -1;
}

std::shared_ptr<TServerFolderList> TServerFoldersCache::GetAccountFolders(const QString& aUserLogin) {
    if (aUserLogin.isEmpty()) {
        return nullptr;
    }
    TJXVReadGuard read(this);
    int index = IndexOfLogin(aUserLogin);
    if (index >= 0) {
        return FRoots[static_cast<size_t>(index)];
    }
    // The upgrade gives our read up while it waits, so another thread may have
    // loaded the same account meanwhile: look again.
    TJXVWriteGuard write(this);
    index = IndexOfLogin(aUserLogin);
    if (index >= 0) {
        return FRoots[static_cast<size_t>(index)];
    }
    bool complete = false;
    std::shared_ptr<TServerFolderList> roots = TuServerFilesManager::ReArrangeRoots(
        ServerRootRearrangementEnum::srrFavorites,
        TuServerFilesManager::GetAllFoldersForUser(aUserLogin, complete));
    // A tree read only in part would hide folders until the next Clear.
    if (complete) {
        Lines(0).AddObject(aUserLogin, roots.get());
        FRoots.push_back(roots);
    }
    return roots;
}

QString TServerFoldersCache::GetFolderSlugByPath(const QString& aUserLogin, const QString& aFolderPath) {
    if (aFolderPath.isEmpty()) {
        return QString();
    }
    TJXVReadGuard read(this);
    const std::shared_ptr<TServerFolderList> roots = GetAccountFolders(aUserLogin);
    // Only an empty login has no list at all.  A tree that could not be read
    // is an empty list, which holds no folder: the expected error below.
    if (!roots) {
        throw Exception(GetLanguageManager()->GetTranslatedText(511));
    }
    const std::shared_ptr<TServerFolder> folder =
        TuServerFilesManager::FindFolderWithMyFolderPath(aFolderPath, roots.get());
    if (!folder) {
        throw EQDVExpectedError(GetLanguageManager()->GetTranslatedText(510));
    }
    return folder->slug();
}

void TServerFoldersCache::Clear() {
    TJXVWriteGuard write(this);
    Lines(0).Clear();
    FRoots.clear();
}
