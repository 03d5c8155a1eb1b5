// The upload page: its two views, columns, menus, texts, layout and the
// main window's calls into it.
#include "fUploadList.h"

#include "fMain.h"
#include "uGlobalQDVLog.h"
#include "uIniFile.h"
#include "uListViewHelper.Delegate.h"
#include "uListViewHelper.Frame.h"
#include "uListViewHelper.h"
#include "uSettings.h"
#include "uShared.Format.h"
#include "uShared.Messages.h"
#include "uUpload.Batch.h"
#include "uUpload.Hooks.h"
#include "uUpload.Views.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Language text ids of the column titles, by column. p_SetStrings gives them to the entries of
// both column menus.
constexpr std::array<int, TUpListViewFrame::cColumnCount> cColumnTitles{119, 120, 168, 215, 122,
                                                                        123, 66,  126, 127, 129};
// Default widths by column, used by RestoreListColumns when the setup file has none.
const QList<int> cDefaultWidths{35, 265, 98, 53, 0, 74, 80, 74, 85, 79};
// Batch view defaults, indexed by colStatus and colLabel. FitBatchStatusColumn never makes the
// status column narrower than its entry here.
const QList<int> cBatchDefaultWidths{80, 230};
// The section and keys in the setup file under which p_SaveLayout and p_RestoreLayout keep widths.
// The per-column keys end with the column's number.
const QString cSettings = QStringLiteral("settings");
const QString cWidthsKey = QStringLiteral("upurlcolwidths");
// The columns whose width the user set by the header (the widths alone do not tell).
const QString cSizedKey = QStringLiteral("upurlcolsized");
const QString cBatchWidthsKey = QStringLiteral("batchcolwidths");
const QString cBatchViewWidthKey = QStringLiteral("batchviewwidth");
// The batch panel is never narrower than this. WidenBatchPanel may raise the minimum above it, but
// never below it.
constexpr int cBatchPanelMinWidth = 300;

// The installed frame. It is null before InstallUploadListFrame and again once that frame is
// destroyed, and UploadListSaveLayout does nothing while it is null.
TUpListViewFrame* gFrame = nullptr;

// "[ 1 234 B]": the byte count beside a size.
QString ByteForm(qint64 aBytes) {
    return QStringLiteral("[ ") + s_GroupThousands(QString::number(aBytes)) + QStringLiteral(" B]");
}

} // namespace

// Function-local static: made on first use and shared by every caller for the rest of the program.
TUploadListFrameHooks& UploadListFrameHooks() {
    static TUploadListFrameHooks hooks;
    return hooks;
}

// The views must exist before the actions and menus are built. The models, delegates and column
// setup come later in QDVCreateFrame.
TUpListViewFrame::TUpListViewFrame(QWidget* aParent) : QWidget(aParent) {
    setObjectName(QStringLiteral("UpListViewFrame"));
    BuildViews();
    BuildActions();
    BuildMenus();
}

