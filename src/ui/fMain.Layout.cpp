// The main window's widgets, commands and the layout kept in "setup.ini".
// Qt already works in 96-dpi units, so stored pixel values are used as they are.

#include "fMain.h"
#include "uDownload.Views.h"
#include "uListViewHelper.h"
#include "uQDVAnalytics.h"
#include "uSettings.Language.h"
#include "uSettings.h"
#include "uStatusPanel.h"
#include "uTerminalDelegate.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

namespace {

const QString cMainForm = QStringLiteral("mainform");
const QString cSettings = QStringLiteral("settings");
constexpr int cMinBottomPanelHeight = 60;
// The least height of the pages above the bottom panel where the window
// has room for it; a lower window gives them half.
constexpr int cMinPagesHeight = 160;
constexpr int cFurtherColumnWidth = 60;
constexpr std::array<int, 6> cStatusPanelWidths{190, 190, 280, 200, 130, 10};
// The width a status panel's text asks for, kept beside the width it is given.
constexpr char cWantedWidth[] = "wantedWidth";

QAction* NewAction(QWidget* owner, const char* name, const QString& themeIcon,
                   QStyle::StandardPixmap fallback, const QKeySequence& shortcut = {}) {
    auto* action = new QAction(owner);
    action->setObjectName(QLatin1String(name));
    if (!themeIcon.isEmpty()) {
        action->setIcon(QIcon::fromTheme(themeIcon, owner->style()->standardIcon(fallback)));
    }
    action->setShortcut(shortcut);
    owner->addAction(action);
    return action;
}

QTreeWidget* NewListView(QWidget* parent, const QList<int>& widths) {
    auto* view = new QTreeWidget(parent);
    view->setColumnCount(static_cast<int>(widths.size()));
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Column widths are the user's (and kept); no column takes the rest.
    view->header()->setStretchLastSection(false);
    for (int i = 0; i < widths.size(); ++i) {
        view->setColumnWidth(i, widths[i]);
    }
    return view;
}

// Column widths under "<prefix>0" .. for the first aCount columns.  A width
// other than the column's own is one the user set, and stays as set; the
// others are fitted to what the columns show.
void ReadColumnWidths(const TMemIniFile& ini, QTreeWidget* view, const QString& prefix,
                      const QList<int>& defaults, int aCount) {
    for (int i = 0; i < aCount; ++i) {
        const int fallback = i < defaults.size() ? defaults[i] : cFurtherColumnWidth;
        const int width = ini.ReadInteger(cSettings, prefix + QString::number(i), fallback);
        SetFittedColumnWidth(view, i, width, width != fallback);
    }
}

// What fitting made of a column is not kept: the user's width, or its own.
void WriteColumnWidths(TMemIniFile& ini, const QTreeWidget* view, const QString& prefix, int aCount) {
    for (int i = 0; i < aCount; ++i) {
        ini.WriteInteger(cSettings, prefix + QString::number(i),
                         FittedColumnWidthToKeep(view, view->header(), i));
    }
}

} // namespace

