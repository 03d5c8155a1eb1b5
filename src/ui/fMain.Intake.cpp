// Command-line and dropped-file intake of the main window.

#include "fMain.Intake.h"

#include "InstanceManager.h"
#include "fMain.Menus.h"
#include "fMain.h"
#include "uAccounts.h"
#include "uCommandLine.h"
#include "uDownload.LinkFile.h"
#include "uDownload.Queue.h"
#include "uDownload.Views.h"
#include "uGlobalQDVLog.h"
#include "uGlobals.h"
#include "uSettings.Language.h"
#include "uSettings.h"
#include "uShared.MessageString.h"
#include "uShared.Messages.h"
#include "uShared.System.h"
#include "uUpload.Batch.h"
#include "uUpload.Hooks.h"
#include "uUpload.Views.h"

#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLocale>
#include <QMimeData>
#include <QTabWidget>
#include <QUrl>

#include <utility>

namespace {

constexpr double cBytesPerGB = 1e9;

bool IsLinkListFile(const QString& aName) {
    return QFileInfo(aName).fileName().toLower().endsWith(QLatin1String(".qdv"));
}

// The first ".qdv" file of a command line; only that one is imported.
QString FirstLinkList(const QStringList& aPaths) {
    for (const QString& argument : aPaths) {
        if (IsLinkListFile(argument) && QFileInfo(argument).isFile()) {
            return argument;
        }
    }
    return {};
}

// The first account is known and the service told it has no credit.
bool FirstAccountWithoutCredit() {
    const TUserParamsPtr account = GetAccounts()->p_GetUserParams(GetAccounts()->p_GetFirstUsername(), 0);
    return account && account->CreditState() == TCreditState::None;
}

// Delphi's comma text: items with blanks, commas or quotes are quoted, a
// quote inside doubled.
QString CommaText(const QStringList& aItems) {
    QStringList parts;
    for (const QString& item : aItems) {
        const bool quote = item.isEmpty() || item.contains(QLatin1Char(' ')) ||
                           item.contains(QLatin1Char(',')) || item.contains(QLatin1Char('"'));
        if (quote) {
            QString inner = item;
            inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            parts.append(QLatin1Char('"') + inner + QLatin1Char('"'));
        } else {
            parts.append(item);
        }
    }
    return parts.join(QLatin1Char(','));
}

void LogLinkListNotImported(const std::exception& aError) {
    GetGlobalLogger()->qdvSendDebugError(QStringLiteral("Link list not imported: ") +
                                         QString::fromUtf8(aError.what()));
}

} // namespace

QString s_FormatGB(double aValue) {
    return QLocale::system().toString(aValue, 'f', 2);
}

TInterComm::TInterComm(TMainForm* frmMain) : QObject(frmMain), MyMainForm(frmMain) {
    setObjectName(QStringLiteral("InterComm"));
    // Until then the own command line's files are on their way in.
    connect(frmMain, &TMainForm::FirstRunDone, this, [this] {
        FFirstRunDone = true;
        TakePendingHandOvers();
    });
    connect(GetAccounts()->Notifier(), &TAccountsNotifier::UserTokenIdsDone, this,
            &TInterComm::AddLinksAwaitingSessions);
}

void TInterComm::p_ParametersToPreExternalFiles() {
    p_ParametersToPreExternalFiles(CommandLine::PathArguments());
}

void TInterComm::p_ParametersToPreExternalFiles(const QStringList& aPaths) {
    preExternalFiles.clear();
    for (const QString& argument : aPaths) {
        if (!IsLinkListFile(argument)) {
            preExternalFiles.append(argument);
        }
    }
}

void TInterComm::p_preExternalToExternal() {
    ExternalFiles.clear();
    for (const QString& name : std::as_const(preExternalFiles)) {
        const QFileInfo info(name);
        if (info.isFile()) {
            ExternalFiles.append(name);
        } else if (info.isDir()) {
            s_FindFiles(name, QStringLiteral("*.*"), true, &ExternalFiles);
        }
    }
}

TUploadPtr TInterComm::NewExternalUpload(const QString& aPath, qint64 aSize) {
    auto upload = std::make_shared<TUploadClass>();
    upload->fvStatus.store(TUploadStatus::usNew);
    const QDateTime now = QDateTime::currentDateTime();
    upload->upFileInfo.ufiDateAdded.Set(now.date());
    upload->upFileInfo.ufiTimeAdded.Set(now.time());
    upload->upFileInfo.ufiFilePath.Set(aPath);
    upload->upFileInfo.ufiServerURL.Set(QString());
    upload->upFileInfo.ufiFileSize.store(aSize);
    TUploadOptionsRecord options;
    options.uoptTargetAccount = GetAccounts()->p_GetFirstUsername();
    options.uoptTargetFolder.clear();
    options.SetPrivacy(GetSettings()->UploadDefaultVisibility());
    upload->SetUpOptions(options);
    return upload;
}