// The splitter holds the upload view on the left and the batch panel on the right. In the panel, a
// scroll area wraps the title-and-buttons block above the batch list.
void TUpListViewFrame::BuildViews() {
    upSplitterVertical = new QSplitter(Qt::Horizontal, this);
    upSplitterVertical->setObjectName(QStringLiteral("upSplitterVertical"));
    upSplitterVertical->setHandleWidth(4);
    upSplitterVertical->setChildrenCollapsible(false);
    UP_URLView = new TAdvListView(upSplitterVertical);
    UP_URLView->setObjectName(QStringLiteral("UP_URLView"));
    PanelBatchLvParent = new QWidget(upSplitterVertical);
    PanelBatchLvParent->setObjectName(QStringLiteral("PanelBatchLvParent"));
    // On a page too low for the commands and a batch under them (a large
    // scale) the panel scrolls; the window keeps its size.
    BatchPanelScroll = new QScrollArea(PanelBatchLvParent);
    BatchPanelScroll->setObjectName(QStringLiteral("BatchPanelScroll"));
    BatchPanelScroll->setFrameShape(QFrame::NoFrame);
    BatchPanelScroll->setWidgetResizable(true);
    BatchPanelScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(BatchPanelScroll);
    BatchesPanelTop = new QWidget(content);
    BatchesPanelTop->setObjectName(QStringLiteral("BatchesPanelTop"));
    // As high as its title and buttons need in the font and language in
    // use: the buttons never lie under the list's header.
    BatchesPanelTop->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    BatchesPanelTitle = new QLabel(BatchesPanelTop);
    BatchesPanelTitle->setObjectName(QStringLiteral("BatchesPanelTitle"));
    BatchesPanelTitle->setTextFormat(Qt::RichText);
    // One line: a wrapped title would make the panel scroll on any page.
    BatchesPanelTitle->setWordWrap(false);
    auto* top = new QVBoxLayout(BatchesPanelTop);
    top->setContentsMargins(6, 0, 6, 4);
    top->setSpacing(2);
    top->addWidget(BatchesPanelTitle);
    // The three batch buttons are made in one loop through pointers to their members. Their names
    // come right after, and their actions from p_BuildColumns.
    for (QToolButton** button : {&btnCommitSelected, &btnStopSelected, &btnDeleteSelected}) {
        *button = new QToolButton(BatchesPanelTop);
        (*button)->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        (*button)->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        top->addWidget(*button);
    }
    btnCommitSelected->setObjectName(QStringLiteral("btnCommitSelected"));
    btnStopSelected->setObjectName(QStringLiteral("btnStopSelected"));
    btnDeleteSelected->setObjectName(QStringLiteral("btnDeleteSelected"));
    UP_BatchListView = new TAdvListView(content);
    UP_BatchListView->setObjectName(QStringLiteral("UP_BatchListView"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(BatchesPanelTop);
    // The batch list takes all the height left under the fixed-height top block.
    column->addWidget(UP_BatchListView, 1);
    BatchPanelScroll->setWidget(content);
    auto* panel = new QVBoxLayout(PanelBatchLvParent);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->addWidget(BatchPanelScroll);
    // When the splitter grows, only the upload view gets wider; the batch panel keeps its width.
    upSplitterVertical->setStretchFactor(0, 1);
    upSplitterVertical->setStretchFactor(1, 0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(upSplitterVertical);
}

// The frame stays hidden until p_ShowFrame. fFrameCreated is set only at the end, so resizeEvent
// and the viewport handler do not refit columns before the models and columns exist.
TUpListViewFrame* TUpListViewFrame::QDVCreateFrame(QWidget* aOwner, QWidget* aParent) {
    auto* frame = new TUpListViewFrame(aParent);
    frame->hide();
    // The page takes what the window leaves it; the bottom panel keeps its height.
    frame->setMinimumSize(1, 1);
    if (aParent && aParent->layout()) {
        aParent->layout()->addWidget(frame);
    }
    // The rows are the upload list's own; the proxy only keeps groups together.
    TUploadListModel* model = TuUploadViews::Model();
    // The proxy sorts by the group id role and is parented to the frame. p_ApplyBatchSettings
    // switches grouping on or off.
    frame->FProxy = new TGroupOrderProxy(TUploadListModel::GroupIdRole, frame);
    frame->FProxy->setSourceModel(model);
    frame->UP_URLView->setModel(frame->FProxy);
    frame->UP_URLView->SetGroupRole(TUploadListModel::GroupIdRole);
    frame->UP_URLView->SetGroupTitle([model](int group) { return model->GroupHeader(group); });
    // The delegate is told the text columns, the image column, the icon role and the progress
    // role. The batch view passes -1 for the last three, as it has none.
    frame->UP_URLView->setItemDelegate(
        new TListItemDelegate(frame->UP_URLView, TListKind::lkUpload,
                              {{TUploadListModel::colFile, TUploadListModel::colAccount,
                                TUploadListModel::colServerURL, TUploadListModel::colState},
                               TUploadListModel::colImage,
                               TUploadListModel::IconIndexRole,
                               TUploadListModel::ProgressRole}));
    frame->UP_BatchListView->setModel(TuUploadViews::BatchModel());
    frame->UP_BatchListView->setItemDelegate(
        new TListItemDelegate(frame->UP_BatchListView, TListKind::lkBatch,
                              {{TUploadBatchListModel::colStatus, TUploadBatchListModel::colLabel,
                                TUploadBatchListModel::colDetail},
                               -1,
                               -1,
                               -1}));
    // The window's View menu is the one the user opens; a frame of its own
    // keeps the menu it made.
    if (auto* form = qobject_cast<TMainForm*>(aOwner); form && form->menu_UColumns) {
        delete frame->menu_UColumns;
        frame->menu_UColumns = form->menu_UColumns;
    }
    frame->p_BuildColumns();
    frame->PanelBatchLvParent->setMinimumWidth(cBatchPanelMinWidth);
    frame->ConnectViews();
    // Each change to the batch rows recomputes how wide the panel must be.
    WhenRowsChange(frame->UP_BatchListView, [frame] { frame->WidenBatchPanel(); });
    frame->fFrameCreated = true;
    return frame;
}

// Both column menus call UPopupColumnsClick. The batch view hides its detail column, shows it
// through SetDetailLine instead, and uses a fixed 9-point font.
void TUpListViewFrame::p_BuildColumns() {
    ApplyListViewStyle(UP_URLView);
    ApplyListViewStyle(UP_BatchListView);
    const auto click = [this](QAction* item) { UPopupColumnsClick(item); };
    BuildColumnMenu(mnuitemsUploadColumnsList, cColumnCount, click);
    BuildColumnMenu(menu_UColumns, cColumnCount, click);
    // The batch view: two columns and the counters on a line of their own.
    UP_BatchListView->header()->setSectionsClickable(false);
    UP_BatchListView->setColumnHidden(TUploadBatchListModel::colDetail, true);
    UP_BatchListView->SetDetailLine(TUploadBatchListModel::colDetail, 26, 4, 9);
    UP_BatchListView->setUniformRowHeights(true);
    QFont batchFont = UP_BatchListView->font();
    batchFont.setPointSize(9);
    UP_BatchListView->setFont(batchFont);
    // The label takes what the status leaves of the panel, from the
    // narrowest a column may be.
    UP_BatchListView->header()->resizeSection(TUploadBatchListModel::colLabel,
                                              UP_BatchListView->header()->minimumSectionSize());
    UP_BatchListView->header()->setStretchLastSection(true);
    // A cell cut for want of width reads whole in its tip.
    UP_BatchListView->SetInfoTip([](int row) {
        QStringList lines;
        for (const int column : {TUploadBatchListModel::colStatus, TUploadBatchListModel::colLabel,
                                 TUploadBatchListModel::colDetail}) {
            QTextDocument text;
            text.setHtml(TuUploadViews::BatchModel()->CellText(row, column));
            lines.append(text.toPlainText().trimmed());
        }
        return Qt::convertFromPlainText(lines.join(QLatin1Char('\n')));
    });
    // The icon list is stop, then delete, then the standard toolbar images from ilbatchesNewOffset
    // on. image gives an empty icon for an index past the end, so a short list leaves an action
    // without an icon.
    ilBatches.clear();
    ilBatches.append(
        QIcon::fromTheme(QStringLiteral("media-playback-stop"), style()->standardIcon(QStyle::SP_MediaStop)));
    ilBatches.append(
        QIcon::fromTheme(QStringLiteral("edit-delete"), style()->standardIcon(QStyle::SP_TrashIcon)));
    ilbatchesNewOffset = static_cast<int>(ilBatches.size());
    s_AddStdToolbarImages(&ilBatches);
    const auto image = [this](int index) { return index < ilBatches.size() ? ilBatches[index] : QIcon(); };
    aCommitAllBatches->setIcon(image(ilbatchesNewOffset + 8));
    aCommitSelectedBatches->setIcon(image(ilbatchesNewOffset + 8));
    aDeleteAllBatches->setIcon(image(1));
    aDeleteSelectedBatches->setIcon(image(1));
    aStopAllBatches->setIcon(image(0));
    aStopSelectedBatches->setIcon(image(0));
    // With a default action set, each button takes that action's text, icon, tooltip and enabled
    // state, and triggers it when clicked.
    btnCommitSelected->setDefaultAction(aCommitSelectedBatches);
    btnStopSelected->setDefaultAction(aStopSelectedBatches);
    btnDeleteSelected->setDefaultAction(aDeleteSelectedBatches);
}

// The layout is restored before the strings are set, so the refit in p_SetStrings works from the
// saved widths. The actions are updated after show(), because UploadActionsUpdate disables
// everything while the page is not shown.
void TUpListViewFrame::p_ShowFrame() {
    p_RestoreLayout();
    p_SetStrings();
    ScaleListViewToDPI(UP_URLView);
    ScaleListViewToDPI(UP_BatchListView);
    UP_BatchListView->SetItemHeight(18);
    show();
    ShowSortArrow();
    UploadActionsUpdate();
}

void TUpListViewFrame::p_SetStrings() {
    // Each entry is action, caption and hint; an empty hint makes the caption the tooltip too.
    const QList<std::tuple<QAction*, QString, QString>> texts{
        {aStartQ, s_LangText(183), s_LangText(183)},
        {auStartQFromHere, s_LangText(QStringLiteral("183b")), QString()},
        {aStart, s_LangText(11), s_LangText(11)},
        {aStop, s_LangText(330), s_LangText(12)},
        {aStopAll, s_LangText(331), QString()},
        {aStopAllExceptQ, s_LangText(332), QString()},
        {aStopOnlyQ, s_LangText(333), QString()},
        {aAdd, s_LangText(9), s_LangText(282)},
        {aRemove, s_LangText(10), s_LangText(283)},
        {aRemoveFinished, s_LangText(239), s_LangText(239)},
        {aMoveFirst, s_LangText(236), s_LangText(236)},
        {aMoveUp, s_LangText(268), s_LangText(205)},
        {aMoveDown, s_LangText(269), s_LangText(206)},
        {aMoveLast, s_LangText(237), s_LangText(237)},
        {auExternalyOpen, s_LangText(246), QString()},
        {auOpenFileLocation, s_LangText(488), QString()},
        {auOpenURL, s_LangText(245), QString()},
        {auSaveURLS, s_LangText(260), QString()},
        {auChangeAccount, s_LangText(QStringLiteral("502b")), QString()},
        {aCommitAllBatches, s_LangText(611), QString()},
        {aCommitSelectedBatches, s_LangText(610), QString()},
        {aDeleteAllBatches, s_LangText(596), QString()},
        {aDeleteSelectedBatches, s_LangText(595), QString()},
        {aStopAllBatches, s_LangText(600), QString()},
        {aStopSelectedBatches, s_LangText(599), QString()},
    };
    for (const auto& [action, caption, hint] : texts) {
        action->setText(caption);
        action->setToolTip(hint.isEmpty() ? caption : hint);
    }
    pu_Stop->setTitle(s_LangText(12));
    for (QMenu* menu : {mnuitemsUploadColumnsList, menu_UColumns}) {
        // Only the first entries of each column menu are renamed, as many as both cColumnCount and
        // the menu's own action count allow.
        for (int column = 0; column < cColumnCount && column < menu->actions().size(); ++column) {
            menu->actions()[column]->setText(s_LangText(cColumnTitles[column]));
        }
    }
    // The header texts come from the model, so it is told they changed. The batch title, status
    // column, panel height and column widths then follow the new language.
    TuUploadViews::Model()->HeadersChanged();
    p_WriteBatchPanelTitle();
    FitBatchStatusColumn();
    KeepBatchPanelWhole();
    // Captions of another language may need other widths.
    RefitColumns();
}

// Multifile batch mode turns on grouping in both the proxy and the view, and shows the batch panel
// and the splitter handle before it. Any other mode hides them and lists the uploads ungrouped.
void TUpListViewFrame::p_ApplyBatchSettings(const TUploadBatchSettings& aValue) {
    const bool multifile = aValue.UploadBatchMode == TUploadBatchModeEnum::ubmMultifileBatch;
    FProxy->SetGrouped(multifile);
    UP_URLView->SetGroupView(multifile);
    PanelBatchLvParent->setVisible(multifile);
    upSplitterVertical->handle(1)->setVisible(multifile);
    p_WriteBatchPanelTitle();
    KeepBatchPanelWhole();
}

// Minimum height = the header's height + one item's height + BandBelow. For example a 24-pixel
// header, 18-pixel items and a 4-pixel band give 46. Below that, the scroll area scrolls the
// panel.
void TUpListViewFrame::KeepBatchPanelWhole() {
    // The list shows its header and a batch at least; the panel scrolls
    // where the page is lower than that under the commands.
    const QHeaderView* header = UP_BatchListView->header();
    UP_BatchListView->setMinimumHeight(std::max(header->sizeHint().height(), header->minimumHeight()) +
                                       UP_BatchListView->ItemHeight() + UP_BatchListView->BandBelow());
}

// The title is a line break, then text 613, then text 614 or 615 in parentheses, depending on
// AutoCommit.
void TUpListViewFrame::p_WriteBatchPanelTitle() {
    const bool autoCommit = GetSettings()->UpBatchSettings().AutoCommit;
    BatchesPanelTitle->setText(
        QStringLiteral("<br>") + s_LangText(613) +
        FormatLogPattern(QStringLiteral(" (%s)"), {s_LangText(autoCommit ? 614 : 615)}));
}

// ---- the layout --------------------------------------------------------------------

void TUpListViewFrame::p_SaveLayout(TMemIniFile& aIni) const {
    // The upload view's widths are saved together with which columns the user sized.
    SaveListColumns(UP_URLView, aIni, cWidthsKey, cSizedKey);
    // The room the status labels took is not the user's width; the label
    // column's width is written back as it was read.
    constexpr int status = TUploadBatchListModel::colStatus;
    constexpr int label = TUploadBatchListModel::colLabel;
    // The status width is written only when the user sized it. Otherwise the default is written,
    // so a width fitted to the labels never comes back as a user width.
    aIni.WriteInteger(cSettings, cBatchWidthsKey + QString::number(status),
                      UP_BatchListView->UserSizedColumns().Contains(status)
                          ? UP_BatchListView->columnWidth(status)
                          : cBatchDefaultWidths[status]);
    // fBatchLabelWidth is exactly what p_RestoreLayout read, or the default if nothing was read.
    aIni.WriteInteger(cSettings, cBatchWidthsKey + QString::number(label), fBatchLabelWidth);
    // A hidden panel keeps the width it had.
    const int width = PanelBatchLvParent->isVisible() ? PanelBatchLvParent->width()
                                                      : PanelBatchLvParent->property("storedWidth").toInt();
    // The "storedWidth" property is kept up to date by resizeEvent and p_RestoreLayout, so a
    // hidden panel is saved at its last visible width.
    aIni.WriteInteger(cSettings, cBatchViewWidthKey, width);
}

void TUpListViewFrame::p_RestoreLayout() {
    // With no readable setup file the panel is 320 wide and the columns keep their current widths;
    // the file access ends with the inner block.
    int panelWidth = 320;
    {
        TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, false);
        if (ini) {
            RestoreListColumns(UP_URLView, *ini.File(), cWidthsKey, cSizedKey, cDefaultWidths,
                               {mnuitemsUploadColumnsList, menu_UColumns});
            // The status column as the user left it; the label column takes
            // the rest (its width is still written, for older versions).
            constexpr int status = TUploadBatchListModel::colStatus;
            const int width = ini->ReadInteger(cSettings, cBatchWidthsKey + QString::number(status),
                                               cBatchDefaultWidths[status]);
            TUserSizedColumns& user = UP_BatchListView->UserSizedColumns();
            // Setting the width inside ProgramSizes keeps the program's own change from being
            // taken as the user's. The column is marked user-sized only when the stored width
            // differs from the default: a stored 80 is not marked and may be refitted, while 120
            // is kept.
            user.ProgramSizes([&] { UP_BatchListView->setColumnWidth(status, width); });
            user.Mark(status, width != cBatchDefaultWidths[status]);
            constexpr int label = TUploadBatchListModel::colLabel;
            fBatchLabelWidth = ini->ReadInteger(cSettings, cBatchWidthsKey + QString::number(label),
                                                cBatchDefaultWidths[label]);
            panelWidth = ini->ReadInteger(cSettings, cBatchViewWidthKey, panelWidth);
        }
    }
    p_RememberRelativeColWidths();
    FitBatchStatusColumn();
    PanelBatchLvParent->setProperty("storedWidth", panelWidth);
    // The splitter gets at least 200 pixels more than the panel. For example, before the first
    // layout (width 0) and with a 320-wide panel, the sizes are 200 and 320.
    const int total = std::max(upSplitterVertical->width(), panelWidth + 200);
    upSplitterVertical->setSizes({total - panelWidth, panelWidth});
    UP_URLView->SetGridLines(GetSettings()->ShowGridInLists());
}

// A status column the user sized is left as it is. Otherwise it is as wide as the default or the
// widest status label, whichever is larger, and then the panel is widened to fit.
void TUpListViewFrame::FitBatchStatusColumn() {
    constexpr int column = TUploadBatchListModel::colStatus;
    TUserSizedColumns& user = UP_BatchListView->UserSizedColumns();
    if (user.Contains(column)) {
        return;
    }
    // Each status reads whole whichever a batch comes to (being deleted,
    // waiting for room), and the column keeps its width as they change.
    int width = cBatchDefaultWidths[column];
    for (const QString& label : T2018UploadBatch::StatusLabels()) {
        width = std::max(width, TListItemDelegate::RichCellWidth(label, UP_BatchListView->font()));
    }
    user.ProgramSizes([&] { UP_BatchListView->setColumnWidth(column, width); });
    WidenBatchPanel();
}

void TUpListViewFrame::WidenBatchPanel() {
    // A batch's status and label side by side (the group's number ends
    // the label), as far as the batches shown need.
    const auto* view = static_cast<const QAbstractItemView*>(UP_BatchListView);
    // needs = the status column's width + the label column's size hint + the scroll bar's width.
    // For example 100 + 180 + 17 = 297, which still leaves the 300 minimum in force.
    const int needs = UP_BatchListView->columnWidth(TUploadBatchListModel::colStatus) +
                      view->sizeHintForColumn(TUploadBatchListModel::colLabel) +
                      UP_BatchListView->verticalScrollBar()->sizeHint().width();
    PanelBatchLvParent->setMinimumWidth(std::max(cBatchPanelMinWidth, needs));
}

// The current column shares are copied into fListViewRCW. If fewer shares come back than there are
// columns, the rest keep their old values.
void TUpListViewFrame::p_RememberRelativeColWidths() {
    const QList<double> shares = ListColumnShares(UP_URLView);
    for (int column = 0; column < cColumnCount && column < shares.size(); ++column) {
        fListViewRCW[column] = shares[column];
    }
}

// The remembered shares are applied to the view, together with the last width they were applied
// at.
void TUpListViewFrame::p_RestoreRelativeColWidths() {
    ApplyListColumnShares(UP_URLView, QList<double>(fListViewRCW.cbegin(), fListViewRCW.cend()),
                          fLastListViewWidth);
}

// RefitColumns and ApplySharesAgain do nothing unless automatic column widths are on.
void TUpListViewFrame::RefitColumns() {
    if (AutoColumnWidths()) {
        RefitListColumns(UP_URLView, QList<double>(fListViewRCW.cbegin(), fListViewRCW.cend()),
                         fLastListViewWidth);
    }
}

void TUpListViewFrame::ApplySharesAgain() {
    if (AutoColumnWidths()) {
        // The last width is reset to 0 before the shares are applied again.
        fLastListViewWidth = 0;
        p_RestoreRelativeColWidths();
    }
}

int TUpListViewFrame::ItemsSelectedCount() const {
    return UP_URLView->SelectedRowCount();
}

int TUpListViewFrame::ItemsTotalCount() const {
    return UP_URLView->RowCount();
}

// False when there is no main form or it has no auto-width menu item; otherwise that item's check
// state.
bool TUpListViewFrame::AutoColumnWidths() const {
    const TMainForm* form = TMainForm::Instance();
    return form && form->menu_AutoColWidth && form->menu_AutoColWidth->isChecked();
}

// The panel's stored width is updated on every resize while it is visible, even before setup ends.
// Column shares and progress bars wait until fFrameCreated is set.
void TUpListViewFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (PanelBatchLvParent->isVisible()) {
        PanelBatchLvParent->setProperty("storedWidth", PanelBatchLvParent->width());
    }
    if (!fFrameCreated) {
        return;
    }
    if (AutoColumnWidths()) {
        p_RestoreRelativeColWidths();
    }
    TuUploadViews::UPW_RepaintupProgressBars();
}

// ---- the views' events ---------------------------------------------------------------

void TUpListViewFrame::ConnectViews() {
    // In order: double click, the two TriggerWhenEnabled entries (each refreshes the action states
    // first), click, and the context menu. The context menu sets its entries' states before it
    // pops up at the point given.
    WatchListViewEvents(UP_URLView, {[this] { TuUploadViews::UPW_UploadURLViewDoOnDblClick(SelectedRow()); },
                                     TriggerWhenEnabled(aRemove, [this] { UploadActionsUpdate(); }),
                                     TriggerWhenEnabled(aRemoveFinished, [this] { UploadActionsUpdate(); }),
                                     [this] { UP_URLViewClick(); },
                                     [this](QPoint aAt) {
                                         PopupUploadMenuPopup();
                                         PopupUploadMenu->popup(aAt);
                                     }});
    connect(UP_URLView, &TAdvListView::ColumnClicked, this, &TUpListViewFrame::UP_URLViewColumnClick);
    // A right click on the header opens the column menu 10 pixels below and right of the click.
    connect(UP_URLView, &TAdvListView::ColumnRightClicked, this,
            [this](int, const QPoint& pos) { mnuitemsUploadColumnsList->popup(pos + QPoint(10, 10)); });
    // The view's width changes without the page's too: the batch panel
    // beside it, a scroll bar.
    // The sort arrow takes room from the caption beside it.
    connect(UP_URLView->header(), &QHeaderView::sortIndicatorChanged, this, [this] { RefitColumns(); });
    // A cell that grew (a link posted, a speed) takes the room others leave.
    WhenRowsChange(UP_URLView, [this] { RefitColumns(); });
    // The view's own width can change without the frame's, so the shares are applied again here as
    // well, once setup is done and auto widths are on.
    connect(UP_URLView, &TAdvListView::ViewportResized, this, [this] {
        if (fFrameCreated && AutoColumnWidths()) {
            p_RestoreRelativeColWidths();
        }
    });
    // The shares follow the user's widths.
    connect(UP_URLView, &TAdvListView::ColumnResizedByUser, this, [this] { p_RememberRelativeColWidths(); });
    connect(TuUploadViews::Model(), &QAbstractItemModel::headerDataChanged, this,
            [this] { ShowSortArrow(); });
    // Changes in either view refresh which commands are enabled.
    KeepActionsUpdated(this, {UP_URLView, UP_BatchListView}, [this] { UploadActionsUpdate(); });
}

// The click handler may return a row to select. It is selected only when nothing is selected yet.
void TUpListViewFrame::UP_URLViewClick() {
    const int row = TuUploadViews::UPW_UploadURLViewDoOnClick(SelectedRow());
    if (row >= 0 && SelectedRow() < 0) {
        UP_URLView->SelectSourceRow(row);
    }
}

void TUpListViewFrame::ShowSortArrow() {
    const TListViewSort sort = GetSettings()->UpViewSort();
    UP_URLView->ShowSortArrow(sort.Column, sort.Kind);
}

// NextListSort turns the clicked column and the current sort into the next sort. It is stored in
// the settings, then the list is sorted.
void TUpListViewFrame::UP_URLViewColumnClick(int aColumn) {
    GetSettings()->SetUpViewSort(NextListSort(GetSettings()->UpViewSort(), aColumn));
    TuUploadViews::UPW_UpViewSort();
}

void TUpListViewFrame::UPopupColumnsClick(QAction* aItem) {
    // Each column-menu entry carries its column index as data. Showing or hiding goes through
    // SetListColumnShown with both menus, so their check marks stay in step.
    const int column = aItem->data().toInt();
    SetListColumnShown(UP_URLView, column, aItem->isChecked(), 50,
                       {mnuitemsUploadColumnsList, menu_UColumns});
    TuUploadViews::UPW_RepaintupProgressBars();
    p_RememberRelativeColWidths();
    // The shown column takes its share from the others.
    ApplySharesAgain();
}

// ---- selection ---------------------------------------------------------------------------

int TUpListViewFrame::SelectedRow() const {
    // The selection helpers return source rows, which index the upload model whatever order the
    // proxy shows them in.
    return UP_URLView->SelectedSourceRow();
}

QList<int> TUpListViewFrame::SelectedRows() const {
    return UP_URLView->SelectedSourceRows();
}

QList<int> TUpListViewFrame::SelectedBatchRows() const {
    return UP_BatchListView->SelectedSourceRows();
}

TUploadPtr TUpListViewFrame::SelectedUpload() const {
    return TuUploadViews::GetListedUpload(SelectedRow());
}

void TUpListViewFrame::WriteUploadInfo(QTreeWidget* aInfoView) const {
    const auto set = [aInfoView](int row, const QString& value, const QString& extra) {
        if (QTreeWidgetItem* item = aInfoView->topLevelItem(row)) {
            item->setText(1, value);
            item->setText(2, extra);
        }
    };
    const TUploadPtr u = SelectedUpload();
    // With no selected upload, or an info view of fewer than 9 rows, the value and extra columns
    // of every row are cleared.
    if (!u || aInfoView->topLevelItemCount() < 9) {
        for (int row = 0; row < aInfoView->topLevelItemCount(); ++row) {
            set(row, QString(), QString());
        }
        return;
    }
    // Sizes use base 1000. Sent is capped at the file size and left is never negative: size 1000
    // with 1200 transferred gives sent 1000 and left 0.
    const auto size = [](qint64 bytes) { return s_FormatSize(bytes, 1000); };
    const qint64 fileSize = u->upFileInfo.ufiFileSize.load();
    const qint64 sent = std::min(fileSize, u->upTransferInfo.utiTotalTransferred.load());
    const qint64 left = std::max<qint64>(0, fileSize - u->upTransferInfo.utiTotalTransferred.load());
    set(0, u->upFileInfo.fnFileName(), u->upFileInfo.fnFileExt().toUpper());
    set(1, u->upFileInfo.ufiServerURL.Get(), QString());
    set(2, size(fileSize), ByteForm(fileSize));
    set(3, size(sent), ByteForm(sent));
    set(4, size(left), ByteForm(left));
    set(5, s_FormatPercent(u->upTransferInfo.utiRealProgress(), 1), QString());
    set(6, size(u->upTransferInfo.utiSpeed()) + QStringLiteral("/s"), QString());
    set(7, s_SecondsToTimeStr(static_cast<qint32>(u->upTransferInfo.utiTimeRemaining())), QString());
    set(8,
        u->upFileInfo.ufiDateAdded.Get().toString(QStringLiteral("d.M.yyyy")) + QLatin1Char(' ') +
            u->upFileInfo.ufiTimeAdded.Get().toString(QStringLiteral("H:mm:ss")),
        QString());
}

// ---- the main window --------------------------------------------------------------------

TUpListViewFrame* InstallUploadListFrame(TMainForm* aForm) {
    // The frame is built on the window's upload tab and becomes gFrame. DropShortcutsOfWindow is
    // called with the frame and the window.
    TUpListViewFrame* frame = TUpListViewFrame::QDVCreateFrame(aForm, aForm->tabUpload);
    gFrame = frame;
    DropShortcutsOfWindow(frame, aForm);
    QObject::connect(aForm, &TMainForm::FirstRunDone, frame, [frame] { frame->UP_URLView->EndStartUp(); });
    // The window gets the selected row and its terminal only when that row has an upload;
    // otherwise it gets -1 and null.
    aForm->SetSelectedUploadSource([frame]() -> std::pair<int, TTransferTerminal*> {
        const int row = frame->SelectedRow();
        const TUploadPtr upload = TuUploadViews::GetListedUpload(row);
        return {upload ? row : -1, upload ? &upload->Terminal() : nullptr};
    });
    aForm->SetFrameActions(TMainForm::pgUpload, FrameActionsOf(frame, false));
    // Turning automatic widths on applies the remembered shares at once; turning them off leaves
    // the widths as they are.
    QObject::connect(aForm->menu_AutoColWidth, &QAction::toggled, frame, [frame](bool checked) {
        if (checked) {
            frame->p_RestoreRelativeColWidths();
        }
    });

    TMainFormHooks& hooks = MainFormHooks();
    // The hooks are copied first, so they can be put back when the frame is destroyed.
    const TMainFormHooks before = hooks;
    // The new layout-saving link calls the earlier chain first, then saves this page's layout.
    hooks.SaveFrameLayouts.Chain([](const auto& previous) {
        CallMainFormHook(previous);
        UploadListSaveLayout();
    });
    // A link of a frame that is gone (a chain restored by a later page)
    // passes the call on.
    const QPointer<TUpListViewFrame> live(frame);
    hooks.SelectFirstRow.Chain([frame, live](const auto& previous, int page) {
        if (page != TMainForm::pgUpload || !live) {
            CallMainFormHook(previous, page);
        } else if (frame->SelectedRow() < 0 && frame->ItemsTotalCount() > 0) {
            frame->UP_URLView->SelectSourceRow(frame->UP_URLView->SourceRow(0));
        }
    });
    // This replaces any earlier WriteUploadInfo hook instead of chaining onto it.
    hooks.WriteUploadInfo = [frame](QTreeWidget* view) { frame->WriteUploadInfo(view); };
    hooks.PageStatusTexts.Chain(
        [frame, live](const auto& previous, int page, QString& selection, QString& item, QString& credit) {
            if (page != TMainForm::pgUpload || !live) {
                CallMainFormHook(previous, page, selection, item, credit);
                return;
            }
            // The selection text fills pattern 634 with the total and selected counts. The item
            // text is the file path, followed by text 118 in lower case in parentheses when the
            // file does not exist. credit is left as it was.
            selection =
                FormatLogPattern(s_LangText(634), {frame->ItemsTotalCount(), frame->ItemsSelectedCount()});
            const TUploadPtr upload = TuUploadViews::GetListedUpload(frame->SelectedRow());
            item = upload ? upload->upFileInfo.ufiFilePath.Get() : QString();
            if (upload && !QFileInfo::exists(item)) {
                item += QStringLiteral("  (") + s_LangText(118).toLower() + QLatin1Char(')');
            }
        });
    hooks.ApplyBatchSettings = [frame] { frame->p_ApplyBatchSettings(GetSettings()->UpBatchSettings()); };
    // The totals cover only uploads that are running and not waiting for room: how many there are,
    // their file sizes summed, and their speeds summed.
    hooks.RunningUploadTotals = [] {
        TTransferTotals totals;
        for (const TUploadPtr& upload : GetUploadList().Items()) {
            // A run still waiting for room uploads nothing yet.
            if (upload->fvUploadRunning.load() && !upload->fvWaitingForRoom.load()) {
                ++totals.Count;
                totals.Size += upload->upFileInfo.ufiFileSize.load();
                totals.Speed += upload->upTransferInfo.utiSpeed();
            }
        }
        return totals;
    };
    TUploadHooks& upload = UploadHooks();
    // A batch counts as selected when its row in the batch model is among the selected batch rows;
    // a null batch never does.
    upload.BatchSelected = [frame](const TUploadBatchPtr& batch) {
        return batch && frame->SelectedBatchRows().contains(TuUploadViews::BatchModel()->RowOf(batch.get()));
    };
    // The list's questions and messages reach the user as message boxes.
    if (!upload.AskYesNo) {
        upload.AskYesNo = [](const QString& text) { return s_ShowQuestion(text) == 6; };
    }
    if (!upload.ShowMessage) {
        upload.ShowMessage = [](const QString& text) { s_ShowMessage(text); };
    }
    // The hooks are restored only when this frame is still gFrame. Then six main-window hooks get
    // their earlier values back and BatchSelected is cleared; AskYesNo and ShowMessage stay set.
    QObject::connect(frame, &QObject::destroyed, [frame, before] {
        if (gFrame != frame) {
            return;
        }
        gFrame = nullptr;
        TMainFormHooks& current = MainFormHooks();
        current.SaveFrameLayouts = before.SaveFrameLayouts;
        current.SelectFirstRow = before.SelectFirstRow;
        current.WriteUploadInfo = before.WriteUploadInfo;
        current.PageStatusTexts = before.PageStatusTexts;
        current.ApplyBatchSettings = before.ApplyBatchSettings;
        current.RunningUploadTotals = before.RunningUploadTotals;
        UploadHooks().BatchSelected = nullptr;
    });
    // The frame is shown first and the batch settings are applied afterwards, and these decide
    // whether the batch panel is visible.
    frame->p_ShowFrame();
    frame->p_ApplyBatchSettings(GetSettings()->UpBatchSettings());
    return frame;
}

// Does nothing until a frame is installed. The setup file is opened for writing and closed
// explicitly once the layout is written.
void UploadListSaveLayout() {
    if (!gFrame) {
        return;
    }
    TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, true);
    if (ini) {
        gFrame->p_SaveLayout(*ini.File());
        ini.Close();
    }
}

// Null before the frame is installed and after it is destroyed.
TUpListViewFrame* UploadListFrame() {
    return gFrame;
}