void TMainForm::BuildActions() {
    tbStartQ = NewAction(this, "tbStartQ", QStringLiteral("media-seek-forward"), QStyle::SP_MediaSeekForward);
    TBStart = NewAction(this, "TBStart", QStringLiteral("media-playback-start"), QStyle::SP_MediaPlay);
    TBStop = NewAction(this, "TBStop", QStringLiteral("media-playback-stop"), QStyle::SP_MediaStop);
    TBPause = NewAction(this, "TBPause", QStringLiteral("media-playback-pause"), QStyle::SP_MediaPause);
    TBAdd = NewAction(this, "TBAdd", QStringLiteral("list-add"), QStyle::SP_FileDialogNewFolder,
                      QKeySequence(Qt::Key_Insert));
    TBRemove = NewAction(this, "TBRemove", QStringLiteral("list-remove"), QStyle::SP_TrashIcon,
                         QKeySequence(Qt::Key_Delete));
    TBRemoveFinished =
        NewAction(this, "TBRemoveFinished", QStringLiteral("edit-clear"), QStyle::SP_DialogResetButton);
    TBFirst = NewAction(this, "TBFirst", QStringLiteral("go-top"), QStyle::SP_ArrowUp);
    TBUp = NewAction(this, "TBUp", QStringLiteral("go-up"), QStyle::SP_ArrowUp);
    TBDown = NewAction(this, "TBDown", QStringLiteral("go-down"), QStyle::SP_ArrowDown);
    TBLast = NewAction(this, "TBLast", QStringLiteral("go-bottom"), QStyle::SP_ArrowDown);
    TBAccounts = NewAction(this, "TBAccounts", QStringLiteral("system-users"), QStyle::SP_DirHomeIcon);
    TBSettings = NewAction(this, "TBSettings", QStringLiteral("preferences-system"),
                           QStyle::SP_FileDialogDetailedView);
    menu_StopEverything = NewAction(this, "menu_StopEverything", QString(), QStyle::SP_MediaStop);
    menu_StopNotQueue = NewAction(this, "menu_StopNotQueue", QString(), QStyle::SP_MediaStop);
    menu_StopQueue = NewAction(this, "menu_StopQueue", QString(), QStyle::SP_MediaStop);
    menu_Bottom = NewAction(this, "menu_Bottom", QString(), QStyle::SP_TitleBarShadeButton);
    menu_Bottom->setCheckable(true);
    connect(menu_Bottom, &QAction::toggled, this, [this] { p_UpdateBottomPanel(); });
    menu_AutoColWidth = NewAction(this, "menu_AutoColWidth", QString(), QStyle::SP_TitleBarShadeButton);
    menu_AutoColWidth->setCheckable(true);
    menu_NoAction = NewAction(this, "menu_NoAction", QString(), QStyle::SP_DialogNoButton);
    menu_WFACloseApplication =
        NewAction(this, "menu_WFACloseApplication", QString(), QStyle::SP_DialogCloseButton);
    menu_TurnOff = NewAction(this, "menu_TurnOff", QString(), QStyle::SP_BrowserStop);
    menu_PcSleep = NewAction(this, "menu_PcSleep", QString(), QStyle::SP_BrowserStop);
    const std::array<QAction*, 4> afterFinish{menu_NoAction, menu_WFACloseApplication, menu_TurnOff,
                                              menu_PcSleep};
    for (int i = 0; i < 4; ++i) {
        afterFinish[i]->setCheckable(true);
        connect(afterFinish[i], &QAction::triggered, this, [this, i] {
            WhenFinishedAction = i;
            p_BindActionsToPage();
        });
    }
}

void TMainForm::BuildToolBarAndMenus() {
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setIconSize(QSize(32, 32));
    const QList<QList<QAction*>> groups{{tbStartQ, TBStart, TBStop, TBPause},
                                        {TBAdd, TBRemove, TBRemoveFinished},
                                        {TBFirst, TBUp, TBDown, TBLast},
                                        {TBAccounts, TBSettings}};
    for (const QList<QAction*>& group : groups) {
        if (!ToolBar1->actions().isEmpty()) {
            ToolBar1->addSeparator();
        }
        ToolBar1->addActions(group);
    }
    // The pictures right of the buttons: automatic download, news, logo.
    auto* spacer = new QWidget(ToolBar1);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ToolBar1->addWidget(spacer);
    ImageDownloadAuto = new QLabel(ToolBar1);
    ImageDownloadAuto->setPixmap(
        QIcon::fromTheme(QStringLiteral("emblem-downloads"), style()->standardIcon(QStyle::SP_ArrowDown))
            .pixmap(32, 32));
    ImageReminder = new QLabel(ToolBar1);
    ImageReminder->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 25));
    ImageLogo = new QLabel(ToolBar1);
    ImageLogo->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    for (QLabel* image : {ImageDownloadAuto, ImageReminder, ImageLogo}) {
        ToolBar1->addWidget(image);
    }
    for (QAction* action : ToolBar1->actions()) {
        if (const QWidget* widget = ToolBar1->widgetForAction(action);
            widget == ImageDownloadAuto || widget == ImageReminder) {
            action->setVisible(false);
        }
    }
    addToolBar(Qt::TopToolBarArea, ToolBar1);

    BuildMainMenu();
}

