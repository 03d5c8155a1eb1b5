/*
 * Runs the modal editor for the login name and password of a new account or of the account at a
 * list index. Show creates the form and runs it. It reports success only when the form closed with
 * OK and StoreAccount set FStored. The constructor copies the edited account's values into
 * fvUserEditAccount before it fills the fields. done sends OK through StoreAccount, which checks
 * the fields, then adds or updates through the accounts store, and keeps the dialog open on a
 * refusal.
 */
#include "fCreateAccount.h"

#include "uSettings.h"
#include "uShared.Forms.h"
#include "uShared.Icons.h"
#include "uShared.Messages.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// The buttons are placed by hand inside a panel of this height, at this top offset, and are
// centred again on each resize.
constexpr int cButtonPanelHeight = 45;
constexpr int cButtonTop = 10;
constexpr int cAvatarSize = 64;

// The account at a list index, or none.
TUserParamsPtr AccountAt(int aIndex) {
    TAccounts* accounts = GetAccounts();
    // The read guard keeps the index check and the lookup on one state of the list. An index of
    // -1, or an index past the end such as 3 of three accounts, gives nullptr.
    TJXVReadGuard guard(accounts);
    const TObjectList<TUserParams>& users = accounts->fvUser();
    return aIndex >= 0 && aIndex < users.Count() ? users[aIndex] : nullptr;
}

} // namespace

bool TfrmCreateAccount::Show(int pIndex, TOperationType pOperation) {
    // The unique_ptr frees the form when Show returns, which is after exec and the Stored call
    // have both run.
    const auto form = std::make_unique<TfrmCreateAccount>(pIndex, pOperation, s_DialogOwner());
    return form->exec() == QDialog::Accepted && form->Stored();
}

TfrmCreateAccount::TfrmCreateAccount(int pIndex, TOperationType pOperation, QWidget* parent)
    : TfrmQDVBase<QDialog>(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), fvIndex(pIndex),
      fvOperation(pOperation), ImgAvatar(new QLabel(this)), lblUsername(new QLabel(this)),
      edtUsername(new QLineEdit(this)), lblPassword(new QLabel(this)), edtPassword(new QLineEdit(this)),
      PanelButtons(new QWidget(this)), btnOk(new QPushButton(PanelButtons)),
      btnCancel(new QPushButton(PanelButtons)) {
    setObjectName(QStringLiteral("frmCreateAccount"));
    setModal(true);
    ImgAvatar->setObjectName(QStringLiteral("ImgAvatar"));
    ImgAvatar->setFixedSize(cAvatarSize, cAvatarSize);
    ImgAvatar->setScaledContents(true);
    ImgAvatar->setPixmap(s_DefaultAvatarImage());
    lblUsername->setObjectName(QStringLiteral("lblUsername"));
    // The buddy lets the label's mnemonic move focus into the field.
    lblUsername->setBuddy(edtUsername);
    edtUsername->setObjectName(QStringLiteral("edtUsername"));
    lblPassword->setObjectName(QStringLiteral("lblPassword"));
    lblPassword->setBuddy(edtPassword);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->setEchoMode(QLineEdit::Password);
    PanelButtons->setObjectName(QStringLiteral("PanelButtons"));
    PanelButtons->setFixedHeight(cButtonPanelHeight);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->move(0, cButtonTop);
    btnOk->setDefault(true);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->move(0, cButtonTop);
    // Enter always means OK: Cancel does not become the default button even when it has focus.
    btnCancel->setAutoDefault(false);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* fields = new QFormLayout;
    fields->addRow(lblUsername, edtUsername);
    fields->addRow(lblPassword, edtPassword);
    auto* top = new QHBoxLayout;
    top->addWidget(ImgAvatar, 0, Qt::AlignTop);
    top->addLayout(fields, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(PanelButtons);
    setMinimumWidth(360);

    // Only an edit preloads values. A new account, or an index no longer in the list, starts from
    // the default record.
    if (fvOperation == TOperationType::otEdit) {
        if (const TUserParamsPtr account = AccountAt(fvIndex)) {
            fvUserEditAccount = {account->Username(), account->Password()};
        }
    }
    // The captions are set before the fields are filled. The OK caption depends on fvOperation:
    // text 130 for an edit and 176 for a new account.
    p_SetStrings();
    edtUsername->setText(fvUserEditAccount.username);
    edtPassword->setText(fvUserEditAccount.password);
    edtUsername->setFocus();
}

void TfrmCreateAccount::p_SetStrings() {
    TfrmQDVBase<QDialog>::p_SetStrings();
    setWindowTitle(s_LangText(207));
    lblUsername->setText(s_LangText(147));
    lblPassword->setText(s_LangText(145));
    btnCancel->setText(s_LangText(148));
    btnOk->setText(s_LangText(fvOperation == TOperationType::otEdit ? 130 : 176));
}

void TfrmCreateAccount::resizeEvent(QResizeEvent* event) {
    TfrmQDVBase<QDialog>::resizeEvent(event);
    // OK and Cancel are positioned with move, not by a layout, so each resize centres them again
    // in the panel's new width.
    s_CenterButtons(btnOk, btnCancel, PanelButtons->width(), 0);
}

void TfrmCreateAccount::done(int aResult) {
    // A reject or any other result closes at once. Only an accept waits for StoreAccount to agree.
    if (aResult == QDialog::Accepted && !StoreAccount()) {
        return;
    }
    TfrmQDVBase<QDialog>::done(aResult);
}

bool TfrmCreateAccount::StoreAccount() {
    // Both values are trimmed, so a field of spaces only counts as empty and gets message 92.
    fvUserEditAccount = {edtUsername->text().trimmed(), edtPassword->text().trimmed()};
    if (fvUserEditAccount.username.isEmpty() || fvUserEditAccount.password.isEmpty()) {
        s_ShowMessage(s_LangText(92));
        return false;
    }
    // The store tells the user itself when it refuses a login name in use.
    if (fvOperation == TOperationType::otNew) {
        // FStored follows the store's answer. False keeps the editor open with what was typed.
        FStored = GetAccounts()->p_AddNewUser(fvUserEditAccount);
        return FStored;
    }
    const TUserParamsPtr account = AccountAt(fvIndex);
    if (!account) {
        return true; // removed meanwhile: nothing left to change
    }
    // Compared with the stored values. An OK with nothing changed still calls p_UpdateUser, but
    // the session is kept.
    const bool changed = account->Username() != fvUserEditAccount.username ||
                         account->Password() != fvUserEditAccount.password;
    // When the new login name belongs to another account, the session is left alone, and the
    // store's answer below decides whether the editor closes.
    if (changed && !GetAccounts()->p_SameUsernameAlreadyExists(fvUserEditAccount.username, account.get())) {
        // The session was opened with the old login and password: it must
        // not pass for the new ones, which the next sign-in checks.
        account->ReplaceAPIObject(nullptr);
    }
    FStored = GetAccounts()->p_UpdateUser(account.get(), fvUserEditAccount);
    return FStored;
}
