#pragma once

#include "fQDVBase.h"
#include "uAccounts.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;

// The account manager: the user's accounts with their credit, added,
// edited, removed and reordered through the accounts store, the selected
// account's picture, and the credit check of every account.  It redraws
// from the store's messages (a session pass ended, pictures saved).
class TfrmAccounts : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    // Shows the manager modally unless it is open already; afterwards the
    // accounts are written to "accounts.ini".
    static void Show();
    // The open manager, none while it is closed.
    static TfrmAccounts* OpenInstance();

    explicit TfrmAccounts(QWidget* parent = nullptr);
    ~TfrmAccounts() override;

    void p_SetStrings() override;

    enum TColumn { colLogin, colPassword, colCredit, ColumnCount };

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormShow();
    void p_FillList();
    void p_UpdateButtons();
    void p_ShowPicture();
    int SelectedRow() const;
    QString LoginOfRow(int aRow) const;
    void SelectRow(int aRow);
    void FocusList();

    void AddAccount(bool aByButton);
    void EditAccount(bool aByButton);
    void AfterAccountStored(bool aByButton);
    void RemoveAccount(bool aByButton);
    void MoveAccount(int aStep);
    void RefreshCredit();
    void ChargeCredit();

    void OnAccountsMessage(int aMessage);
    void OnSessionPassEnded();
    void OnCheckingAccounts(const QString& aText);
    // Shows that there is no account and how to add one; false when there is one.
    bool ShowNoAccountNotice();

    bool FShown = false;
    // A pass's end is being handled (its message box may be open).
    bool FHandlingPassEnd = false;

    QLabel* lblTitle;
    QLabel* imgAccount;
    QTableWidget* lwAccounts;
    QPushButton* btnCreateAccount;
    QPushButton* btnEditAccount;
    QPushButton* btnRemoveAccount;
    QPushButton* btnUp;
    QPushButton* btnDown;
    QPushButton* btnRefreshCredit;
    QLabel* lblChargeCredit;
    QLabel* lblChecking;
    QWidget* PanelClose;
    QPushButton* btnClose;
};
