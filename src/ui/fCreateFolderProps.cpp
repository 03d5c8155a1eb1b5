/*
 * Runs the folder properties dialog for a new folder or an existing one, and copies values between
 * its controls and a TCreateFolderProps record. ShowFolderDialog fixes the order: SetHeading, then
 * PropsToControls, then exec, and ControlsToProps only on OK. A cancelled dialog therefore leaves
 * the record as it was. EditNewFolderProps resets the record first and hides the change-password
 * box. EditFolderProps starts from the caller's record and shows the box.
 */
#include "fCreateFolderProps.h"

#include "uGlobalQDVLog.h"
#include "uSettings.h"
#include "uShared.DialogParts.h"
#include "uShared.Forms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

bool ShowFolderDialog(const QString& aCaption, const QString& aHeading, bool aForExistingFolder,
                      TCreateFolderProps& aProps) {
    TfrmCreateFolderProps dialog(s_DialogOwner());
    dialog.SetHeading(aCaption, aHeading, aForExistingFolder);
    dialog.PropsToControls(aProps);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // Only an accepted dialog writes back. accept already refused an empty name, so the record
    // gets a non-empty folder name.
    dialog.ControlsToProps(aProps);
    return true;
}

} // namespace

TfrmCreateFolderProps::TfrmCreateFolderProps(QWidget* parent) : TfrmQDVBase<QDialog>(parent, Qt::Tool) {
    setObjectName(QStringLiteral("frmCreateFolderProps"));
    setModal(true);
    resize(414, 194);
    Panel = NewPanelHeading(this);
    lblFolder_name = new QLabel(this);
    lblFolder_name->setObjectName(QStringLiteral("lblFolder_name"));
    edFolderName = new QLineEdit(this);
    edFolderName->setObjectName(QStringLiteral("edFolderName"));
    lblVisibility = new QLabel(this);
    lblVisibility->setObjectName(QStringLiteral("lblVisibility"));
    cmbVisibility = new QComboBox(this);
    cmbVisibility->setObjectName(QStringLiteral("cmbVisibility"));
    chkChangePassword = new QCheckBox(this);
    chkChangePassword->setObjectName(QStringLiteral("chkChangePassword"));
    HTMLabel1 = new QLabel(this);
    HTMLabel1->setObjectName(QStringLiteral("HTMLabel1"));
    edFolderPassword = new QLineEdit(this);
    edFolderPassword->setObjectName(QStringLiteral("edFolderPassword"));
    // A password is never shown on the screen.
    edFolderPassword->setEchoMode(QLineEdit::Password);
    btnOK = NewDialogButton(this, "btnOK", true);
    btnCancel = NewDialogButton(this, "btnCancel", false);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* fields = new QGridLayout;
    fields->addWidget(lblFolder_name, 0, 0);
    fields->addWidget(edFolderName, 0, 1);
    fields->addWidget(lblVisibility, 1, 0);
    fields->addWidget(cmbVisibility, 1, 1);
    fields->addWidget(chkChangePassword, 2, 1);
    fields->addWidget(HTMLabel1, 3, 0);
    fields->addWidget(edFolderPassword, 3, 1);
    QHBoxLayout* buttons = NewCentredButtonRow(btnOK, btnCancel);
    auto* form = new QVBoxLayout(this);
    form->addWidget(Panel);
    form->addLayout(fields);
    form->addLayout(buttons);
    // p_SetStrings fills the visibility list, so it has to run before PropsToControls selects an
    // item.
    p_SetStrings();
    edFolderName->setFocus();
}

void TfrmCreateFolderProps::p_SetStrings() {
    TfrmQDVBase<QDialog>::p_SetStrings();
    btnOK->setText(s_LangText(370));
    btnCancel->setText(s_LangText(456));
    chkChangePassword->setText(s_LangText(622));
    lblVisibility->setText(s_VerdanaLabelHtml(s_LangText(482)));
    lblFolder_name->setText(s_VerdanaLabelHtml(s_LangText(480)));
    // Clearing first keeps a repeated call from adding the two items again. It also resets the
    // choice to index 0, which ControlsToProps reads as public.
    cmbVisibility->clear();
    cmbVisibility->addItems({s_LangText(483), s_LangText(484)});
    cmbVisibility->setCurrentIndex(0);
    HTMLabel1->setText(s_VerdanaLabelHtml(s_LangText(QStringLiteral("folderpassword"))));
}

void TfrmCreateFolderProps::SetHeading(const QString& aCaption, const QString& aHeading,
                                       bool aForExistingFolder) {
    setWindowTitle(aCaption);
    Panel->setText(aHeading);
    // Cleared on every preparation. For a new folder the box is hidden, so it stays unchecked.
    chkChangePassword->setChecked(false);
    chkChangePassword->setVisible(aForExistingFolder);
}

void TfrmCreateFolderProps::PropsToControls(const TCreateFolderProps& aProps) {
    edFolderName->setText(aProps.Folder_Name);
    edFolderPassword->setText(aProps.Folder_Password);
    // Index 1 is private. Any other visibility shows as index 0, public.
    cmbVisibility->setCurrentIndex(aProps.Folder_Visibility == ItemVisibilityEnum::private_ ? 1 : 0);
}

void TfrmCreateFolderProps::ControlsToProps(TCreateFolderProps& aProps) const {
    aProps.Folder_Name = edFolderName->text().trimmed();
    aProps.Folder_Password = edFolderPassword->text().trimmed();
    aProps.Folder_Visibility =
        cmbVisibility->currentIndex() == 1 ? ItemVisibilityEnum::private_ : ItemVisibilityEnum::public_;
    // A typed password always counts as a change. An empty password counts only when the box is
    // checked; for example, box checked with an empty field gives true, box unchecked with an
    // empty field gives false.
    aProps.ChangeFolder_Password = chkChangePassword->isChecked() || !aProps.Folder_Password.isEmpty();
}

void TfrmCreateFolderProps::accept() {
    // A scratch record lets the check use the same trimming as ControlsToProps without touching
    // the caller's record. A name of spaces only keeps the dialog open and puts focus back on the
    // name field.
    TCreateFolderProps scratch;
    ControlsToProps(scratch);
    if (scratch.Folder_Name.isEmpty()) {
        edFolderName->setFocus();
        return;
    }
    QDialog::accept();
}

bool EditNewFolderProps(const QString& aParentFolderName, TCreateFolderProps& aProps) {
    // The reset keeps earlier values from reaching the dialog.
    aProps = TCreateFolderProps();
    // The caption is text 478 with the parent folder's name filled into its pattern, and the
    // heading is text 479.
    return ShowFolderDialog(FormatLogPattern(s_LangText(478), {aParentFolderName}), s_LangText(479), false,
                            aProps);
}

bool EditFolderProps(const QString& aFolderName, TCreateFolderProps& aProps) {
    // The same dialog with texts 478b and 479b, and with the change-password box shown.
    return ShowFolderDialog(FormatLogPattern(s_LangText(QStringLiteral("478b")), {aFolderName}),
                            s_LangText(QStringLiteral("479b")), true, aProps);
}
