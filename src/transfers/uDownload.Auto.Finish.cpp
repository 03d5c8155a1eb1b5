// What the manager does on the service once an automatic download has ended
// full, and the addresses it builds from the service's answers.
#include "uDownload.Auto.h"

#include "uAccounts.h"
#include "uDownload.Engine.Log.h"
#include "uDownload.LocalFile.h"
#include "uGlobalQDVLog.h"
#include "uSettings.Params.h"
#include "uShared.Links.h"
#include "uShared.System.h"

#include <QUrl>

namespace {

// These kinds are passed to p_AddToTerminal: lkStep before a move, lkDone after a delete or move
// succeeds, and lkFailed for every refusal or error.
enum TLogKind { lkStep = 31, lkDone = 41, lkFailed = 59 };

} // namespace

QString TDownloadAutoManager::ItemURL(const QString& aFileURL) {
    const QString given = aFileURL.trimmed();
    if (given.isEmpty()) {
        return {};
    }
    // Resolved, not glued on: an address that names another host stays that
    // host and is refused below.
    const QUrl home(GetSettings()->ProgramParams()->Homepage());
    const QUrl url = home.resolved(QUrl(given));
    const QString text = url.toString(QUrl::FullyEncoded);
    // An empty result makes MergeFiles mark the item as filtered rather than waiting.
    return url.isValid() && s_IsAllowedURL(text) ? text : QString();
}

QString TDownloadAutoManager::LinkFileSlug(const QString& aLink) {
    if (!s_IsAllowedURL(aLink)) {
        return {};
    }
    // Whatever s_GetURLFolderName returns is passed on, and an empty value makes
    // DownloadAutoFinished stop silently.
    const QString slug = s_GetURLFolderName(aLink);
    // A dot segment would name another path of the service's interface.
    if (slug == QLatin1String(".") || slug == QLatin1String("..")) {
        return {};
    }
    return slug;
}

bool TDownloadAutoManager::FetchedWholeInThisRun(const TDownloadClass& aDownload) {
    // Each atomic is loaded once, so the test below compares one consistent set of values.
    const qint64 length = aDownload.fvFileLength.load();
    const qint64 saved = aDownload.fvTotalSaved.load();
    // A file found complete at the start was not fetched by this run.
    return aDownload.fvStatus.load() == TDownloadStatus::dsFull && length > 0 && saved == length &&
           aDownload.fvResumeStart.load() < length && LocalFileSize(aDownload.fvSavePath.Get()) == length;
}

void TDownloadAutoManager::DownloadAutoFinished(const TDownloadPtr& aDownload) {
    if (!aDownload || aDownload->fvStatus.load() != TDownloadStatus::dsFull) {
        return;
    }
    TDownloadClass& download = *aDownload;
    const QString link = download.fvURL.Get();
    if (link.isEmpty()) {
        return;
    }
    TDownloadAutoSettings* settings = GetSettings()->DownloadAutoSettings();
    const QString account = download.fvAccount.Get();
    tWhenDownloadAutoFinishedAction action = tWhenDownloadAutoFinishedAction::dafaNone;
    // Only a download of the account named in the current settings gets the action. A download of
    // another account that was registered with an action gets a failure line and nothing else.
    if (TAccounts::CompareText(account, settings->DownloadAccount()) == 0) {
        action = settings->DownloadFinishedAction();
    } else if (download.fvDownloadAutoDafa.load() != tWhenDownloadAutoFinishedAction::dafaNone) {
        download.p_AddToTerminal(s_LangText(524), s_LangText(537), lkFailed, false);
    }
    if (action == tWhenDownloadAutoFinishedAction::dafaNone) {
        return;
    }
    // A file not fetched whole by this run stays on the service untouched.
    if (!FetchedWholeInThisRun(download)) {
        download.p_AddToTerminal(GetLanguageManager()->GetTranslatedText2(QStringLiteral("autokept")), {},
                                 lkFailed, false);
        return;
    }
    const QString destination = settings->DownloadFinishedDestFolder();
    // target is only shown in log lines. The folder search uses destination as it is, even when it
    // is empty.
    const QString target = destination.isEmpty() ? s_LangText(444) : destination;
    try {
        const QString slug = LinkFileSlug(link);
        // Without a slug or a known account the action is dropped and nothing is logged.
        if (slug.isEmpty() || !GetAccounts()->p_GetUserParams(account, 0)) {
            return;
        }
        const QString token = GetAccounts()->p_GetUser_Token_ID(account);
        // Any action other than dafaDelete is handled below as a move.
        if (action == tWhenDownloadAutoFinishedAction::dafaDelete) {
            TuServerFilesManager::DeleteFile(token, slug);
            download.p_AddToTerminal(s_LangText(538), s_LangText(55), lkDone, false);
            return;
        }
        download.p_AddToTerminal(s_LangText(508), target, lkStep, false);
        QString folderSlug;
        bool found = false;
        {
            TServerFoldersCache* cache = GetServerFoldersCache();
            TJXVReadGuard read(cache);
            const std::shared_ptr<TServerFolderList> roots = cache->GetAccountFolders(account);
            if (const auto folder =
                    TuServerFilesManager::FindFolderWithMyFolderPath(destination, roots.get())) {
                folderSlug = folder->slug();
                found = true;
            }
        }
        // The service is asked with no lock held.
        if (found) {
            TuServerFilesManager::MoveFileToFolder(slug, folderSlug, token);
            download.p_AddToTerminal(s_LangText(514), s_LangText(55), lkDone, false);
        }
    } catch (const std::exception& e) {
        const QString message = EngineMessage(e);
        // The failure line follows the action that was tried. For a move it names target, so an
        // empty destination shows as the default text.
        if (action == tWhenDownloadAutoFinishedAction::dafaDelete) {
            download.p_AddToTerminal(s_LangText(539), message, lkFailed, false);
        } else {
            download.p_AddToTerminal(FormatLogPattern(s_LangText(509), {target}), message, lkFailed, false);
        }
    }
}
