#pragma once

#include "fQDVBase.h"
#include "fServerFileProps.Actions.h"

#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QString>

#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TServerFile;

// The properties of one of the user's files on the service: description,
// download-count limit, expiry date and visibility can be changed, the
// rest is shown.  Only what differs from the file is sent, through the
// actions of the window that opened the dialog.
class TfrmServerFileProps : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    explicit TfrmServerFileProps(QWidget* parent = nullptr);

    void p_SetStrings() override;
    // Shows the file's values; drops every edit.
    void LoadFromServerFile(const TServerFile* aFile);
    // Appends one update per changed field.  False (after telling the user)
    // when the download-count limit is not a whole number above 0.
    bool CollectChanges(TObjectList<TAPIFileUpdate>& aUpdates);
    bool IsModified() const;

    void SetActions(IfrmServerFilePropsActions* aActions) { useActions = aActions; }
    void SetServerFile(TServerFile* aFile) { FuseServerFile = aFile; }

    static constexpr int cClientWidth = 468;
    static constexpr int cClientHeight = 497;

    // The longest file name the heading shows whole.
    static constexpr int cMaxCaptionName = 100;
    // The heading for a file name: escaped, long names cut.
    static QString PanelCaption(const QString& aName);

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void ActionList1Update();
    void act_ApplyChangesExecute();
    void act_ClearChangesExecute();
    void SetExpiryDate(const std::optional<QDateTime>& aExpiry);
    std::optional<QDate> ChosenExpiryDate() const;
    void Changed(bool aSetFlag);

    QLabel* Panel;
    QLabel* lblDescription;
    QPlainTextEdit* memoDescription;
    QLabel* lblExpire_download;
    QLineEdit* edExpire_download;
    QLabel* lblExpire_time;
    QCheckBox* chkExpire_time;
    QDateEdit* edExpire_time;
    QLabel* lblVisibility;
    QComboBox* cmbVisibility;
    QLabel* lblSize;
    QLabel* lblSizeValue;
    QLabel* lblContent_type;
    QLabel* lblContent_typeValue;
    QLabel* lblPassword_protected_file;
    QLabel* lblPassword_protected_fileValue;
    QLabel* lblIs_Porn;
    QLabel* lblIs_Porn_Value;
    QLabel* lblIs_Porn_by_uploader;
    QLabel* lblIs_Porn_by_uploader_Value;
    QLabel* lblFileRating;
    QLabel* lblFileRatingValue;
    QLabel* lblFileURL;
    QLabel* llFileURL;
    QPushButton* btnApply;
    QPushButton* btnClearChanges;
    QPushButton* btnClose;
    QAction* act_ApplyChanges;
    QAction* act_ClearChanges;

    bool flag_Modified = false;
    bool FLoading = false;
    bool FPlacedInFrame = false;
    TServerFile* FuseServerFile = nullptr;
    QString Clear_Expire_time_Hint;
    IfrmServerFilePropsActions* useActions = nullptr;
};

// Shows the dialog for the file (which the caller keeps alive) and frees it.
void ShowServerFileProps(TServerFile* aFile, IfrmServerFilePropsActions* aActions);
