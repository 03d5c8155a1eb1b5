#pragma once

#include "fQDVBase.h"
#include "uAccounts.h"
#include "uDownload.h"

#include <QDialog>
#include <QList>
#include <QString>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// A link handed to the add-download dialog, with the account it came from
// when the caller knows one (the file manager's files).
struct TAddDownloadLink {
    QString URL;
    TUserParamsPtr Account;
};
using TAddDownloadLinks = QList<TAddDownloadLink>;

// The user types or pastes links, picks the account and confirms: the links
// of the service's hosts become downloads.
class TfrmAddDownload : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    // Creates, shows and frees the dialog.  Without a list the memo starts
    // with the service links of the clipboard.  With AutoAccept the dialog
    // confirms itself as soon as it shows (it stays open only when the
    // links cannot be taken).
    static void Show(bool AutoAccept, tWhenDownloadItemAddedAction WhenDownloadsAdded,
                     const TAddDownloadLinks* UseURLList = nullptr);

    explicit TfrmAddDownload(QWidget* parent = nullptr);

    void p_SetStrings() override;

    static constexpr int cMinWidth = 520;
    static constexpr int cMinHeight = 420;

protected:
    // The close check: OK closes only once the links were taken.
    void done(int aResult) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FillAccounts();
    void ReadSize();
    void SaveSize() const;
    void AddAcceptedLinks(const TAddDownloadLinks& aLinks);
    void AddClipboardLinks();
    bool CanCloseWithOk();
    bool AcceptLinks();
    QString SelectedLogin() const;

    tWhenDownloadItemAddedAction fWhenDownloadsAdded = tWhenDownloadItemAddedAction::wdaNone;
    bool fAutoAccept = false;
    // The accounts of ComboAccounts, item by item.
    QList<TUserParamsPtr> FComboAccounts;

    QLabel* imgHeader;
    QLabel* LabelTitle;
    QLabel* LabelAddress;
    QPlainTextEdit* MemoURL;
    QAction* menu_SelectAll;
    QLabel* LabelAccount;
    QComboBox* ComboAccounts;
    QLabel* LabelExistFile;
    QWidget* PanelButtons;
    QPushButton* btnOk;
    QPushButton* btnCancel;
};

// The entry the download frame and the file manager open the dialog by.
void ShowAddDownloadDialog(bool AutoAccept, tWhenDownloadItemAddedAction WhenDownloadsAdded,
                           const TAddDownloadLinks* UseURLList = nullptr);