void TMainForm::BuildPages() {
    SplitterMainHorizontal = new QSplitter(Qt::Vertical, this);
    SplitterMainHorizontal->setObjectName(QStringLiteral("SplitterMainHorizontal"));
    SplitterMainHorizontal->setChildrenCollapsible(false);
    MainPageControl = new QTabWidget(SplitterMainHorizontal);
    MainPageControl->setObjectName(QStringLiteral("MainPageControl"));
    // The transfer frames and the file manager take these pages.
    tabDownload = new QWidget(MainPageControl);
    tabUpload = new QWidget(MainPageControl);
    tabServerFiles = new QWidget(MainPageControl);
    for (QWidget* page : {tabDownload, tabUpload, tabServerFiles}) {
        page->setLayout(new QVBoxLayout);
        page->layout()->setContentsMargins(0, 0, 0, 0);
        MainPageControl->addTab(page, QString());
    }
    connect(MainPageControl, &QTabWidget::currentChanged, this, [this] {
        FTerminalTag = -1;
        p_PrepareInfoView();
        p_UpdateBottomPanel();
        RefreshSelectionViews();
        p_BindActionsToPage();
        p_DrawTerminal();
        p_WriteInfoView();
    });
    connect(SplitterMainHorizontal, &QSplitter::splitterMoved, this,
            [this] { SplitterMainHorizontalMoved(); });
    setCentralWidget(SplitterMainHorizontal);
}

void TMainForm::BuildBottomPanel() {
    InfoPageControl = new QTabWidget(SplitterMainHorizontal);
    InfoPageControl->setObjectName(QStringLiteral("InfoPageControl"));
    tabTerminal = new QWidget(InfoPageControl);
    tabInfo = new QWidget(InfoPageControl);
    tabRAR = new QWidget(InfoPageControl);

    Terminal = NewListView(tabTerminal, {60, 300, 100, 0});
    Terminal->setObjectName(QStringLiteral("Terminal"));
    Terminal->setColumnHidden(3, true);
    Terminal->setAllColumnsShowFocus(true);
    FTerminalDelegate = new TTerminalDelegate(&fvTerminalColor, Terminal);
    Terminal->setItemDelegate(FTerminalDelegate);
    Terminal->setMouseTracking(true);
    connect(FTerminalDelegate, &TTerminalDelegate::LinkClicked, this, &TMainForm::TerminalURLClick);
    InfoView = NewListView(tabInfo, {150, 150, 150});
    InfoView->setObjectName(QStringLiteral("InfoView"));
    // A log line or a value cut beside free width takes it ("Automatic
    // column width"); a width the user set stays.
    for (QTreeWidget* view : {Terminal, InfoView}) {
        KeepColumnsFitted(view, view->header(),
                          [this] { return menu_AutoColWidth && menu_AutoColWidth->isChecked(); });
        connect(menu_AutoColWidth, &QAction::toggled, view, [view] { RefitColumnsSoon(view); });
    }

    // The archive view: its information box, its entries and the picture.
    ScrollRarInfo = new QScrollArea(tabRAR);
    ScrollRarInfo->setObjectName(QStringLiteral("ScrollRarInfo"));
    RARView = NewListView(tabRAR, {334, 87, 102, 45});
    RARView->setObjectName(QStringLiteral("RARView"));
    ImgFrame = new QWidget(tabRAR);
    ImgFrame->setObjectName(QStringLiteral("ImgFrame"));
    auto* rarLayout = new QHBoxLayout(tabRAR);
    rarLayout->setContentsMargins(0, 0, 0, 0);
    rarLayout->addWidget(ScrollRarInfo);
    rarLayout->addWidget(RARView, 1);
    rarLayout->addWidget(ImgFrame);
    for (auto [page, view] : {std::pair{tabTerminal, Terminal}, std::pair{tabInfo, InfoView}}) {
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
    }
    InfoPageControl->addTab(tabInfo, QString());
    InfoPageControl->addTab(tabTerminal, QString());
    InfoPageControl->addTab(tabRAR, QString());
    // The pages take what the window gains or loses; the panel keeps its height.
    SplitterMainHorizontal->setStretchFactor(0, 1);
    SplitterMainHorizontal->setStretchFactor(1, 0);
}

