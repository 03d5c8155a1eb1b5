#pragma once

#include "uDownload.Auto.h"
#include "uThreadEx.h"

// One check of the favourites folder.  It lists a private copy of the
// folder, so the cached tree is never emptied under its readers and no lock
// is held while the service answers.  It touches nothing of the manager: the
// manager reads its result on the main thread when it has ended.
class TDownloadAutoManager::TCheckThread : public TThreadEx {
public:
    explicit TCheckThread(QString aAccount);

    const TCheckResult& Result() const { return FResult; }

protected:
    void Execute() override;

private:
    // A folder of our own standing for the account's favourites folder;
    // none when the account has none.
    static std::shared_ptr<TServerFolder> PrivateFavoritesFolder(const QString& aAccount);

    TCheckResult FResult;
};
