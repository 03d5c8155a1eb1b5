#pragma once

#include "uHook.h"
#include "uSettings.h"
#include "uShared.Icons.h"
#include "uUpload.h"

#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QScrollArea;
class QSplitter;
class QToolButton;
class QTreeWidget;
class TAdvListView;
class TGroupOrderProxy;
class TMainForm;
class TMemIniFile;

// What the upload-parameters chooser asks and answers.
struct TUploadParams {
    QString Account;
    VirtualItemVisibilityEnum Visibility = VirtualItemVisibilityEnum::vispublic;
    QString Folder;
    bool Adult = false;
};

// Calls of the upload page into windows built beside it.  Unset: the
// command does nothing (a chooser answers "cancelled").
struct TUploadListFrameHooks {
    // The add-upload dialog; the list is sorted after it.
    THook<void()> ShowAddUpload;
    // The account, visibility, folder and adult-flag chooser, opened with
    // the initial values (an empty account as a line break).
    THook<std::optional<TUploadParams>(const TUploadParams& aInitial)> SelectUploadParams;
};

TUploadListFrameHooks& UploadListFrameHooks();

// The chooser dialog that the main window opens for SelectUploadParams.
std::optional<TUploadParams> SelectUploadParamsDialog(const TUploadParams& aInitial);

// The upload page: the list of uploads, and beside it the batches of the
// multi-file mode with their commands; the commands, menus, column layout
// (kept in "setup.ini") and sorting.  The work is done by the upload list's
// operations; the page decides what is enabled and shows the rows.
class TUpListViewFrame : public QWidget {
    Q_OBJECT

public:
    // The list rows that are selected.
    QList<int> SelectedRows() const;
    static constexpr int cColumnCount = 10;

    static TUpListViewFrame* QDVCreateFrame(QWidget* aOwner, QWidget* aParent);

    void p_BuildColumns();
    void p_ShowFrame();
    void p_SetStrings();
    void p_ApplyBatchSettings(const TUploadBatchSettings& aValue);
    void p_WriteBatchPanelTitle();
    void p_SaveLayout(TMemIniFile& aIni) const;
    void p_RestoreLayout();
    void p_RememberRelativeColWidths();
    void p_RestoreRelativeColWidths();
    int ItemsSelectedCount() const;
    int ItemsTotalCount() const;
    // The selected upload's row of the list (the first one as shown); -1.
    int SelectedRow() const;
    QList<int> SelectedBatchRows() const;
    void UploadActionsUpdate();
    void PopupUploadMenuPopup();
    // The info view's values of the selected upload.
    void WriteUploadInfo(QTreeWidget* aInfoView) const;

    // ---- components ----
    QSplitter* upSplitterVertical = nullptr;
    TAdvListView* UP_URLView = nullptr;
    QWidget* PanelBatchLvParent = nullptr;
    QScrollArea* BatchPanelScroll = nullptr;
    QWidget* BatchesPanelTop = nullptr;
    QLabel* BatchesPanelTitle = nullptr;
    QToolButton *btnCommitSelected = nullptr, *btnStopSelected = nullptr, *btnDeleteSelected = nullptr;
    TAdvListView* UP_BatchListView = nullptr;
    QMenu* PopupUploadMenu = nullptr;
    QMenu* pu_Stop = nullptr;
    QMenu* mnuitemsUploadColumnsList = nullptr;
    // The main window's column menu of this list.
    QMenu* menu_UColumns = nullptr;
    TImageList ilBatches;
    int ilbatchesNewOffset = 0;
    QAction *aStartQ = nullptr, *auStartQFromHere = nullptr, *aStart = nullptr, *aStop = nullptr,
            *aStopAll = nullptr, *aStopAllExceptQ = nullptr, *aStopOnlyQ = nullptr, *aAdd = nullptr,
            *aRemove = nullptr, *aRemoveFinished = nullptr, *aMoveFirst = nullptr, *aMoveUp = nullptr,
            *aMoveDown = nullptr, *aMoveLast = nullptr, *auExternalyOpen = nullptr,
            *auOpenFileLocation = nullptr, *auOpenURL = nullptr, *auSaveURLS = nullptr,
            *auChangeAccount = nullptr, *aCommitAllBatches = nullptr, *aCommitSelectedBatches = nullptr,
            *aDeleteAllBatches = nullptr, *aDeleteSelectedBatches = nullptr, *aStopAllBatches = nullptr,
            *aStopSelectedBatches = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    explicit TUpListViewFrame(QWidget* aParent);
    void BuildViews();
    void BuildActions();
    void BuildMenus();
    void ConnectViews();
    TUploadPtr SelectedUpload() const;
    void SortWhenByStatus();
    void ShowSortArrow();
    bool AutoColumnWidths() const;
    // With automatic widths: the columns the user did not size fitted
    // again to their texts.
    void RefitColumns();
    // With automatic widths: the shares applied again at once.
    void ApplySharesAgain();
    void AfterRowsRemoved();
    // The batch status column as wide as its widest label, unless the user
    // sized it.
    void FitBatchStatusColumn();
    // The batch panel no narrower than the statuses and labels shown need.
    void WidenBatchPanel();
    // The batch list no lower than its header and one batch.
    void KeepBatchPanelWhole();

    // ---- event handlers ----
    void UP_URLViewClick();
    void UP_URLViewColumnClick(int aColumn);
    void UPopupColumnsClick(QAction* aItem);

    // ---- actions ----
    void RemoveExecute();
    void RemoveFinishedExecute();
    void MoveSelected(int aStep, bool aToEnd);
    void p_ChangeAccount();
    void p_OpenSelected(int aWhat);

    int fLastListViewWidth = 0;
    // The stored width of the batch label column, which takes the panel's rest.
    int fBatchLabelWidth = 230;
    std::array<double, cColumnCount> fListViewRCW{};
    bool fFrameCreated = false;
    TGroupOrderProxy* FProxy = nullptr;
};

// The upload page on the main window's upload page, tied to the window
// (selection, commands, status texts, info view, batch settings, layout).
TUpListViewFrame* InstallUploadListFrame(TMainForm* aForm);
// Writes the page's layout into "setup.ini" (none without the page).
void UploadListSaveLayout();
// The page in the main window; none before it is made or after it went.
TUpListViewFrame* UploadListFrame();