void TMainForm::BuildStatusBar() {
    StatusBar = statusBar();
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    for (size_t i = 0; i < StatusPanels.size(); ++i) {
        // A panel narrower than its text ends it with "…".
        StatusPanels[i] = new TStatusPanel(StatusBar);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        StatusPanels[i]->setFixedWidth(cStatusPanelWidths[i]);
        StatusBar->addWidget(StatusPanels[i]);
    }
    btnGaugeStop = new QToolButton(StatusBar);
    btnGaugeStop->setObjectName(QStringLiteral("btnGaugeStop"));
    btnGaugeStop->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
    btnGaugeStop->hide();
}

int TMainForm::StatusTextWidth(size_t aPanel) const {
    const QLabel* panel = StatusPanels[aPanel];
    const QMargins margins = panel->contentsMargins();
    return panel->fontMetrics().horizontalAdvance(panel->text()) + margins.left() + margins.right() +
           2 * panel->margin() + 4;
}

bool TMainForm::p_FitStatusPanel(size_t aPanel) {
    // The totals of running transfers outgrow their panel (a long word for
    // "Downloads", sizes in GB): the panel takes the width its text needs,
    // never less than its own.  The messages panel takes what is left.
    if (aPanel != 0 && aPanel != 1 && aPanel != 4) {
        return false;
    }
    const int width = std::max(cStatusPanelWidths[aPanel], StatusTextWidth(aPanel));
    if (width == StatusPanelWidth(aPanel)) {
        return false;
    }
    StatusPanels[aPanel]->setProperty(cWantedWidth, width);
    return true;
}

int TMainForm::StatusPanelWidth(size_t aPanel) const {
    const QVariant wanted = StatusPanels[aPanel]->property(cWantedWidth);
    return wanted.isValid() ? wanted.toInt() : cStatusPanelWidths[aPanel];
}

int TMainForm::StatusBarOverhead() const {
    // The bar lays its panels out in a row inside its own layout, with
    // spacing between them and spacers around them.
    const QLayout* outer = StatusBar->layout();
    const QLayout* row = nullptr;
    for (int i = 0; outer && !row && i < outer->count(); ++i) {
        row = outer->itemAt(i)->layout();
    }
    if (!row) {
        return 10;
    }
    int overhead = row->contentsMargins().left() + row->contentsMargins().right();
    int shown = 0;
    for (int i = 0; i < row->count(); ++i) {
        QLayoutItem* item = row->itemAt(i);
        if (item->spacerItem()) {
            overhead += item->sizeHint().width();
        } else if (item->widget() && !item->widget()->isHidden()) {
            ++shown;
        }
    }
    return overhead + std::max(0, row->spacing()) * std::max(0, shown - 1);
}

void TMainForm::p_ArrangeStatusPanels() {
    // Panel 3 (messages and selection) takes the width the others leave.  A
    // window narrower than the others want (a large scale factor) takes
    // first the room beyond their texts, the selection's first and the
    // transfer totals' last, then from each in proportion, so that no text
    // is drawn over its neighbour's.
    constexpr std::array<size_t, 4> others{2, 4, 1, 0};
    const int room = std::max(0, width() - StatusBarOverhead() - StatusPanels[5]->width());
    std::array<int, 6> widths{};
    int excess = -room;
    for (size_t i : others) {
        widths[i] = StatusPanelWidth(i);
        excess += widths[i];
    }
    for (size_t i : others) {
        const int cut = std::clamp(widths[i] - StatusTextWidth(i), 0, std::max(0, excess));
        widths[i] -= cut;
        excess -= cut;
    }
    if (excess > 0) {
        const int total = room + excess;
        for (size_t i : others) {
            widths[i] = widths[i] * room / total;
        }
    }
    int used = 0;
    for (size_t i : others) {
        StatusPanels[i]->setFixedWidth(widths[i]);
        used += widths[i];
    }
    StatusPanels[3]->setFixedWidth(std::max(0, room - used));
    btnGaugeStop->move(StatusPanels[0]->width() + StatusPanels[1]->width() + StatusPanels[2]->width() + 2, 2);
    btnGaugeStop->resize(btnGaugeStop->width(), std::max(0, StatusBar->height() - 4));
}

