#pragma once

#include "uUpload.h"

#include <QObject>
#include <QStringList>

class TMainForm;

// Files named on the program's command line or dropped on the main window
// become uploads; a ".qdv" link-list file on the command line becomes
// downloads.  The command line of a later start that may not run beside this
// copy is taken the same way, once this window's first steps have run.
// Owned by the main window; main thread only.
class TInterComm : public QObject {
    Q_OBJECT

public:
    explicit TInterComm(TMainForm* frmMain);

    // The command line's paths that are not ".qdv" files.
    void p_ParametersToPreExternalFiles();
    void p_ParametersToPreExternalFiles(const QStringList& aPaths);
    // The existing files of preExternalFiles, and every file below each of
    // its folders (hidden ones too).
    void p_preExternalToExternal();
    // ExternalFiles become uploads; files above the upload limit are refused
    // and named in one message.  Returns how many were added.
    int p_ProcessExternalFilesToList();
    // The first-run step: the command line's files become uploads, the list
    // is saved and the first of them starts.
    void p_AddFilesFromParameters();
    void p_ExternalFilesRunQueue();
    // The first ".qdv" file of the command line is imported as links; a
    // failed import ends the search quietly.
    void p_LoadLinksFromQdvFile();
    void p_LoadLinksFromQdvFile(const QStringList& aPaths);
    // The links of a link-list file join the download list and its file at
    // once, unless the service told the account has no credit: then a
    // sign-in under way is waited for, as it may tell otherwise.
    void ImportLinkList(const QString& aFileName);
    // The program ends: link lists still waiting (for a sign-in, or in a
    // hand-over not taken yet) join the download list before it is saved.
    void p_KeepWaitingLinkLists();
    // A later start's command line (its program path first): its files
    // become uploads and the first starts, its link list is imported; one
    // after another, each once the one before was taken.
    void p_TakeHandedOver(const QStringList& aCommandLine);
    // False while as many hand-overs as are kept wait to be taken.
    bool p_CanTakeHandOver() const;
    // Dropped files and folders become uploads (not started).
    void p_AddDroppedFiles(const QStringList& aNames);

    TMainForm* const MyMainForm;
    QStringList ExternalFiles;
    QStringList preExternalFiles;
    TUploadPtr FirstExternalQ;

private:
    void TakePendingHandOvers();
    // A new upload record for a local file, as the external files make them.
    static TUploadPtr NewExternalUpload(const QString& aPath, qint64 aSize);
    static void SaveUploadLists();

    void AddLinksAwaitingSessions();

    // Lines of link lists for an account told to have no credit, read while
    // a sign-in was under way.
    QStringList FLinksAwaitingSessions;
    // Handed-over paths waiting for the first steps to have run, or for the
    // one before to have been taken; at most cMaxWaitingHandOvers.
    static constexpr qsizetype cMaxWaitingHandOvers = 16;
    QList<QStringList> FHandedOver;
    bool FTakingHandOvers = false;
    bool FFirstRunDone = false;
};

// Number text as the messages show sizes: two decimals, the locale's separator.
QString s_FormatGB(double aValue);
