// The download page: its view, columns, menus, texts and layout.
#include "fDownloadList.h"

#include "fMain.h"
#include "uDownload.Views.h"
#include "uGlobalQDVLog.h"
#include "uIniFile.h"
#include "uListViewHelper.Delegate.h"
#include "uListViewHelper.Frame.h"
#include "uListViewHelper.h"
#include "uSettings.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Each entry is the language-text id that p_SetStrings puts on the column menu entry of the same
// index, so the order must follow the columns.
constexpr std::array<int, TDownListViewFrame::cColumnCount> cColumnTitles{119, 121, 233, 120, 122, 123,
                                                                          124, 125, 126, 127, 128, 129};
// One width per column in column order, handed to RestoreListColumns together with the two keys
// below.
const QList<int> cDefaultWidths{35, 323, 95, 0, 0, 79, 86, 0, 74, 71, 0, 95};
// p_RestoreLayout reads this key from setup.ini and p_SaveLayout writes it, so changing the key
// loses every saved layout.
const QString cWidthsKey = QStringLiteral("downurlcolwidths");
// The columns whose width the user set by the header (the widths alone do not tell).
const QString cSizedKey = QStringLiteral("downurlcolsized");

// The installed frame: set by InstallDownloadListFrame and cleared when that frame is destroyed.
// DownloadListSaveLayout and DownloadListFrame read it, and both see null before install.
TDownListViewFrame* gFrame = nullptr;

} // namespace

// The function-local static is made on the first call, and every later caller gets that same hooks
// object.
TDownloadListFrameHooks& DownloadListFrameHooks() {
    static TDownloadListFrameHooks hooks;
    return hooks;
}

