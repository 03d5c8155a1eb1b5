#pragma once

#include "fQDVBase.h"
#include "uAccounts.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;

enum class tSelectAccountReason { sarDownload, sarUpload };

// Chooses the account downloads use; the upload variant adds the target.
class TfrmSelectAccount : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    explicit TfrmSelectAccount(tSelectAccountReason aReason, QWidget* parent = nullptr);
    ~TfrmSelectAccount() override;

    void p_SetStrings() override;

    // Lets the user choose one of the accounts that have a session.  False
    // without showing anything when none has one, or when the user cancels.
    static bool SelectDownloadAccount(const QString& InitValue, QString& SelValue);

protected:
    // Fills cmbUsers with the accounts that have a session; each item's
    // data is the login.
    void FillUsers();
    // The account of the selected item; none for none or the placeholder.
    TUserParamsPtr SelectedAccount() const;
    // Selects the item of that login (ASCII letter case ignored); false when none has it.
    bool SelectLogin(const QString& aLogin);
    // The picture and credit line of the selected account.
    virtual void AccountChanged();
    void WriteCredit();
    void showEvent(QShowEvent* event) override;

    tSelectAccountReason fReason;
    QWidget* AdvSmoothPanel1;
    QLabel* imgPanel;
    QLabel* lblHeading;
    QLabel* lbLogin;
    QComboBox* cmbUsers;
    QLabel* imgAvatar;
    QLabel* lbCredit;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};