int TInterComm::p_ProcessExternalFilesToList() {
    FirstExternalQ.reset();
    QStringList refused;
    int added = 0;
    const qint64 limitMB = GetSettings()->UploadLimitMB();
    for (const QString& name : std::as_const(ExternalFiles)) {
        if (!QFileInfo(name).isFile()) {
            continue;
        }
        const qint64 size = s_GetFileSize(name);
        if (size > limitMB * 1000000) {
            refused.append(QFileInfo(name).fileName() + QStringLiteral(" (") +
                           s_FormatGB(static_cast<double>(size) / cBytesPerGB) + QStringLiteral(" GB)"));
            continue;
        }
        const TUploadPtr upload = NewExternalUpload(name, size);
        // A path the list cannot hold is refused there with a message.
        if (!TuUploadViews::UPW_AddItemToUploadView(upload)) {
            continue;
        }
        ++added;
        if (!FirstExternalQ) {
            FirstExternalQ = upload;
        }
    }
    if (added > 0) {
        TuUploadViews::UPW_UpdateListGroups();
        CallUploadHook(UploadHooks().AnalyticsEvent, QStringLiteral("Add new upload external"), added);
    }
    if (!refused.isEmpty()) {
        s_ShowMessageWithCaption(s_LangText(408) + s_BoxText(QStringLiteral(" %s GB:  %s"),
                                                             {s_FormatGB(static_cast<double>(limitMB) / 1000),
                                                              CommaText(refused)}),
                                 TMainForm::ApplicationTitle());
    }
    return added;
}

void TInterComm::SaveUploadLists() {
    TuUploadViews::UPW_SaveLists();
}

void TInterComm::p_AddFilesFromParameters() {
    if (p_ProcessExternalFilesToList() > 0) {
        TListViewSort sort = GetSettings()->UpViewSort();
        sort.Column = -1;
        GetSettings()->SetUpViewSort(sort);
        TuUploadViews::UPW_UpViewSort();
        SaveUploadLists();
    }
    p_ExternalFilesRunQueue();
}

void TInterComm::p_ExternalFilesRunQueue() {
    if (ExternalFiles.isEmpty() || !FirstExternalQ) {
        return;
    }
    SetUploadQueuePointer(FirstExternalQ);
    MyMainForm->MainPageControl->setCurrentIndex(TMainForm::pgUpload);
    const int row = TuUploadViews::Model()->RowOf(FirstExternalQ.get());
    if (row >= 0) {
        CallMainMenuHook(MainMenuHooks().SelectUploadRow, row);
    }
    TuUpload::UP_StartUpload(FirstExternalQ);
    MyMainForm->p_DrawTerminal();
}

void TInterComm::p_LoadLinksFromQdvFile() {
    p_LoadLinksFromQdvFile(CommandLine::PathArguments());
}

void TInterComm::p_LoadLinksFromQdvFile(const QStringList& aPaths) {
    const QString linkList = FirstLinkList(aPaths);
    if (!linkList.isEmpty()) {
        ImportLinkList(linkList);
    }
}

void TInterComm::ImportLinkList(const QString& aFileName) {
    try {
        const std::optional<QStringList> lines = TuDownload::DOWN_ReadLinksFile(aFileName);
        if (!lines) {
            return;
        }
        // Links are refused for an account the service told has no credit;
        // a sign-in under way may tell otherwise, so such a list waits for it.
        // Credit not known yet refuses nothing: the list is kept at once.
        FLinksAwaitingSessions.append(*lines);
        if (!GetAccounts()->UserTokenIdThreadRunning() || !FirstAccountWithoutCredit()) {
            AddLinksAwaitingSessions();
        }
    } catch (const std::exception& e) {
        LogLinkListNotImported(e);
    }
}

void TInterComm::AddLinksAwaitingSessions() {
    if (FLinksAwaitingSessions.isEmpty() || AppClosing) {
        return;
    }
    const QStringList lines = std::exchange(FLinksAwaitingSessions, {});
    try {
        // On disk at once: a link list given to the program is often a
        // temporary file of the browser's.
        if (TuDownload::DOWN_AddLinksOfFile(lines).Accepted > 0) {
            TuDownloadViews::DOWNW_RequestListSave();
        }
    } catch (const std::exception& e) {
        LogLinkListNotImported(e);
    }
}

bool TInterComm::p_CanTakeHandOver() const {
    return FHandedOver.size() < cMaxWaitingHandOvers;
}

