#pragma once

#include "fQDVBase.h"
#include "uHook.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QTimeEdit;
class QTreeWidget;
class QTreeWidgetItem;

// The remote-folder chooser on the automatic-download page: an account's
// folder tree in which the destination of finished downloads is chosen.
class TSettingsFolderChooser {
public:
    virtual ~TSettingsFolderChooser() = default;
    virtual QWidget* Widget() = 0;
    // The account whose folders are shown; empty: none.
    virtual void SetAccount(const QString& aLogin) = 0;
    virtual void SetFolderPath(const QString& aPath) = 0;
    // The chosen folder's path; empty when none is chosen.
    virtual QString FolderPath() const = 0;
};

// Calls of the settings dialog into parts built beside it.  Unset hooks do
// nothing (the folder chooser falls back to a plain path field).  Main
// thread only.
struct TSettingsDialogHooks {
    // Writes the error-report buffer to "report2.log" (the main window's
    // p_SaveErrorReports); done before the dialog opens the file.
    THook<void()> SaveErrorReports;
    // A language change: the file-manager, upload and download frames and
    // the crash reporter take their texts anew.  Every open window of the
    // program already has by then.
    THook<void()> LanguageChanged;
    // Makes the remote-folder chooser of the automatic-download page.
    THook<std::unique_ptr<TSettingsFolderChooser>(QWidget* aParent)> CreateFolderChooser;
};

TSettingsDialogHooks& SettingsDialogHooks();

// The program's remote-folder chooser: the account's folder tree behind a
// framed path bar (TSelectServerFolderFrame).
std::unique_ptr<TSettingsFolderChooser> NewServerFolderChooser(QWidget* aParent);

// The settings dialog: one page at a time, chosen in the tree on the left.
// The controls take the settings when it opens and give them back on Save;
// the language chosen in its list applies at once, saved or not.
class TfrmSettings : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    // The pages by number (a tree node carries its page's number).
    enum TPage {
        pgConnection = 0,
        pgGeneral = 1,
        pgDownloads = 2,
        pgDownloadAuto = 3,
        pgUploads = 4,
        pgArchives = 5,
        pgLanguage = 6,
        pgDownloadAutoFilter = 7,
        pgCount = 8
    };
    static constexpr int cClientWidth = 594;
    static constexpr int cClientHeight = 571;

    // Shows the dialog modally on that page, then writes the settings to
    // "setup.ini" whether it was saved or cancelled.
    static void Show(int InitialPage);

    explicit TfrmSettings(int aInitialPage, QWidget* parent = nullptr);
    ~TfrmSettings() override;

    void p_SetStrings() override;

protected:
    void FitClientSize();
    // The page of that number (inside the scroll area the stack holds).
    QWidget* Page(int aPage) const;
    QSize LeastPageSize() const;
    void showEvent(QShowEvent* event) override;

public slots:
    // Save stores the controls and applies them; any other result closes
    // with no change beyond the language already applied.
    void done(int aResult) override;

