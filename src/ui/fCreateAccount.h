#pragma once

#include "fQDVBase.h"
#include "uAccounts.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

enum class TOperationType { otNew, otEdit };

// The small account editor: login name and password of a new account or of
// the account at a list index.
class TfrmCreateAccount : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    // Creates, shows and frees the editor; true when it closed with OK and
    // the accounts store took the account.
    static bool Show(int pIndex, TOperationType pOperation);

    TfrmCreateAccount(int pIndex, TOperationType pOperation, QWidget* parent = nullptr);

    void p_SetStrings() override;
    bool Stored() const { return FStored; }

protected:
    // OK closes only once the store took the account: an empty field or a
    // login name in use keeps what the user typed.
    void done(int aResult) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // False while the editor is to stay open.
    bool StoreAccount();

    TUserEditAccount fvUserEditAccount;
    int fvIndex;
    TOperationType fvOperation;
    bool FStored = false;

    QLabel* ImgAvatar;
    QLabel* lblUsername;
    QLineEdit* edtUsername;
    QLabel* lblPassword;
    QLineEdit* edtPassword;
    QWidget* PanelButtons;
    QPushButton* btnOk;
    QPushButton* btnCancel;
};