// Actions and menus are built here, before QDVCreateFrame swaps menu_DColumns and builds the
// columns into the menus.
TDownListViewFrame::TDownListViewFrame(QWidget* aParent) : QWidget(aParent) {
    setObjectName(QStringLiteral("DownListViewFrame"));
    Down_URLView = new TAdvListView(this);
    Down_URLView->setObjectName(QStringLiteral("Down_URLView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Down_URLView);
    BuildActions();
    BuildMenus();
}

TDownListViewFrame* TDownListViewFrame::QDVCreateFrame(QWidget* aOwner, QWidget* aParent) {
    auto* frame = new TDownListViewFrame(aParent);
    // Stays hidden until p_ShowFrame, which runs after the layout is restored and the texts are
    // set.
    frame->hide();
    // The page takes what the window leaves it; the bottom panel keeps its height.
    frame->setMinimumSize(1, 1);
    // Only a parent that has a layout takes the frame into it; otherwise the frame stays a plain
    // child widget.
    if (aParent && aParent->layout()) {
        aParent->layout()->addWidget(frame);
    }
    // The window's View menu is the one the user opens; a frame of its own
    // keeps the menu it made.
    if (auto* form = qobject_cast<TMainForm*>(aOwner); form && form->menu_DColumns) {
        // The frame's own menu is deleted before the pointer is taken over. From then on the frame
        // fills the window's menu, but does not own it.
        delete frame->menu_DColumns;
        frame->menu_DColumns = form->menu_DColumns;
    }
    // Runs after the swap above, so the column entries land in the window's menu and not in the
    // deleted one.
    frame->p_BuildColumns();
    // The view shows the download list's own rows.
    frame->Down_URLView->setModel(TuDownloadViews::Model());
    // The delegate gets the link and account columns as a pair, the status column, and the model
    // roles that carry the icon index and the progress.
    frame->Down_URLView->setItemDelegate(
        new TListItemDelegate(frame->Down_URLView, TListKind::lkDownload,
                              {{TDownloadListModel::colLink, TDownloadListModel::colAccount},
                               TDownloadListModel::colStatus,
                               TDownloadListModel::IconIndexRole,
                               TDownloadListModel::ProgressRole}));
    // The model must be set first: ConnectView connects to Down_URLView->model(), and with no
    // model that connection would find nothing.
    frame->ConnectView();
    // Until this flag is set, resizeEvent and ViewportResized do nothing, so resizes during
    // construction apply no shares.
    frame->fFrameCreated = true;
    return frame;
}

// Both column menus get the same entries and the same handler, so a toggle from the header popup
// or from the window's menu runs DPopupColumnsClick either way.
void TDownListViewFrame::p_BuildColumns() {
    ApplyListViewStyle(Down_URLView);
    const auto click = [this](QAction* item) { DPopupColumnsClick(item); };
    BuildColumnMenu(mnuitemsDownloadColumnsList, cColumnCount, click);
    BuildColumnMenu(menu_DColumns, cColumnCount, click);
}

// The layout is restored before the texts, so the refit in p_SetStrings starts from the stored
// widths and the shares taken from them.
void TDownListViewFrame::p_ShowFrame() {
    p_RestoreLayout();
    p_SetStrings();
    ScaleListViewToDPI(Down_URLView);
    show();
    ShowSortArrow();
    DownloadActionsUpdate();
}

void TDownListViewFrame::p_SetStrings() {
    // Each tuple holds an action, its caption and its tooltip. An empty tooltip makes the caption
    // serve as the tooltip; for example, aStopAll shows text 331 for both.
    const QList<std::tuple<QAction*, QString, QString>> texts{
        {aStartQ, s_LangText(183), s_LangText(183)},
        {aStartDownQ, s_LangText(560), s_LangText(560)},
        {adStartQFromHere, s_LangText(QStringLiteral("183b")), QString()},
        {aStart, s_LangText(11), s_LangText(11)},
        {aStop, s_LangText(330), s_LangText(12)},
        {aStopAll, s_LangText(331), QString()},
        {aStopAllExceptQ, s_LangText(332), QString()},
        {aStopOnlyQ, s_LangText(333), QString()},
        {aPause, s_LangText(279), s_LangText(279)},
        {aAdd, s_LangText(9), s_LangText(282)},
        {aRemove, s_LangText(10), s_LangText(283)},
        {aRemoveFinished, s_LangText(239), s_LangText(239)},
        {aMoveFirst, s_LangText(236), s_LangText(236)},
        {aMoveUp, s_LangText(268), s_LangText(205)},
        {aMoveDown, s_LangText(269), s_LangText(206)},
        {aMoveLast, s_LangText(237), s_LangText(237)},
        {adExternalyOpen, s_LangText(246), QString()},
        {adOpenFileLocation, s_LangText(488), QString()},
        {adOpenURL, s_LangText(245), QString()},
        {adSaveURLS, s_LangText(260), QString()},
        {adChangeAccount, s_LangText(502), QString()},
    };
    for (const auto& [action, caption, hint] : texts) {
        action->setText(caption);
        action->setToolTip(hint.isEmpty() ? caption : hint);
    }
    pd_Stop->setTitle(s_LangText(12));
    for (QMenu* menu : {mnuitemsDownloadColumnsList, menu_DColumns}) {
        // Bounded by both the column count and the menu's real entries, so a shorter menu is never
        // indexed past its end. This assumes the first entries are the columns, in order.
        for (int column = 0; column < cColumnCount && column < menu->actions().size(); ++column) {
            menu->actions()[column]->setText(s_LangText(cColumnTitles[column]));
        }
    }
    TuDownloadViews::Model()->HeadersChanged();
    // Captions of another language may need other widths.
    RefitColumns();
}

// ---- the layout --------------------------------------------------------------------

void TDownListViewFrame::p_RestoreLayout() {
    {
        // The braces limit the read access to the restore. The last argument is false here and
        // true in DownloadListSaveLayout, which writes.
        TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, false);
        if (ini) {
            RestoreListColumns(Down_URLView, *ini.File(), cWidthsKey, cSizedKey, cDefaultWidths,
                               {mnuitemsDownloadColumnsList, menu_DColumns});
        }
    }
    // Shares are taken from the widths just restored, so later resizes scale the saved layout.
    p_RememberRelativeColWidths();
    // The rows carry their own colours; the setting asks for lines between cells.
    Down_URLView->SetGridLines(GetSettings()->ShowGridInLists());
}

// Writes the same two keys that p_RestoreLayout reads. The caller opens and closes the file.
void TDownListViewFrame::p_SaveLayout(TMemIniFile& aIni) const {
    SaveListColumns(Down_URLView, aIni, cWidthsKey, cSizedKey);
}

void TDownListViewFrame::p_RememberRelativeColWidths() {
    // The copy stops at the shorter of the two lengths: extra shares are dropped, and columns with
    // no share keep their earlier value.
    const QList<double> shares = ListColumnShares(Down_URLView);
    for (int column = 0; column < cColumnCount && column < shares.size(); ++column) {
        fListViewRCW[column] = shares[column];
    }
}

void TDownListViewFrame::p_RestoreRelativeColWidths() {
    // ApplySharesAgain sets fLastListViewWidth to 0 before calling this, which is how it asks for
    // the shares to be applied at once.
    ApplyListColumnShares(Down_URLView, QList<double>(fListViewRCW.cbegin(), fListViewRCW.cend()),
                          fLastListViewWidth);
}

void TDownListViewFrame::RefitColumns() {
    // Without automatic widths, the widths the user set stay untouched.
    if (AutoColumnWidths()) {
        RefitListColumns(Down_URLView, QList<double>(fListViewRCW.cbegin(), fListViewRCW.cend()),
                         fLastListViewWidth);
    }
}

void TDownListViewFrame::ApplySharesAgain() {
    if (AutoColumnWidths()) {
        fLastListViewWidth = 0;
        p_RestoreRelativeColWidths();
    }
}

int TDownListViewFrame::ItemsSelectedCount() const {
    return Down_URLView->SelectedRowCount();
}

int TDownListViewFrame::ItemsTotalCount() const {
    return Down_URLView->RowCount();
}

bool TDownListViewFrame::AutoColumnWidths() const {
    // False when there is no main window or no such menu item, so the frame then keeps fixed
    // widths.
    const TMainForm* form = TMainForm::Instance();
    return form && form->menu_AutoColWidth && form->menu_AutoColWidth->isChecked();
}

void TDownListViewFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Resizes that arrive before QDVCreateFrame finishes are ignored.
    if (!fFrameCreated) {
        return;
    }
    if (AutoColumnWidths()) {
        p_RestoreRelativeColWidths();
    }
    // Progress bars are repainted on every resize after creation, with or without automatic
    // widths.
    TuDownloadViews::DOWNW_RepaintDownProgressBars();
}

