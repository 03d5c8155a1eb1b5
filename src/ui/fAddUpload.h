#pragma once

#include "fQDVBase.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class TSelectServerFolderFrame;

// Collects local files for upload with the account, remote folder,
// visibility and adult-content mark they go with.  On OK every accepted file
// becomes a new upload in the upload list (not started).  Files above the
// upload size limit are listed but not accepted.
class TfrmAddUpload : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    explicit TfrmAddUpload(QWidget* parent = nullptr);

    // Creates the dialog, shows it modally and frees it.
    static void Show();

    void p_SetStrings() override;
    void p_RestoreSize();
    void p_SaveSize();
    void p_LayoutControls();
    void p_ShowSizeLimit();
    // Appends the collected paths, each marked accepted or too large.
    void p_AddFilesToList();
    // One upload per accepted entry; the list is saved when any was added.
    void p_CreateUploads();

    // The files of the folder for upload (with those of its subfolders when
    // asked), in name order.  Nothing that lies outside the folder through
    // a symbolic link; a path with a line break is refused (the user is told).
    static QStringList FolderFilesForUpload(const QString& aFolder, bool aRecursive);

    // Entries start with this mark: accepted, or larger than the limit.
    static constexpr QChar cMarkAccepted = u'1';
    static constexpr QChar cMarkTooLarge = u'0';
    // The entry's mark and path, as the list keeps them.
    QStringList Entries() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Closing: the size is saved; OK closes only with files and an account
    // item, and creates the uploads.
    void done(int r) override;

private:
    void btnAddFilesClick();
    void btnAddFolderClick();
    void cmbUsersChange();
    // Only paths that the upload list can keep are collected.
    void TakeTmpFiles(const QStringList& aPaths);

    QLabel* labelCaption;
    QGroupBox* GroupAddFiles;
    QPushButton* btnAddFiles;
    QPushButton* btnAddFolder;
    QCheckBox* checkSubfolders;
    QGroupBox* GroupSelectAccount;
    QLabel* lbLogin;
    QComboBox* cmbUsers;
    QLabel* lbFolder;
    TSelectServerFolderFrame* frameSelFolder;
    QLabel* lbVisibility;
    QComboBox* cmbVisibility;
    QCheckBox* cbAdultContent;
    QLabel* lblMaxAllowedSize;
    QLabel* lblSize;
    QLabel* lblMB;
    QListWidget* FilesList;
    QLabel* ImgERR;
    QLabel* lblLargeFile;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    QFileDialog* OpenDLG;

    bool FShown = false;
    qint64 fvFileSizeLimit = 0;
    QStringList fvTmpFiles;
};

// What the upload list's Add command opens.
void ShowAddUploadDialog();