void TInterComm::p_KeepWaitingLinkLists() {
    QStringList lines = std::exchange(FLinksAwaitingSessions, {});
    for (const QStringList& paths : std::as_const(FHandedOver)) {
        const QString linkList = FirstLinkList(paths);
        bool tooLarge = false;
        // Read without a message: the window is closing.
        if (const std::optional<QStringList> read =
                linkList.isEmpty()
                    ? std::nullopt
                    : TLinkListFile::ReadLines(linkList, TuDownload::cMaxLinkFileSize, &tooLarge)) {
            lines.append(*read);
        }
    }
    FHandedOver.clear();
    if (!lines.isEmpty() && TuDownload::DOWN_KeepLinksOfFile(lines).Accepted > 0) {
        GetGlobalLogger()->qdvSendDebug(QStringLiteral("Links of a link list kept as the program ends"));
    }
}

void TInterComm::p_TakeHandedOver(const QStringList& aCommandLine) {
    // Only what can be taken waits: a path that names nothing is never
    // acted on, and a long command line of such is not kept.
    QStringList paths;
    for (const QString& argument : aCommandLine.mid(1)) {
        if (!CommandLine::IsKnownSwitchArgument(argument) && QFileInfo::exists(argument)) {
            paths.append(argument);
        }
    }
    FHandedOver.append(paths);
    if (FFirstRunDone) {
        // From the event loop, never inside the hand-over's answer.
        QMetaObject::invokeMethod(this, &TInterComm::TakePendingHandOvers, Qt::QueuedConnection);
    }
}

void TInterComm::TakePendingHandOvers() {
    // One at a time: a message box of one (a refused file, a list of links
    // not added) runs the event loop, where the next must not start inside
    // it; each waits for the one before, and this loop takes it then.
    if (FTakingHandOvers) {
        return;
    }
    FTakingHandOvers = true;
    while (!FHandedOver.isEmpty() && !AppClosing) {
        const QStringList paths = FHandedOver.takeFirst();
        p_LoadLinksFromQdvFile(paths);
        p_ParametersToPreExternalFiles(paths);
        p_preExternalToExternal();
        p_AddFilesFromParameters();
    }
    FTakingHandOvers = false;
}

void TInterComm::p_AddDroppedFiles(const QStringList& aNames) {
    preExternalFiles = aNames;
    if (MyMainForm->MainPageControl->currentIndex() != TMainForm::pgUpload) {
        MyMainForm->MainPageControl->setCurrentIndex(TMainForm::pgUpload);
    }
    p_preExternalToExternal();
    p_ProcessExternalFilesToList();
    if (TuUpload::UP_RunningUploadsCount(1) == 0) {
        TuUploadViews::UPW_UpViewSort();
    } else {
        TuUploadViews::UPW_ShowUpSortIcons(true);
    }
    SaveUploadLists();
}

// ---- the main window's part -------------------------------------------------------------

std::optional<bool> TMainForm::p_SecondInstanceEnds(const TInstanceHandOver& aHandOver) {
    if (GetSettings()->OnlyOneInstance()) {
        return true;
    }
    if (!aHandOver.SharesLists) {
        GetGlobalLogger()->qdvSendDebug(QStringLiteral("Hand-over from a later start: it runs beside"));
        return false;
    }
    // A later start that may not run beside this copy (it would share the
    // lists) ends too, and is stood in for once it confirmed (below); while
    // many such wait to be taken, it is not answered.
    if (InterComm && !InterComm->p_CanTakeHandOver()) {
        GetGlobalLogger()->qdvSendDebug(QStringLiteral("Hand-over from a later start: not answered, ") +
                                        QStringLiteral("too many wait to be taken"));
        return std::nullopt;
    }
    return true;
}

void TMainForm::p_OnSecondInstance(const TInstanceHandOver& aHandOver) {
    const bool onlyOne = GetSettings()->OnlyOneInstance();
    // A later start that may not run beside this copy, or that was told to
    // end before this window was made, is stood in for: what it was given
    // is taken here.
    const bool takes = !onlyOne && (aHandOver.SharesLists || aHandOver.Answered);
    GetGlobalLogger()->qdvSendDebug(
        QStringLiteral("Hand-over from a later start: ") +
        (takes ? QStringLiteral("its command line is taken here") : QStringLiteral("it ends")));
    if ((onlyOne && !aHandOver.Answered) || takes) {
        p_RestoreApplication();
    }
    if (takes && InterComm) {
        InterComm->p_TakeHandedOver(aHandOver.CommandLine);
    }
}

void TMainForm::p_CreateIntake() {
    InterComm = new TInterComm(this);
    InterComm->p_ParametersToPreExternalFiles();
    InterComm->p_preExternalToExternal();
    setAcceptDrops(true);
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void TMainForm::dropEvent(QDropEvent* event) {
    QStringList names;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            names.append(url.toLocalFile());
        }
    }
    event->acceptProposedAction();
    if (!names.isEmpty() && InterComm) {
        InterComm->p_AddDroppedFiles(names);
    }
}