// ---- the view's events ---------------------------------------------------------------

void TDownListViewFrame::ConnectView() {
    // The callbacks are passed by position. aRemove and aRemoveFinished are wrapped by
    // TriggerWhenEnabled together with a refresh of the commands.
    WatchListViewEvents(Down_URLView,
                        {[this] { TuDownloadViews::DOWNW_DownloadURLViewDoOnDblClick(SelectedRow()); },
                         TriggerWhenEnabled(aRemove, [this] { DownloadActionsUpdate(); }),
                         TriggerWhenEnabled(aRemoveFinished, [this] { DownloadActionsUpdate(); }),
                         [this] { Down_URLViewClick(); },
                         [this](QPoint aAt) {
                             // The menu's entries are brought up to date before it opens at the
                             // given point.
                             PopupDownloadMenuPopup();
                             PopupDownloadMenu->popup(aAt);
                         }});
    // The tooltip text comes from Down_URLViewInfoTip; rows it returns an empty string for get no
    // tip.
    Down_URLView->SetInfoTip([this](int row) { return Down_URLViewInfoTip(row); });
    connect(Down_URLView, &TAdvListView::ColumnClicked, this, &TDownListViewFrame::Down_URLViewColumnClick);
    connect(Down_URLView, &TAdvListView::ColumnRightClicked, this,
            &TDownListViewFrame::Down_URLViewColumnRightClick);
    // The view's width changes without the page's too (a scroll bar).
    // The sort arrow takes room from the caption beside it.
    connect(Down_URLView->header(), &QHeaderView::sortIndicatorChanged, this, [this] { RefitColumns(); });
    // A cell that grew (a size found, a speed) takes the room others leave.
    WhenRowsChange(Down_URLView, [this] { RefitColumns(); });
    // A change in viewport width, such as a scroll bar appearing, applies the shares again even
    // when the frame's own size stayed the same.
    connect(Down_URLView, &TAdvListView::ViewportResized, this, [this] {
        if (fFrameCreated && AutoColumnWidths()) {
            p_RestoreRelativeColWidths();
        }
    });
    // After the user drags a column edge, the new shares are recorded, so later resizes keep the
    // user's proportions.
    connect(Down_URLView, &TAdvListView::ColumnResizedByUser, this, [this] { Down_URLViewColumnSized(); });
    // Whenever header data changes, the arrow is shown again from the stored sort setting.
    connect(Down_URLView->model(), &QAbstractItemModel::headerDataChanged, this, [this] { ShowSortArrow(); });
    // The commands follow the runs as they start and end, the selected
    // rows, and the clipboard as it changes, never a clock: a long list
    // costs nothing while it sits.
    const std::function<void()> look = KeepActionsUpdated(
        this, {Down_URLView}, [this] { DownloadActionsUpdate(); }, TActionsWatch::awSelectedRows);
    // The update function that KeepActionsUpdated returns also runs on every change of the
    // download runs.
    connect(&TDownloadRuns::Instance(), &TDownloadRuns::Changed, this, look);
    // The clipboard is read when its owner changed it, not at every look
    // (each read is a round trip to the display server).
    const auto readClipboard = [this] {
        const QClipboard* clipboard = QGuiApplication::clipboard();
        // True only for non-empty text. The result is cached so the commands can test it without
        // reading the clipboard.
        fClipboardHasText = clipboard && !clipboard->text().isEmpty();
    };
    // Read once here, so the flag is right before the first clipboard change arrives.
    readClipboard();
    // With no clipboard, nothing is connected and the flag keeps the value from the first read,
    // which is false.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        connect(clipboard, &QClipboard::dataChanged, this, [this, readClipboard] {
            readClipboard();
            DownloadActionsUpdate();
        });
    }
}

