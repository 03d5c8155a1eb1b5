#pragma once

#include "fSelectAccount.h"

class QCheckBox;
class TSelectServerFolderFrame;

// Chooses the account, remote folder, visibility and adult-content mark of
// uploads.
class TfrmSelectAccountAndFolder : public TfrmSelectAccount {
    Q_OBJECT

public:
    explicit TfrmSelectAccountAndFolder(QWidget* parent = nullptr);

    void p_SetStrings() override;

    // The visibility is the index of VirtualItemVisibilityEnum.  True on OK
    // with the choices filled; an account without a session is not offered.
    static bool SelectUploadParams(const QString& InitialAccount, int InitialVisibility,
                                   const QString& InitialFolderPath, bool InitialIsPornByUploader,
                                   QString& SelectedAccount, int& SelectedVisibility,
                                   QString& SelectedFolderPath, bool& SelectedIsPornByUploader);

protected:
    void AccountChanged() override;
    // OK closes only with an account chosen.
    void accept() override;

private:
    TSelectServerFolderFrame* frameSelFolder;
    QLabel* lbFolder;
    QCheckBox* cbAdultContent;
    QLabel* lbVisibility;
    QComboBox* cmbVisibility;
};

// Fills the combo box with the accounts that have a session after a
// placeholder without an account, each item's data being the login.
void FillAccountsWithPlaceholder(QComboBox* aUsers);