private:
    // ---- building (fSettings.cpp) ----
    void BuildForm();
    QWidget* BuildConnectionPage();
    QWidget* BuildGeneralPage();
    QWidget* BuildDownloadsPage();
    QWidget* BuildDownloadAutoPage();
    QWidget* BuildUploadsPage();
    QWidget* BuildArchivesPage();
    QWidget* BuildLanguagePage();
    QWidget* BuildDownloadAutoFilterPage();
    void BuildTree();
    void p_PrepareControls();
    void SetChoiceTexts(QComboBox* aBox, const QStringList& aTexts);
    // ---- behaviour (fSettings.cpp) ----
    void TreeView1Change();
    // The page shown takes the stack's room and shows the scroll bars its
    // own content needs there.
    void FitShownPage();
    void SelectPage(int aPage);
    void TrackBufferChange();
    void p_UpdateFilterGroup();
    void rgUploadBatchModeClick();
    void daCmbUsersChange();
    void btnSelectSaveDirClick();
    void UpdateSaveDirActions();
    // The entry of exactly that text; -1 when there is none.
    static int ExactIndex(const QComboBox* aBox, const QString& aText);
    // Puts the folder first into the history when it is not in it.
    void PutSaveDirFirst(const QString& aFolder);
    // The edit shows the folder (its entry chosen when it has one).
    void ShowSaveDir(const QString& aFolder);
    void actClearSaveDirHistoryExecute();
    void actRemoveFromHistoryExecute();
    void btnShowClick();
    void btnDeleteClick();
    void btnOpenEurekaLogFolderClick();
    void p_FillLanguages();
    void p_SelectCurrentLanguage();
    void listLanguagesClick();
    void p_ApplyLanguage();
    // ---- settings in and out (fSettings.Values.cpp) ----
    void p_LoadFromSettings();
    void p_SaveToSettings();
    void p_FillDownloadAutoAccounts();
    void LoadSaveDirs();
    // Chooses the item of that size; false (item 0 chosen) when none is.
    static bool SelectSocketBuffer(QComboBox* aBox, int aBytes);

    int fUseInitialPage;
    // The language list is being filled or selected by the dialog itself.
    bool FFillingLanguages = false;

    QLabel* LabelTitle = nullptr;
    QTreeWidget* TreeView1 = nullptr;
    QStackedWidget* PageControl1 = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnCancel = nullptr;
    QLabel* PageCaptions[pgCount]{};

    // connection
    QLabel* lblHTTPimplementation = nullptr;
    QComboBox* cbHTTPimplementation = nullptr;
    QGroupBox* grpHTTP = nullptr;
    QLabel* lblDownTimeout = nullptr;
    QLabel* lblUpTimeout = nullptr;
    QLabel* lblDownBuffer = nullptr;
    QLabel* lblUpBuffer = nullptr;
    QLineEdit* Edit_downHTTP_Timeout = nullptr;
    QLineEdit* Edit_upHTTP_Timeout = nullptr;
    QComboBox* ComboDownBuffer = nullptr;
    QComboBox* ComboUpBuffer = nullptr;
    QGroupBox* grpProxy = nullptr;
    QLabel* lblProxyServer = nullptr;
    QLabel* lblProxyUser = nullptr;
    QLineEdit* EditProxyServer = nullptr;
    QLineEdit* EditProxyPort = nullptr;
    QLineEdit* EditProxyUsername = nullptr;
    QLineEdit* EditProxyPassword = nullptr;
    // general
    QGroupBox* grpSaveDir = nullptr;
    QComboBox* EditSaveDir = nullptr;
    QPushButton* btnSelectSaveDir = nullptr;
    QAction* actClearSaveDirHistory = nullptr;
    QAction* actRemoveFromHistory = nullptr;
    QGroupBox* grpConfirm = nullptr;
    QCheckBox* CheckConfirmEnd = nullptr;
    QCheckBox* CheckConfirmFileRemove = nullptr;
    QCheckBox* CheckOneInstance = nullptr;
    QCheckBox* CheckButtonCaptions = nullptr;
    QCheckBox* CheckUpdate = nullptr;
    QCheckBox* CheckExpertTerminal = nullptr;
    QCheckBox* checkShowGrids = nullptr;
    QCheckBox* checkShowAlerts = nullptr;
    QCheckBox* CheckHideFromTaskbar = nullptr;
    QCheckBox* cbLog = nullptr;
    QPushButton* btnShow = nullptr;
    QPushButton* btnDelete = nullptr;
    QPushButton* btnOpenEurekaLogFolder = nullptr;
    QCheckBox* chkDownTimedQueue = nullptr;
    QLabel* lblDownTimedQueue = nullptr;
    QTimeEdit* edtDownTimedQueueTimeToRun = nullptr;
    // downloads
    QGroupBox* grpBuffer = nullptr;
    QSlider* TrackBuffer = nullptr;
    QCheckBox* boxAutoBuffer = nullptr;
    QLabel* Label_Buffer = nullptr;
    QLabel* memBufferHelp = nullptr;
    QLabel* lblAttemptsMax = nullptr;
    QSpinBox* SpinAttemptsMax = nullptr;
    QLabel* lblMDownloads = nullptr;
    QSpinBox* SpinMDownloads = nullptr;
    QCheckBox* CheckRemoveFinishedDownloads = nullptr;
    QGroupBox* grpDownErrRc = nullptr;
    QCheckBox* cbDownErrRcActive = nullptr;
    QLabel* lblDownErrRcLimit = nullptr;
    QSpinBox* SpinDownErrRcLimit = nullptr;
    QLabel* lblDownloadConflictAction = nullptr;
    QComboBox* cmbDownloadConflictAction = nullptr;
    // automatic download
    QCheckBox* daChkEnableDownloadAuto = nullptr;
    QLabel* lblDaUsers = nullptr;
    QComboBox* daCmbUsers = nullptr;
    QLabel* lblDaRefresh = nullptr;
    QSpinBox* daSpinRefreshInterval = nullptr;
    QLabel* lblDaRefreshUnit = nullptr;
    QCheckBox* daChkScheduleToQueue = nullptr;
    QGroupBox* grpDaWhenFinished = nullptr;
    QRadioButton* daRbWhenFinished1 = nullptr;
    QRadioButton* daRbWhenFinished2 = nullptr;
    QRadioButton* daRbWhenFinished3 = nullptr;
    std::unique_ptr<TSettingsFolderChooser> daFrameSelFolder;
    QLabel* memDaHelp = nullptr;
    // automatic-download file types
    QCheckBox* chkUseDaGrpFilter = nullptr;
    QGroupBox* daGrpFilter = nullptr;
    QCheckBox* daFilterItems[5]{};
    // uploads
    QCheckBox* CheckRemoveFinishedUploads = nullptr;
    QLabel* lblUploadAttempts = nullptr;
    QSpinBox* seUploadAttempts = nullptr;
    QLabel* lblFileAccessibility = nullptr;
    QComboBox* cmbFileAccessibility = nullptr;
    QGroupBox* rgUploadBatchMode = nullptr;
    QButtonGroup* rgUploadBatchModeItems = nullptr;
    QRadioButton* rbUploadBatchSimple = nullptr;
    QRadioButton* rbUploadBatchMulti = nullptr;
    QCheckBox* chkUploadBatchAutoCommit = nullptr;
    QLabel* memUploadHelp = nullptr;
    // archives
    QCheckBox* CheckRARDeleteFiles = nullptr;
    QCheckBox* CheckRARIMGPreview = nullptr;
    QLabel* lblRARNote = nullptr;
    // language
    QLabel* lblLanguages = nullptr;
    QListWidget* listLanguages = nullptr;
};