void TDownListViewFrame::Down_URLViewClick() {
    TuDownloadViews::SetDownloadViewClicked(true);
    // Returns a source row; a negative value means there is no row to select again.
    const int row = TuDownloadViews::DOWNW_DownloadURLViewDoOnClick(SelectedRow());
    // A click that left nothing selected selects the row chosen before.
    if (row >= 0 && SelectedRow() < 0) {
        Down_URLView->SelectSourceRow(row);
    }
}

QString TDownListViewFrame::Down_URLViewInfoTip(int aRow) const {
    // A tip is shown only when the status is dsFull and fvDownloadAuto is set. A row with no
    // download gets an empty text.
    const TDownloadPtr download = TuDownloadViews::GetListedDownload(aRow);
    if (download && download->fvStatus.load() == TDownloadStatus::dsFull && download->fvDownloadAuto.load()) {
        return s_LangText(542);
    }
    return {};
}

void TDownListViewFrame::ShowSortArrow() {
    // The arrow follows the saved sort setting, not the header's own indicator.
    const TListViewSort sort = GetSettings()->DownViewSort();
    Down_URLView->ShowSortArrow(sort.Column, sort.Kind);
}

void TDownListViewFrame::Down_URLViewColumnClick(int aColumn) {
    // The next sort, worked out from the current one and the clicked column, is stored before the
    // list is sorted again.
    GetSettings()->SetDownViewSort(NextListSort(GetSettings()->DownViewSort(), aColumn));
    TuDownloadViews::DOWNW_DownViewSort();
}

void TDownListViewFrame::Down_URLViewColumnRightClick(int aColumn, const QPoint& aGlobalPos) {
    Q_UNUSED(aColumn);
    // The menu opens 10 pixels right of and below the click, beside the pointer.
    mnuitemsDownloadColumnsList->popup(aGlobalPos + QPoint(10, 10));
}

void TDownListViewFrame::Down_URLViewColumnSized() {
    p_RememberRelativeColWidths();
}

void TDownListViewFrame::DPopupColumnsClick(QAction* aItem) {
    // The column index is read from the action's data, set when the menu entries were built.
    const int column = aItem->data().toInt();
    // Both menus are passed so their check marks stay in step. 50 is the width handed over for the
    // column.
    SetListColumnShown(Down_URLView, column, aItem->isChecked(), 50,
                       {mnuitemsDownloadColumnsList, menu_DColumns});
    TuDownloadViews::DOWNW_RepaintDownProgressBars();
    // Shares are recorded again after a column is shown or hidden; they are applied again only
    // with automatic widths.
    p_RememberRelativeColWidths();
    // The shown column takes its share from the others.
    ApplySharesAgain();
}

// ---- selection ---------------------------------------------------------------------------

int TDownListViewFrame::SelectedRow() const {
    // A row of the model, not a position in the sorted view; GetListedDownload takes rows of this
    // kind.
    return Down_URLView->SelectedSourceRow();
}

