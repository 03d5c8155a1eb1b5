#pragma once

#include "fQDVBase.h"
#include "uServerFiles.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Name, visibility and password of a new folder, or of an existing one for
// change.  Fills a record and sends nothing itself.
class TfrmCreateFolderProps : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    explicit TfrmCreateFolderProps(QWidget* parent = nullptr);

    void p_SetStrings() override;
    void PropsToControls(const TCreateFolderProps& aProps);
    void ControlsToProps(TCreateFolderProps& aProps) const;
    // Prepares the dialog for a new folder or for an existing one.
    void SetHeading(const QString& aCaption, const QString& aHeading, bool aForExistingFolder);

protected:
    // OK closes only with a folder name.
    void accept() override;

private:
    QLabel* Panel;
    QLabel* lblFolder_name;
    QLineEdit* edFolderName;
    QLabel* lblVisibility;
    QComboBox* cmbVisibility;
    QCheckBox* chkChangePassword;
    QLabel* HTMLabel1;
    QLineEdit* edFolderPassword;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

// The new folder's properties under the parent folder: true on OK with the
// record filled (it is reset first).
bool EditNewFolderProps(const QString& aParentFolderName, TCreateFolderProps& aProps);
// The folder's properties for change, starting from the record: true on OK
// with the record read back.
bool EditFolderProps(const QString& aFolderName, TCreateFolderProps& aProps);
