/*
 * The account dialog extended for uploads. The combo box starts with a placeholder item that has
 * no login, and a server-folder frame, a visibility choice and an adult-content box are inserted
 * below the account row. AccountChanged also hands the selected account to the folder frame.
 * SelectUploadParams fills the combo box with its signals blocked and sets the initial choices. It
 * then runs the dialog and, on OK, returns the folder path, login, visibility index and mark, and
 * adds the folder to the account's history.
 */
#include "fSelectAccountAndFolder.h"

#include "frSelServerFolder.h"
#include "uSettings.h"
#include "uShared.Forms.h"
#include "uShared.Messages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

// The placeholder is item 0 with empty data, which SelectedAccount and SelectLogin read as no
// account, and which accept refuses.
void FillAccountsWithPlaceholder(QComboBox* aUsers) {
    TStringList users;
    GetAccounts()->p_FillListOfUsers(users, true);
    // The placeholder stands out in italics; the combo box shows plain text.
    aUsers->addItem(QStringLiteral("- %1 -").arg(s_LangText(240)), QString());
    QFont italic = aUsers->font();
    italic.setItalic(true);
    aUsers->setItemData(0, italic, Qt::FontRole);
    for (int i = 0; i < users.Count(); ++i) {
        aUsers->addItem(users[i], users[i]);
    }
}

TfrmSelectAccountAndFolder::TfrmSelectAccountAndFolder(QWidget* parent)
    : TfrmSelectAccount(tSelectAccountReason::sarUpload, parent) {
    setObjectName(QStringLiteral("frmSelectAccountAndFolder"));
    resize(419, 327);
    // Hidden, so WriteCredit does nothing in this dialog.
    lbCredit->hide();
    lbFolder = new QLabel(this);
    lbFolder->setObjectName(QStringLiteral("lbFolder"));
    frameSelFolder = new TSelectServerFolderFrame(this);
    frameSelFolder->SetFramedLook(1);
    cbAdultContent = new QCheckBox(this);
    cbAdultContent->setObjectName(QStringLiteral("cbAdultContent"));
    lbVisibility = new QLabel(this);
    lbVisibility->setObjectName(QStringLiteral("lbVisibility"));
    cmbVisibility = new QComboBox(this);
    cmbVisibility->setObjectName(QStringLiteral("cmbVisibility"));
    auto* target = new QGridLayout;
    target->addWidget(lbFolder, 0, 0);
    target->addWidget(frameSelFolder, 0, 1);
    target->addWidget(lbVisibility, 1, 0);
    target->addWidget(cmbVisibility, 1, 1);
    target->addWidget(cbAdultContent, 2, 1);
    target->setColumnStretch(1, 1);
    // Below the account row, above the stretch and the buttons.
    auto* form = static_cast<QVBoxLayout*>(layout());
    form->insertLayout(2, target);
    // Qualified, as in the base constructor; it also refills the visibility list for the first
    // time.
    TfrmSelectAccountAndFolder::p_SetStrings();
}

void TfrmSelectAccountAndFolder::p_SetStrings() {
    TfrmSelectAccount::p_SetStrings();
    lbFolder->setText(s_LangText(507));
    cbAdultContent->setText(s_LangText(QStringLiteral("mprops09")));
    lbVisibility->setText(s_LangText(468));
    // Keeps the choice across a language change; on the first call the empty combo box gives -1,
    // which std::max turns into 0.
    const int selected = cmbVisibility->currentIndex();
    cmbVisibility->clear();
    cmbVisibility->addItems({s_LangText(QStringLiteral("mprops02")), s_LangText(QStringLiteral("mprops03")),
                             s_LangText(QStringLiteral("mprops04"))});
    cmbVisibility->setCurrentIndex(std::max(0, selected));
}

void TfrmSelectAccountAndFolder::AccountChanged() {
    TfrmSelectAccount::AccountChanged();
    frameSelFolder->SetUserparams(SelectedAccount());
}

void TfrmSelectAccountAndFolder::accept() {
    // Index 0 (the placeholder) or -1 (an empty list) shows message 575 and leaves the dialog
    // open.
    if (cmbUsers->currentIndex() <= 0) {
        s_ShowError(s_LangText(575));
        return;
    }
    TfrmSelectAccount::accept();
}

bool TfrmSelectAccountAndFolder::SelectUploadParams(const QString& InitialAccount, int InitialVisibility,
                                                    const QString& InitialFolderPath,
                                                    bool InitialIsPornByUploader, QString& SelectedAccount,
                                                    int& SelectedVisibility, QString& SelectedFolderPath,
                                                    bool& SelectedIsPornByUploader) {
    SelectedAccount.clear();
    SelectedFolderPath.clear();
    TfrmSelectAccountAndFolder dialog(s_DialogOwner());
    {
        // Keeps filling and preselecting from running AccountChanged for every step; it is called
        // once after the block instead.
        const QSignalBlocker blocker(dialog.cmbUsers);
        FillAccountsWithPlaceholder(dialog.cmbUsers);
        if (InitialAccount.isEmpty()) {
            dialog.cmbUsers->setCurrentIndex(0);
        } else if (!dialog.SelectLogin(InitialAccount)) {
            // An unknown login selects the first real account when there is one (count 2 or more:
            // the placeholder plus one login), otherwise the placeholder.
            dialog.cmbUsers->setCurrentIndex(dialog.cmbUsers->count() >= 2 ? 1 : 0);
        }
    }
    dialog.AccountChanged();
    dialog.frameSelFolder->SetCurrSelectedPath(InitialFolderPath);
    // An index out of range keeps the one p_SetStrings chose, which is 0 for a new dialog.
    if (InitialVisibility >= 0 && InitialVisibility < dialog.cmbVisibility->count()) {
        dialog.cmbVisibility->setCurrentIndex(InitialVisibility);
    }
    dialog.cbAdultContent->setChecked(InitialIsPornByUploader);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    SelectedFolderPath = dialog.frameSelFolder->CurrSelectedPath();
    // With no user params for the chosen login, the result is still true but SelectedAccount stays
    // empty and no history is written.
    if (const TUserParamsPtr account = dialog.SelectedAccount()) {
        account->AddFolderToHistory(SelectedFolderPath);
        SelectedAccount = account->Username();
    }
    SelectedIsPornByUploader = dialog.cbAdultContent->isChecked();
    SelectedVisibility = dialog.cmbVisibility->currentIndex();
    return true;
}