QList<int> TDownListViewFrame::SelectedRows() const {
    return Down_URLView->SelectedSourceRows();
}

TDownloadPtr TDownListViewFrame::SelectedDownload() const {
    return TuDownloadViews::GetListedDownload(SelectedRow());
}

// ---- the main window --------------------------------------------------------------------

TDownListViewFrame* InstallDownloadListFrame(TMainForm* aForm) {
    // The frame is placed on the window's download tab, with the window as its owner.
    TDownListViewFrame* frame = TDownListViewFrame::QDVCreateFrame(aForm, aForm->tabDownload);
    // Set before the hooks are chained, so the layout writer finds the frame.
    gFrame = frame;
    // A command the window carries already (Insert, Delete) runs this
    // page's action through the window; two of them would cancel out.
    DropShortcutsOfWindow(frame, aForm);
    // The view's start-up ends once the window's first run is done.
    QObject::connect(aForm, &TMainForm::FirstRunDone, frame, [frame] { frame->Down_URLView->EndStartUp(); });
    // The window asks the frame for its selected row through this callback.
    aForm->SetSelectedDownloadSource([frame] { return frame->SelectedRow(); });
    aForm->SetFrameActions(TMainForm::pgDownload, FrameActionsOf(frame, true));
    // Switching automatic widths on applies the stored shares; switching them off leaves the
    // widths as they are.
    QObject::connect(aForm->menu_AutoColWidth, &QAction::toggled, frame, [frame](bool checked) {
        if (checked) {
            frame->p_RestoreRelativeColWidths();
        }
    });
    // The layout is written with the window's; another page's writer stays
    // in the chain, and comes back when this page goes.
    TMainFormHooks& hooks = MainFormHooks();
    // A copy of the three hooks as they were, put back when this frame is destroyed.
    const TMainFormHooks before = hooks;
    // The earlier writer runs first, then this page's layout is written.
    hooks.SaveFrameLayouts.Chain([](const auto& previous) {
        CallMainFormHook(previous);
        DownloadListSaveLayout();
    });
    // A link of a frame that is gone (a chain restored by a later page)
    // passes the call on.
    const QPointer<TDownListViewFrame> live(frame);
    hooks.SelectFirstRow.Chain([frame, live](const auto& previous, int page) {
        if (page != TMainForm::pgDownload || !live) {
            CallMainFormHook(previous, page);
        } else if (frame->SelectedRow() < 0 && frame->ItemsTotalCount() > 0) {
            frame->Down_URLView->SelectSourceRow(frame->Down_URLView->SourceRow(0));
        }
    });
    hooks.PageStatusTexts.Chain(
        [frame, live](const auto& previous, int page, QString& selection, QString& item, QString& credit) {
            if (page != TMainForm::pgDownload || !live) {
                CallMainFormHook(previous, page, selection, item, credit);
                return;
            }
            // The pattern gets the total count, then the selected count; credit is left as the
            // caller passed it.
            selection =
                FormatLogPattern(s_LangText(634), {frame->ItemsTotalCount(), frame->ItemsSelectedCount()});
            const TDownloadPtr download = TuDownloadViews::GetListedDownload(frame->SelectedRow());
            // The file name is empty when nothing is selected.
            item = download ? download->fvFileName.Get() : QString();
        });
    // The hooks are put back only if gFrame still points at this frame, so a frame installed later
    // keeps its own chain.
    QObject::connect(frame, &QObject::destroyed, [frame, before] {
        if (gFrame == frame) {
            gFrame = nullptr;
            TMainFormHooks& current = MainFormHooks();
            current.SaveFrameLayouts = before.SaveFrameLayouts;
            current.SelectFirstRow = before.SelectFirstRow;
            current.PageStatusTexts = before.PageStatusTexts;
        }
    });
    // Shown last, once the window links are in place.
    frame->p_ShowFrame();
    return frame;
}

void DownloadListSaveLayout() {
    // With no installed page, nothing is opened or written.
    if (!gFrame) {
        return;
    }
    // Opened for writing, and closed explicitly after the layout is written.
    TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, true);
    if (ini) {
        gFrame->p_SaveLayout(*ini.File());
        ini.Close();
    }
}

// Null before InstallDownloadListFrame and after the frame is destroyed.
TDownListViewFrame* DownloadListFrame() {
    return gFrame;
}
