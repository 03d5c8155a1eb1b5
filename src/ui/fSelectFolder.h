#pragma once

#include "fQDVBase.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class TSelectServerFolderFrame;

// Chooses another folder of one account (the target of moved files).
class TfrmSelectFolder : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    explicit TfrmSelectFolder(QWidget* parent = nullptr);

    void p_SetStrings() override;

    // True on OK with the chosen folder's path, which is put first in the
    // account's folder history.  An unknown account: an error box and false.
    static bool SelectFolder(const QString& aAccount, const QString& aInitialFolderPath,
                             const QString& aCaption, const QString& aPanelText, QString& SelectedFolderPath);

protected:
    // OK closes only with a folder other than the initial one.
    void accept() override;

private:
    QWidget* AdvSmoothPanel1;
    QLabel* imgPanel;
    QLabel* lblHeading;
    QLabel* lbFolder;
    QLabel* imgAvatar;
    TSelectServerFolderFrame* frameSelFolder;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QString fAccount;
    QString fInitialFolderPath;
};
