/*
 * A modal dialog for choosing one account in a combo box, with that account's avatar and credit
 * beside it. SelectDownloadAccount builds the dialog on the stack and fills the combo box. It then
 * selects the initial login or the first item, draws the picture and credit through
 * AccountChanged, asks the accounts object for everyone's credit, runs the dialog and reads the
 * login of the selected item. While the dialog is shown it is subscribed to the accounts object,
 * so the credit and the avatar redraw on its messages; the destructor unsubscribes. AccountChanged
 * is virtual so the upload variant can add its folder frame.
 */
#include "fSelectAccount.h"

#include "uSettings.h"
#include "uShared.DialogParts.h"
#include "uShared.Format.h"
#include "uShared.Forms.h"
#include "uShared.Icons.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

TfrmSelectAccount::TfrmSelectAccount(tSelectAccountReason aReason, QWidget* parent)
    : TfrmQDVBase<QDialog>(parent), fReason(aReason) {
    setObjectName(QStringLiteral("frmSelectAccount"));
    setModal(true);
    resize(364, 195);
    // imgPanel and lblHeading are set through this call, so it must come before anything that
    // writes to them, p_SetStrings included.
    AdvSmoothPanel1 = NewHeadingPanel(this, imgPanel, lblHeading);
    lbLogin = new QLabel(this);
    lbLogin->setObjectName(QStringLiteral("lbLogin"));
    cmbUsers = new QComboBox(this);
    cmbUsers->setObjectName(QStringLiteral("cmbUsers"));
    cmbUsers->setMinimumWidth(242);
    imgAvatar = new QLabel(this);
    imgAvatar->setObjectName(QStringLiteral("imgAvatar"));
    imgAvatar->setFixedSize(48, 48);
    imgAvatar->setScaledContents(true);
    lbCredit = new QLabel(this);
    lbCredit->setObjectName(QStringLiteral("lbCredit"));
    btnOK = NewDialogButton(this, "btnOK", true);
    btnCancel = NewDialogButton(this, "btnCancel", false);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Adding the first item to an empty combo box already emits this signal, so filling the list
    // runs AccountChanged; the upload variant blocks the signal while it fills.
    connect(cmbUsers, &QComboBox::currentIndexChanged, this, [this] { AccountChanged(); });

    auto* account = new QGridLayout;
    account->addWidget(lbLogin, 0, 0);
    account->addWidget(cmbUsers, 0, 1);
    account->addWidget(imgAvatar, 0, 2, 2, 1);
    account->addWidget(lbCredit, 1, 1);
    account->setColumnStretch(1, 1);
    QHBoxLayout* buttons = NewCentredButtonRow(btnOK, btnCancel);
    auto* form = new QVBoxLayout(this);
    form->addWidget(AdvSmoothPanel1);
    form->addLayout(account);
    form->addStretch();
    form->addLayout(buttons);
    // Called qualified: during construction only this class's version can run, and the derived
    // dialog calls its own at the end of its constructor.
    TfrmSelectAccount::p_SetStrings();
}

TfrmSelectAccount::~TfrmSelectAccount() {
    // Undoes the subscription made in showEvent, whose callback captures this; it goes through
    // AccessInstance(0) instead of GetAccounts.
    if (TAccounts* accounts = TAccounts::AccessInstance(0)) {
        accounts->UnSubscribe(this);
    }
}

void TfrmSelectAccount::p_SetStrings() {
    TfrmQDVBase<QDialog>::p_SetStrings();
    btnOK->setText(s_LangText(370));
    btnCancel->setText(s_LangText(456));
    lbLogin->setText(s_LangText(147));
    // Only sarDownload gets the download title, heading and down arrow; every other reason gets
    // the upload ones.
    const bool download = fReason == tSelectAccountReason::sarDownload;
    setWindowTitle(download ? s_LangText(499) : s_LangText(QStringLiteral("499b")));
    lblHeading->setText(download ? s_LangText(500) : s_LangText(QStringLiteral("501b")));
    const QIcon picture = QIcon::fromTheme(
        download ? QStringLiteral("go-down") : QStringLiteral("go-up"),
        QApplication::style()->standardIcon(download ? QStyle::SP_ArrowDown : QStyle::SP_ArrowUp));
    imgPanel->setPixmap(picture.pixmap(27, 27));
}

void TfrmSelectAccount::FillUsers() {
    TStringList users;
    GetAccounts()->p_FillListOfUsers(users, true);
    for (int i = 0; i < users.Count(); ++i) {
        // Both the text and the data are the login; SelectedAccount and SelectLogin read the data,
        // so an item with empty data means no account.
        cmbUsers->addItem(users[i], users[i]);
    }
}

TUserParamsPtr TfrmSelectAccount::SelectedAccount() const {
    const QString login = cmbUsers->currentData().toString();
    // Empty data (the upload dialog's placeholder) gives no account without a lookup; a login
    // without user params also gives none.
    return login.isEmpty() ? nullptr : GetAccounts()->p_GetUserParams(login, 0);
}

bool TfrmSelectAccount::SelectLogin(const QString& aLogin) {
    for (int i = 0; i < cmbUsers->count(); ++i) {
        const QString login = cmbUsers->itemData(i).toString();
        // Empty logins are skipped, so even an empty aLogin never matches the placeholder.
        if (!login.isEmpty() && TAccounts::CompareText(login, aLogin) == 0) {
            cmbUsers->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

void TfrmSelectAccount::WriteCredit() {
    // The upload variant hides the credit label, so there this does nothing.
    if (lbCredit->isHidden()) {
        return;
    }
    const TUserParamsPtr account = SelectedAccount();
    lbCredit->setText(account
                          ? QStringLiteral("%1: %2").arg(s_LangText(146), s_FormatCredit(account->Credit()))
                          : QString());
}

void TfrmSelectAccount::AccountChanged() {
    const TUserParamsPtr account = SelectedAccount();
    s_LoadAvatarImage(account ? account->Username() : QString(), imgAvatar);
    WriteCredit();
}

void TfrmSelectAccount::showEvent(QShowEvent* event) {
    TfrmQDVBase<QDialog>::showEvent(event);
    // On cMsgAccountsChanged only the credit line is rewritten; on cMsgAvatarsSaved only the
    // picture is reloaded.
    GetAccounts()->Subscribe(this, [this](int aMessage) {
        if (aMessage == cMsgAccountsChanged) {
            WriteCredit();
        } else if (aMessage == cMsgAvatarsSaved) {
            const TUserParamsPtr account = SelectedAccount();
            s_LoadAvatarImage(account ? account->Username() : QString(), imgAvatar);
        }
    });
}

bool TfrmSelectAccount::SelectDownloadAccount(const QString& InitValue, QString& SelValue) {
    // Cleared first, so every false return leaves it empty.
    SelValue.clear();
    TfrmSelectAccount dialog(tSelectAccountReason::sarDownload, s_DialogOwner());
    dialog.FillUsers();
    if (dialog.cmbUsers->count() == 0) {
        return false;
    }
    // An unknown or empty initial login falls back to the first account.
    if (!dialog.SelectLogin(InitValue)) {
        dialog.cmbUsers->setCurrentIndex(0);
    }
    // Called explicitly because selecting index 0 when it is already current emits no change
    // signal.
    dialog.AccountChanged();
    GetAccounts()->p_GetCreditAndUserIdOfAll();
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    const TUserParamsPtr account = dialog.SelectedAccount();
    // True on OK even when the chosen login no longer has user params; SelValue is then empty.
    SelValue = account ? account->Username() : QString();
    return true;
}
