#pragma once

#include "fQDVBase.h"
#include "uDownload.h"

#include <QDialog>

class QLabel;
class QPushButton;

// Asks what to do with a download whose file already exists in the save
// folder: cancel, overwrite (after a second question), resume into it, or
// save under a new name beside it.  The answer is applied by the caller.
class TfrmFileExists : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    // Shows the dialog modally; feaCancel when it was closed any other way
    // than by one of its four buttons.
    static TFileExistsAction Show(const TDownloadPtr& aDownload);

    explicit TfrmFileExists(const TDownloadPtr& aDownload, QWidget* parent = nullptr);

    void p_SetStrings() override;
    TFileExistsAction ShowResult() const { return fShowResult; }

private:
    QPushButton* NewButton(const char* aName, QLabel* aLabel);
    void Answer(TFileExistsAction aAction);
    void btnOverwriteClick();

    TDownloadPtr fDownload;
    TFileExistsAction fShowResult = TFileExistsAction::feaCancel;

    QLabel* lblHeader;
    QLabel* lblFileCaption;
    QLabel* lblFileName;
    QLabel* lblCancel;
    QLabel* lblOverwrite;
    QLabel* lblResume;
    QLabel* lblWarning;
    QLabel* lblMakeSure;
    QLabel* lblChangeName;
    QPushButton* btnCancel;
    QPushButton* btnOverwrite;
    QPushButton* btnResume;
    QPushButton* btnChangeName;
};

// Makes the dialog the answer of the downloads' file-exists question
// whenever the setting "DownloadConflictAction" leaves it to the user.
void InstallFileExistsDialog();
