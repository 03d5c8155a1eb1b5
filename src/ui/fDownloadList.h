#pragma once

#include "uDownload.h"
#include "uHook.h"

#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QAction;
class QMenu;
class TAdvListView;
class TMemIniFile;
class TMainForm;

// Calls of the download page into windows built beside it.  Unset: the
// command does nothing (a chooser answers "cancelled").
struct TDownloadListFrameHooks {
    // The add-download dialog, then the list is sorted; with aAutoAccept
    // filled from the clipboard and accepted at once.
    THook<void(bool aAutoAccept)> ShowAddDownload;
    // The save-links dialog of the download list.
    THook<void()> SaveURLsOfDownload;
    // The download-account chooser, opened with aInitial; the chosen login.
    THook<std::optional<QString>(const QString& aInitial)> SelectDownloadAccount;
};

TDownloadListFrameHooks& DownloadListFrameHooks();

// The download page: the list of all downloads with its commands, menus,
// column layout (kept in "setup.ini") and sorting.  The work is done by the
// download list's operations; the page decides what is enabled and shows
// the rows.
class TDownListViewFrame : public QWidget {
    Q_OBJECT

public:
    // The list rows that are selected.
    QList<int> SelectedRows() const;
    static constexpr int cColumnCount = 12;

    // Made hidden on aParent, its columns built and its view handed the
    // download list's rows.
    static TDownListViewFrame* QDVCreateFrame(QWidget* aOwner, QWidget* aParent);

    void p_BuildColumns();
    void p_ShowFrame();
    void p_SetStrings();
    void p_RestoreLayout();
    void p_SaveLayout(TMemIniFile& aIni) const;
    void p_RememberRelativeColWidths();
    void p_RestoreRelativeColWidths();
    int ItemsSelectedCount() const;
    int ItemsTotalCount() const;
    // The selected row (the first one as shown); -1 for none.
    int SelectedRow() const;
    // Enables the commands for the current state (also done by itself).
    void DownloadActionsUpdate();
    void PopupDownloadMenuPopup();

    // ---- components ----
    TAdvListView* Down_URLView = nullptr;
    QMenu* PopupDownloadMenu = nullptr;
    QMenu* pd_Stop = nullptr;
    QMenu* mnuitemsDownloadColumnsList = nullptr;
    // The main window's column menu of this list.
    QMenu* menu_DColumns = nullptr;
    QAction *aStartQ = nullptr, *aStartDownQ = nullptr, *adStartQFromHere = nullptr, *aStart = nullptr,
            *aStop = nullptr, *aStopAll = nullptr, *aStopAllExceptQ = nullptr, *aStopOnlyQ = nullptr,
            *aPause = nullptr, *aAdd = nullptr, *aRemove = nullptr, *aRemoveFinished = nullptr,
            *aMoveFirst = nullptr, *aMoveUp = nullptr, *aMoveDown = nullptr, *aMoveLast = nullptr,
            *adExternalyOpen = nullptr, *adOpenFileLocation = nullptr, *adOpenURL = nullptr,
            *adSaveURLS = nullptr, *aAddDownloadFromClipboard = nullptr, *adChangeAccount = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    explicit TDownListViewFrame(QWidget* aParent);
    void BuildActions();
    void BuildMenus();
    void ConnectView();
    TDownloadPtr SelectedDownload() const;
    void SortWhenByStatus();
    void AfterRowsRemoved();
    void ShowSortArrow();
    bool AutoColumnWidths() const;
    // With automatic widths: the columns the user did not size fitted
    // again to their texts.
    void RefitColumns();
    // With automatic widths: the shares applied again at once.
    void ApplySharesAgain();
    void SetColumnShown(int aColumn, bool aShown, int aWidth);

    // ---- event handlers ----
    void Down_URLViewClick();
    void Down_URLViewColumnClick(int aColumn);
    void Down_URLViewColumnRightClick(int aColumn, const QPoint& aGlobalPos);
    void Down_URLViewColumnSized();
    void DPopupColumnsClick(QAction* aItem);
    QString Down_URLViewInfoTip(int aRow) const;

    // ---- actions ----
    void StartExecute();
    void QueueExecute(bool aFromHere);
    void PauseExecute();
    void RemoveExecute();
    void RemoveFinishedExecute();
    void p_MoveSelectedUp();
    void p_MoveSelectedDown();
    void p_MoveSelectedFirst();
    void p_MoveSelectedLast();
    void AfterMove();
    void AddExecute(bool aAutoAccept);
    void p_ChangeAccount();
    void p_OpenSelected(int aWhat);

    int fLastListViewWidth = 0;
    std::array<double, cColumnCount> fListViewRCW{};
    bool fFrameCreated = false;
    // The clipboard held text when it last changed.
    bool fClipboardHasText = false;
};

// The download page on the main window's download page: made, shown and
// tied to the window (selection, commands, layout).  Returns the frame.
TDownListViewFrame* InstallDownloadListFrame(TMainForm* aForm);
// Writes the page's layout into "setup.ini" (none without the page).
void DownloadListSaveLayout();
// The page in the main window; none before it is made or after it went.
TDownListViewFrame* DownloadListFrame();
