/*
 * A modal dialog for choosing a folder of one given account in a server-folder frame, with the
 * account's avatar beside it. SelectFolder looks up the account; for an unknown login it shows an
 * error and returns false. Otherwise it fills the dialog, including the initial folder path, runs
 * it, and on OK returns the chosen path and adds it to the account's folder history. accept
 * refuses to close with no folder or with the initial one.
 */
#include "fSelectFolder.h"

#include "frSelServerFolder.h"
#include "uAccounts.h"
#include "uSettings.h"
#include "uShared.DialogParts.h"
#include "uShared.Forms.h"
#include "uShared.Icons.h"
#include "uShared.MessageString.h"
#include "uShared.Messages.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TfrmSelectFolder::TfrmSelectFolder(QWidget* parent) : TfrmQDVBase<QDialog>(parent) {
    setObjectName(QStringLiteral("frmSelectFolder"));
    setModal(true);
    resize(463, 228);
    AdvSmoothPanel1 = NewHeadingPanel(this, imgPanel, lblHeading);
    // This dialog has no panel picture; the caller's heading text stands alone.
    imgPanel->hide();
    lbFolder = new QLabel(this);
    lbFolder->setObjectName(QStringLiteral("lbFolder"));
    imgAvatar = new QLabel(this);
    imgAvatar->setObjectName(QStringLiteral("imgAvatar"));
    imgAvatar->setFixedSize(48, 48);
    imgAvatar->setScaledContents(true);
    frameSelFolder = new TSelectServerFolderFrame(this);
    frameSelFolder->SetFramedLook(1);
    btnOK = NewDialogButton(this, "btnOK", true);
    btnCancel = NewDialogButton(this, "btnCancel", false);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* folder = new QGridLayout;
    folder->addWidget(lbFolder, 0, 0);
    folder->addWidget(frameSelFolder, 0, 1);
    folder->addWidget(imgAvatar, 0, 2);
    folder->setColumnStretch(1, 1);
    QHBoxLayout* buttons = NewCentredButtonRow(btnOK, btnCancel);
    auto* form = new QVBoxLayout(this);
    form->addWidget(AdvSmoothPanel1);
    form->addLayout(folder);
    form->addStretch();
    form->addLayout(buttons);
    TfrmSelectFolder::p_SetStrings();
}

void TfrmSelectFolder::p_SetStrings() {
    TfrmQDVBase<QDialog>::p_SetStrings();
    btnOK->setText(s_LangText(370));
    btnCancel->setText(s_LangText(456));
    lbFolder->setText(s_LangText(627));
}

void TfrmSelectFolder::accept() {
    const auto folder = frameSelFolder->CurrSelectedFolder();
    // Exact string comparison: choosing the path the dialog started with, or having no folder
    // selected, shows message 628 and keeps the dialog open.
    if (!folder || folder->MyFolderPath() == fInitialFolderPath) {
        s_ShowError(s_LangText(628));
        return;
    }
    QDialog::accept();
}

bool TfrmSelectFolder::SelectFolder(const QString& aAccount, const QString& aInitialFolderPath,
                                    const QString& aCaption, const QString& aPanelText,
                                    QString& SelectedFolderPath) {
    SelectedFolderPath.clear();
    const TUserParamsPtr account = GetAccounts()->p_GetUserParams(aAccount, 0);
    if (!account) {
        // The message names the login that was not found, after text 188.
        s_ShowError(s_BoxText(QStringLiteral("%s (%s)"), {s_LangText(188), aAccount}));
        return false;
    }
    TfrmSelectFolder dialog(s_DialogOwner());
    dialog.fAccount = aAccount;
    // Must be set before exec, since accept compares against it.
    dialog.fInitialFolderPath = aInitialFolderPath;
    dialog.setWindowTitle(aCaption);
    dialog.lblHeading->setText(aPanelText);
    dialog.frameSelFolder->SetUserparams(account);
    // The starting path both preselects the folder and is the one OK refuses.
    dialog.frameSelFolder->SetCurrSelectedPath(aInitialFolderPath);
    s_LoadAvatarImage(aAccount, dialog.imgAvatar);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    SelectedFolderPath = dialog.frameSelFolder->CurrSelectedPath();
    // Reached only after accept, so this is never the initial path.
    account->AddFolderToHistory(SelectedFolderPath);
    return true;
}