int TMainForm::BottomPanelHeight() const {
    const QList<int> sizes = SplitterMainHorizontal->sizes();
    return sizes.size() > 1 ? sizes[1] : 0;
}

void TMainForm::SetBottomPanelHeight(int aHeight) {
    const int room = SplitterMainHorizontal->height();
    // The panel's height is kept as asked; a low window (a large scale
    // factor, a small screen) shows less of it, so that the lists above
    // keep their share.  Before the window is laid out there is no room
    // to measure yet.
    const int pages = std::min(room / 2, cMinPagesHeight);
    const int shown =
        SplitterMainHorizontal->isVisible() ? std::max(0, std::min(aHeight, room - pages)) : aHeight;
    const int total = std::max(room, shown + 100);
    SplitterMainHorizontal->setSizes({total - shown, shown});
    FBottomPanelHeight = aHeight;
}

void TMainForm::p_ReadLayout() {
    TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, false);
    if (!ini) {
        return;
    }
    resize(ini->ReadInteger(cMainForm, QStringLiteral("width"), 1080),
           ini->ReadInteger(cMainForm, QStringLiteral("height"), 600));
    s_FitToScreen(this);
    lastrunMaximized = ini->ReadBool(cMainForm, QStringLiteral("maximized"), false);
    SetBottomPanelHeight(ini->ReadInteger(cSettings, QStringLiteral("infopagecontrol.height"), 230));
    int infoPage = ini->ReadInteger(cSettings, QStringLiteral("infopagecontrolindex"), 0);
    if (infoPage < 0 || infoPage > 1) {
        infoPage = 0;
    }
    InfoPageControl->setCurrentIndex(infoPage);
    ScrollRarInfo->setFixedWidth(ini->ReadInteger(cSettings, QStringLiteral("scrollrarinfo.width"), 220));
    ImgFrame->setFixedWidth(ini->ReadInteger(cSettings, QStringLiteral("imgframe.width"), 100));
    menu_Bottom->setChecked(ini->ReadBool(cSettings, QStringLiteral("menubottom.checked"), true));
    InfoPageControl->setVisible(menu_Bottom->isChecked());
    menu_AutoColWidth->setChecked(ini->ReadBool(cSettings, QStringLiteral("menuautocolwidth.checked"), true));
    ReadColumnWidths(*ini.File(), RARView, QStringLiteral("rarcolwidths"), {334, 87, 102, 45},
                     RARView->columnCount());
    ReadColumnWidths(*ini.File(), InfoView, QStringLiteral("infocolwidths"), {131, 274, 244},
                     InfoView->columnCount());
    // The last (hidden) column of the terminal is never kept.
    ReadColumnWidths(*ini.File(), Terminal, QStringLiteral("terminalcolwidths"), {60, 440, 233},
                     Terminal->columnCount() - 1);
}

void TMainForm::p_SaveLayout() {
    TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, true);
    if (!ini) {
        return;
    }
    if (isMaximized()) {
        // Width and height stay those of the last close in normal state.
        ini->WriteBool(cMainForm, QStringLiteral("maximized"), true);
    } else {
        ini->WriteBool(cMainForm, QStringLiteral("maximized"), false);
        ini->WriteInteger(cMainForm, QStringLiteral("width"), width());
        ini->WriteInteger(cMainForm, QStringLiteral("height"), height());
    }
    ini->WriteInteger(cSettings, QStringLiteral("mainpagecontrolindex"), MainPageControl->currentIndex());
    ini->WriteInteger(cSettings, QStringLiteral("infopagecontrolindex"), InfoPageControl->currentIndex());
    // The height asked for, which a low window may show less of.
    ini->WriteInteger(cSettings, QStringLiteral("infopagecontrol.height"),
                      FBottomPanelHeight > 0 ? FBottomPanelHeight : BottomPanelHeight());
    ini->WriteInteger(cSettings, QStringLiteral("scrollrarinfo.width"), ScrollRarInfo->width());
    ini->WriteInteger(cSettings, QStringLiteral("imgframe.width"), ImgFrame->width());
    ini->WriteBool(cSettings, QStringLiteral("menubottom.checked"), menu_Bottom->isChecked());
    ini->WriteBool(cSettings, QStringLiteral("menuautocolwidth.checked"), menu_AutoColWidth->isChecked());
    WriteColumnWidths(*ini.File(), RARView, QStringLiteral("rarcolwidths"), RARView->columnCount());
    WriteColumnWidths(*ini.File(), InfoView, QStringLiteral("infocolwidths"), InfoView->columnCount());
    WriteColumnWidths(*ini.File(), Terminal, QStringLiteral("terminalcolwidths"),
                      Terminal->columnCount() - 1);
    CallMainFormHook(MainFormHooks().SaveFrameLayouts);
    ini.Close();
}

void TMainForm::p_ApplySettings() {
    CallMainFormHook(MainFormHooks().ApplyBatchSettings);
    const bool captions = GetSettings()->ShowButtonCaptions();
    ToolBar1->setToolButtonStyle(captions ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    ToolBar1->setIconSize(captions ? QSize(32, 32) : QSize(24, 24));
    // Never lower than its buttons need: a caption under the icon keeps its
    // descenders ("Účty") whatever the font.
    int buttons = 0;
    for (QAction* action : ToolBar1->actions()) {
        if (const QWidget* button = ToolBar1->widgetForAction(action);
            qobject_cast<const QToolButton*>(button)) {
            buttons = std::max(buttons, button->sizeHint().height());
        }
    }
    const QMargins margins = ToolBar1->contentsMargins();
    const int frame = 2 * ToolBar1->style()->pixelMetric(QStyle::PM_ToolBarFrameWidth, nullptr, ToolBar1) +
                      2 * ToolBar1->style()->pixelMetric(QStyle::PM_ToolBarItemMargin, nullptr, ToolBar1);
    ToolBar1->setFixedHeight(
        std::max(captions ? 55 : 41, buttons + margins.top() + margins.bottom() + frame));
    FTerminalTag = 0;
    p_DrawTerminal();
}

void TMainForm::SplitterMainHorizontalMoved() {
    FBottomPanelHeight = BottomPanelHeight();
    if (isMaximized()) {
        SplitterMainHorizontalYPos = SplitterMainHorizontal->sizes().value(0);
        SplitterMainHorizontalYRange = centralWidget()->height();
    } else {
        SplitterMainHorizontalYPos = 0;
        SplitterMainHorizontalYRange = 0;
    }
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (menu_AutoColWidth->isChecked()) {
        TuDownloadViews::DOWNW_RepaintDownProgressBars();
        CallMainFormHook(MainFormHooks().RepaintUploadProgressBars);
    }
    // A splitter moved while maximised keeps its relative place when the
    // window is restored.
    if (!isMaximized() && SplitterMainHorizontalYRange > 0) {
        const int pagesHeight =
            centralWidget()->height() * SplitterMainHorizontalYPos / SplitterMainHorizontalYRange;
        SetBottomPanelHeight(std::max(cMinBottomPanelHeight, centralWidget()->height() - pagesHeight -
                                                                 SplitterMainHorizontal->handleWidth()));
        SplitterMainHorizontalYPos = 0;
        SplitterMainHorizontalYRange = 0;
    } else if (FBottomPanelHeight > 0 && InfoPageControl->isVisible()) {
        SetBottomPanelHeight(FBottomPanelHeight);
    }
    p_ArrangeStatusPanels();
    TAnalyticsScreenFacts facts = AnalyticsScreenFacts();
    facts.MainFormWidth = width();
    facts.MainFormHeight = height();
    SetAnalyticsScreenFacts(facts);
}
