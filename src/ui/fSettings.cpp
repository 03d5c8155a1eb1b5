// The settings dialog: its pages, their texts and what its controls do
// while it is open.  Taking the settings in and giving them back is in
// fSettings.Values.cpp.

#include "fSettings.h"

#include "fMain.h"
#include "frSelServerFolder.h"
#include "uAccounts.h"
#include "uExceptions.h"
#include "uQtTranslations.h"
#include "uServerFiles.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uSettings.Ranges.h"
#include "uSettings.h"
#include "uShared.FileDialog.h"
#include "uShared.Forms.h"
#include "uShared.Messages.h"
#include "uShared.System.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The socket buffer sizes offered, in bytes.
const QStringList cSocketBuffers{QStringLiteral("1024"), QStringLiteral("2048"),  QStringLiteral("4096"),
                                 QStringLiteral("8192"), QStringLiteral("16384"), QStringLiteral("32768"),
                                 QStringLiteral("65536")};
// Texts of the conflict choices in the order shown; the item carries its value.
constexpr std::pair<int, int> cConflictChoices[]{{585, 0}, {590, 4}, {587, 3}, {588, 2}, {586, 1}};
// The upper ends of the spin boxes (their lower ends are the settings' own).
constexpr int cMaxSegmentAttempts = 50;
// Upper limits: minutes for the download error-recovery retry limit, and the largest upload
// attempt count.
constexpr int cMaxRetryLimitMinutes = 300;
constexpr int cMaxUploadAttempts = 1000;
// The height of the button strip under the pages. cTreeWidth is the narrowest the page tree may
// be.
constexpr int cBottomHeight = 48;
constexpr int cTreeWidth = 170;

// Time-outs: digits only, few enough that any value fits a 32-bit integer.
QValidator* DigitsValidator(int aMaxDigits, QObject* parent) {
    // Matches 0 to aMaxDigits digits, so an empty text is accepted and reads as 0 on save. Nine
    // digits give at most 999999999, below the 32-bit maximum 2147483647.
    return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,%1}").arg(aMaxDigits)),
                                           parent);
}

// Returns the same widget so it can be created and named in one expression. The object names
// identify the controls by name.
template <class T> T* Named(T* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The spin box is parented to the given widget, so Qt deletes it with that parent.
QSpinBox* NewSpin(QWidget* parent, const char* name, int aLow, int aHigh) {
    auto* spin = Named(new QSpinBox(parent), name);
    spin->setRange(aLow, aHigh);
    // Typed input beyond the range becomes the nearest value in it.
    spin->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    return spin;
}

// Help texts are shown as plain text, so "<" or "&" in a translation appear literally. They wrap
// to the page's width, which makes the page's height depend on its width.
QLabel* NewHelp(QWidget* parent, const char* name) {
    auto* help = Named(new QLabel(parent), name);
    help->setWordWrap(true);
    help->setTextFormat(Qt::PlainText);
    help->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return help;
}

// A page: its caption on top, then the rows given.
QWidget* NewPage(QLabel*& aCaption, QVBoxLayout*& aLayout) {
    // The page has no parent yet; BuildForm gives it to a scroll area. The caption is bold and 1.2
    // times the normal size, and the caller adds its rows to aLayout below the caption.
    auto* page = new QWidget;
    aLayout = new QVBoxLayout(page);
    aCaption = new QLabel(page);
    QFont bold = aCaption->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    aCaption->setFont(bold);
    aLayout->addWidget(aCaption);
    return page;
}

// The trailing stretch keeps the row's widgets at their natural widths, pressed to the left.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets) {
    auto* row = new QHBoxLayout;
    for (QWidget* widget : widgets) {
        row->addWidget(widget);
    }
    row->addStretch(1);
    return row;
}

} // namespace

// Created on first use and kept for the program's lifetime. Every dialog reads the same hooks from
// it.
TSettingsDialogHooks& SettingsDialogHooks() {
    static TSettingsDialogHooks hooks;
    return hooks;
}

// ---- the path field that stands in for the remote-folder chooser ----

namespace {

// Used when no CreateFolderChooser hook is set or the hook returns null. The remote folder is then
// typed as a path.
class TPathFolderChooser : public TSettingsFolderChooser {
public:
    // The edit is parented to the given widget, which deletes it. The chooser only keeps the
    // pointer.
    explicit TPathFolderChooser(QWidget* parent) : FEdit(new QLineEdit(parent)) {
        FEdit->setObjectName(QStringLiteral("daFrameSelFolder"));
    }
    QWidget* Widget() override { return FEdit; }
    // The edit can be used only while an account is chosen.
    void SetAccount(const QString& aLogin) override { FEdit->setEnabled(!aLogin.isEmpty()); }
    void SetFolderPath(const QString& aPath) override { FEdit->setText(aPath); }
    // Spaces around a typed path are dropped.
    QString FolderPath() const override { return FEdit->text().trimmed(); }

private:
    QLineEdit* FEdit;
};

// The automatic-download page chooses its remote folder in the one-line
// folder chooser.
class TServerFolderChooser final : public TSettingsFolderChooser {
public:
    // The frame is parented to aParent, which deletes it together with its other children.
    explicit TServerFolderChooser(QWidget* aParent) : FFrame(new TSelectServerFolderFrame(aParent)) {
        FFrame->SetFramedLook(1);
    }
    QWidget* Widget() override { return FFrame; }
    void SetAccount(const QString& aLogin) override {
        // An empty login gives the frame empty user parameters; otherwise the account's parameters
        // are looked up by login.
        FFrame->SetUserparams(aLogin.isEmpty() ? TUserParamsPtr()
                                               : GetAccounts()->p_GetUserParams(aLogin, 0));
    }
    void SetFolderPath(const QString& aPath) override { FFrame->SetCurrSelectedPath(aPath); }
    QString FolderPath() const override { return FFrame->CurrSelectedPath(); }

private:
    TSelectServerFolderFrame* FFrame; // owned by its parent widget
};

} // namespace

// Returns the server-folder chooser as an owning pointer, the same kind of result
// BuildDownloadAutoPage takes from the CreateFolderChooser hook.
std::unique_ptr<TSettingsFolderChooser> NewServerFolderChooser(QWidget* aParent) {
    return std::make_unique<TServerFolderChooser>(aParent);
}

// ---- showing ----

void TfrmSettings::Show(int InitialPage) {
    {
        // The dialog lives only inside this block, so it is destroyed, and unsubscribed from the
        // accounts, before the settings are written.
        TfrmSettings dialog(InitialPage, s_DialogOwner());
        dialog.exec();
    }
    // Written after every showing: the language and a replaced buffer size
    // are kept after Cancel too.
    try {
        // Runs after Save and after Cancel alike. A failure to write is reported to the user and
        // not passed on.
        GetSettings()->p_SaveToINI();
    } catch (const Exception& e) {
        s_ShowError(e.Message());
    }
}

// The call order matters. BuildForm creates every control, p_SetStrings fills the combos that
// p_LoadFromSettings then selects in, and p_FillLanguages lists the files before the current one
// is chosen.
TfrmSettings::TfrmSettings(int aInitialPage, QWidget* parent)
    : TfrmQDVBase<QDialog>(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      fUseInitialPage(aInitialPage) {
    setObjectName(QStringLiteral("frmSettings"));
    setModal(true);
    BuildForm();
    p_SetStrings();
    p_PrepareControls();
    p_FillLanguages();
    p_LoadFromSettings();
    // Every branch is open from the start, and BuildForm undoes any later fold.
    TreeView1->expandAll();
    // While the dialog is open, a change to the accounts refills the automatic-download account
    // box.
    GetAccounts()->Subscribe(this, [this](int aMessage) {
        if (aMessage == cMsgAccountsChanged) {
            p_FillDownloadAutoAccounts();
        }
    });
}

// Ends the subscription so the lambda, which captures this, is never called on a destroyed dialog.
TfrmSettings::~TfrmSettings() {
    GetAccounts()->UnSubscribe(this);
}

// The dialog's fixed size, less what its screen cannot show.  Wider and
// taller where the tree's captions or a page need it (a long language), so
// that no page scrolls sideways and the tallest fits where the screen has
// room.
void TfrmSettings::FitClientSize() {
    // Starts from the base size of 468 by 497.
    QSize size(cClientWidth, cClientHeight);
    // BuildForm calls this before it has created the tree and the page stack, so then only the
    // base size applies.
    if (TreeView1 && PageControl1) {
        const QSize pages = LeastPageSize();
        // A vertical scroll bar may still be needed on a low screen.
        const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        const int spacing = style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, this);
        // For example, a 170-pixel tree, 6 pixels of spacing, a 300-pixel page and a 17-pixel
        // scroll bar need 493 pixels, which is more than 468, so the dialog becomes 493 pixels
        // wide.
        size.setWidth(std::max(size.width(), TreeView1->width() + spacing + pages.width() + scrollBar));
        // The height is the space around the pages: the title, the button strip, and the layout
        // spacing above and below the middle.
        const int around = LabelTitle->sizeHint().height() + cBottomHeight + 2 * layout()->spacing();
        size.setHeight(std::max(size.height(), around + pages.height()));
    }
    const QSize room = s_AvailableClientSize(this);
    // The wanted size is cut to the room on the screen before the dialog is fixed to it.
    setFixedSize(s_SizeInWholeSteps(this, size.boundedTo(room), room));
}

QWidget* TfrmSettings::Page(int aPage) const {
    // Each stack entry is a scroll area wrapping a page. The result is that page, or null when the
    // entry is not a scroll area.
    const auto* scroller = qobject_cast<const QScrollArea*>(PageControl1->widget(aPage));
    return scroller ? scroller->widget() : nullptr;
}

// The room the largest page needs, its widgets polished first: a widget
// takes its style's metrics and fonts only then, and a page measured
// before it is shown would be measured too small.
QSize TfrmSettings::LeastPageSize() const {
    QSize least;
    // Widths and heights are maximised separately: pages needing 300x200 and 250x400 give 300x400.
    for (int i = 0; i < PageControl1->count(); ++i) {
        QWidget* page = Page(i);
        page->ensurePolished();
        for (QWidget* widget : page->findChildren<QWidget*>()) {
            widget->ensurePolished();
        }
        if (page->layout()) {
            // The layout is invalidated and activated so that its size hint uses the newly
            // polished fonts and metrics, not a cached value.
            page->layout()->invalidate();
            page->layout()->activate();
        }
        least = least.expandedTo(page->minimumSizeHint());
    }
    // A second pass, because a page whose height follows its width (wrapped help text) can only be
    // measured once the final width from the first pass is known.
    for (int i = 0; i < PageControl1->count(); ++i) {
        QWidget* page = Page(i);
        if (page->hasHeightForWidth()) {
            least.setHeight(std::max(least.height(), page->heightForWidth(least.width())));
        }
    }
    return least;
}

// Sizes the dialog when it is shown, when styles and fonts have been applied. The buttons are then
// centred on the width actually reached.
void TfrmSettings::showEvent(QShowEvent* event) {
    FitClientSize();
    s_CenterButtons(btnSave, btnCancel, width(), 0);
    TfrmQDVBase<QDialog>::showEvent(event);
    // The page and the language row are chosen only once the dialog is showing.
    // p_UpdateFilterGroup makes the filter group's enabled state follow the switch that was
    // loaded.
    SelectPage(fUseInitialPage);
    p_SelectCurrentLanguage();
    p_UpdateFilterGroup();
}

void TfrmSettings::done(int aResult) {
    // Only Save stores the controls and lets the main window take them up. Show writes the file
    // afterwards in both cases.
    if (aResult == QDialog::Accepted) {
        p_SaveToSettings();
        if (TMainForm* main = TMainForm::Instance()) {
            main->p_ApplySettings();
        }
    }
    TfrmQDVBase<QDialog>::done(aResult);
}

// ---- building ----

void TfrmSettings::BuildForm() {
    // Fixes the base size before any child exists, since the tree and page stack are still missing
    // at this point.
    FitClientSize();
    setAutoFillBackground(true);
    // Paints the dialog's background white.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    LabelTitle = Named(new QLabel(this), "LabelTitle");
    QFont titleFont = LabelTitle->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    LabelTitle->setFont(titleFont);
    LabelTitle->setContentsMargins(12, 8, 12, 8);

    TreeView1 = Named(new QTreeWidget(this), "TreeView1");
    TreeView1->setHeaderHidden(true);
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    TreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
    // Always expanded: the user cannot fold a node.
    TreeView1->setItemsExpandable(false);
    // p_SetStrings may widen the tree later to fit its longest caption.
    TreeView1->setFixedWidth(cTreeWidth);
    PageControl1 = Named(new QStackedWidget(this), "PageControl1");
    // Each page scrolls on its own where the room left on a small screen is
    // less than it needs, so a page that fits shows no scroll bar whatever
    // the others need.
    for (QWidget* page :
         {BuildConnectionPage(), BuildGeneralPage(), BuildDownloadsPage(), BuildDownloadAutoPage(),
          BuildUploadsPage(), BuildArchivesPage(), BuildLanguagePage(), BuildDownloadAutoFilterPage()}) {
        auto* scroller = new QScrollArea(PageControl1);
        // The scroll areas are named PageScroller0 to PageScroller7, by their place in the stack.
        scroller->setObjectName(QStringLiteral("PageScroller%1").arg(PageControl1->count()));
        scroller->setFrameShape(QFrame::NoFrame);
        scroller->setWidgetResizable(true);
        scroller->setWidget(page);
        PageControl1->addWidget(scroller);
    }
    BuildTree();
    connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this] { TreeView1Change(); });
    // Any fold that still happens is opened again at once.
    connect(TreeView1, &QTreeWidget::itemCollapsed, this,
            [](QTreeWidgetItem* item) { item->setExpanded(true); });

    auto* bottom = Named(new QWidget(this), "pnlBottom");
    // The strip has no layout: the buttons are placed by hand. Their vertical position is centred
    // here, and their horizontal position is set by s_CenterButtons.
    bottom->setFixedHeight(cBottomHeight);
    btnSave = Named(new QPushButton(bottom), "btnSave");
    // Enter saves. Cancel must not take over as the default button when it has focus.
    btnSave->setDefault(true);
    btnCancel = Named(new QPushButton(bottom), "btnCancel");
    btnCancel->setAutoDefault(false);
    for (QPushButton* button : {btnSave, btnCancel}) {
        // A 30-pixel-high button sits at y = (48 - 30) / 2 = 9.
        button->move(0, (cBottomHeight - button->sizeHint().height()) / 2);
    }
    // Save and Cancel reach done, which stores the settings only on accept.
    connect(btnSave, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // The page stack takes all width left over by the fixed-width tree, and the middle row takes
    // all height left over by the title and the strip.
    auto* middle = new QHBoxLayout;
    middle->addWidget(TreeView1);
    middle->addWidget(PageControl1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(LabelTitle);
    layout->addLayout(middle, 1);
    layout->addWidget(bottom);
}

QWidget* TfrmSettings::BuildConnectionPage() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = NewPage(PageCaptions[pgConnection], layout);
    lblHTTPimplementation = new QLabel(page);
    cbHTTPimplementation = Named(new QComboBox(page), "cbHTTPimplementation");
    layout->addLayout(Row({lblHTTPimplementation, cbHTTPimplementation}));

    grpHTTP = Named(new QGroupBox(page), "grpHTTP");
    auto* http = new QFormLayout(grpHTTP);
    Edit_downHTTP_Timeout = Named(new QLineEdit(grpHTTP), "Edit_downHTTP_Timeout");
    Edit_upHTTP_Timeout = Named(new QLineEdit(grpHTTP), "Edit_upHTTP_Timeout");
    for (QLineEdit* edit : {Edit_downHTTP_Timeout, Edit_upHTTP_Timeout}) {
        // Up to nine digits for each time-out.
        edit->setValidator(DigitsValidator(9, edit));
    }
    ComboDownBuffer = Named(new QComboBox(grpHTTP), "ComboDownBuffer");
    ComboUpBuffer = Named(new QComboBox(grpHTTP), "ComboUpBuffer");
    for (QComboBox* box : {ComboDownBuffer, ComboUpBuffer}) {
        // Both boxes offer the same byte sizes. The boxes are not editable, so their text is
        // always one of these entries.
        box->addItems(cSocketBuffers);
    }
    lblDownTimeout = new QLabel(grpHTTP);
    lblUpTimeout = new QLabel(grpHTTP);
    lblDownBuffer = new QLabel(grpHTTP);
    lblUpBuffer = new QLabel(grpHTTP);
    http->addRow(lblDownTimeout, Edit_downHTTP_Timeout);
    http->addRow(lblUpTimeout, Edit_upHTTP_Timeout);
    http->addRow(lblDownBuffer, ComboDownBuffer);
    http->addRow(lblUpBuffer, ComboUpBuffer);
    layout->addWidget(grpHTTP);

    grpProxy = Named(new QGroupBox(page), "grpProxy");
    auto* proxy = new QFormLayout(grpProxy);
    EditProxyServer = Named(new QLineEdit(grpProxy), "EditProxyServer");
    EditProxyPort = Named(new QLineEdit(grpProxy), "EditProxyPort");
    // Up to five digits for the port.
    EditProxyPort->setValidator(DigitsValidator(5, EditProxyPort));
    EditProxyPort->setMaximumWidth(70);
    EditProxyUsername = Named(new QLineEdit(grpProxy), "EditProxyUsername");
    EditProxyPassword = Named(new QLineEdit(grpProxy), "EditProxyPassword");
    EditProxyPassword->setEchoMode(QLineEdit::Password);
    lblProxyServer = new QLabel(grpProxy);
    lblProxyUser = new QLabel(grpProxy);
    auto* serverRow = new QHBoxLayout;
    serverRow->addWidget(EditProxyServer, 1);
    serverRow->addWidget(EditProxyPort);
    auto* userRow = new QHBoxLayout;
    userRow->addWidget(EditProxyUsername, 1);
    userRow->addWidget(EditProxyPassword, 1);
    proxy->addRow(lblProxyServer, serverRow);
    proxy->addRow(lblProxyUser, userRow);
    layout->addWidget(grpProxy);
    layout->addStretch(1);
    return page;
}

QWidget* TfrmSettings::BuildGeneralPage() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = NewPage(PageCaptions[pgGeneral], layout);
    grpSaveDir = Named(new QGroupBox(page), "grpSaveDir");
    EditSaveDir = Named(new QComboBox(grpSaveDir), "EditSaveDir");
    EditSaveDir->setEditable(true);
    // Typing a folder does not add it to the list. The history grows only through PutSaveDirFirst.
    EditSaveDir->setInsertPolicy(QComboBox::NoInsert);
    EditSaveDir->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    btnSelectSaveDir = Named(new QPushButton(QStringLiteral("..."), grpSaveDir), "btnSelectSaveDir");
    btnSelectSaveDir->setAutoDefault(false);
    btnSelectSaveDir->setMaximumWidth(30);
    actClearSaveDirHistory = Named(new QAction(this), "actClearSaveDirHistory");
    actRemoveFromHistory = Named(new QAction(this), "actRemoveFromHistory");
    auto* saveDir = new QVBoxLayout(grpSaveDir);
    auto* saveDirRow = new QHBoxLayout;
    saveDirRow->addWidget(EditSaveDir, 1);
    saveDirRow->addWidget(btnSelectSaveDir);
    saveDir->addLayout(saveDirRow);
    auto* historyRow = new QHBoxLayout;
    for (QAction* action : {actClearSaveDirHistory, actRemoveFromHistory}) {
        auto* button = new QToolButton(grpSaveDir);
        button->setObjectName(QStringLiteral("btn") + action->objectName());
        button->setDefaultAction(action);
        historyRow->addWidget(button);
    }
    historyRow->addStretch(1);
    saveDir->addLayout(historyRow);
    // The two history actions also appear in the box's right-click menu.
    EditSaveDir->addActions({actClearSaveDirHistory, actRemoveFromHistory});
    EditSaveDir->setContextMenuPolicy(Qt::ActionsContextMenu);
    layout->addWidget(grpSaveDir);
    connect(btnSelectSaveDir, &QPushButton::clicked, this, [this] { btnSelectSaveDirClick(); });
    connect(actClearSaveDirHistory, &QAction::triggered, this, [this] { actClearSaveDirHistoryExecute(); });
    connect(actRemoveFromHistory, &QAction::triggered, this, [this] { actRemoveFromHistoryExecute(); });
    // Every edit of the folder text re-checks which history actions apply.
    connect(EditSaveDir, &QComboBox::editTextChanged, this, [this] { UpdateSaveDirActions(); });

    grpConfirm = Named(new QGroupBox(page), "grpConfirm");
    auto* confirm = new QVBoxLayout(grpConfirm);
    CheckConfirmEnd = Named(new QCheckBox(grpConfirm), "CheckConfirmEnd");
    CheckConfirmFileRemove = Named(new QCheckBox(grpConfirm), "CheckConfirmFileRemove");
    confirm->addWidget(CheckConfirmEnd);
    confirm->addWidget(CheckConfirmFileRemove);
    layout->addWidget(grpConfirm);

    CheckOneInstance = Named(new QCheckBox(page), "CheckOneInstance");
    CheckButtonCaptions = Named(new QCheckBox(page), "CheckButtonCaptions");
    CheckUpdate = Named(new QCheckBox(page), "CheckUpdate");
    CheckExpertTerminal = Named(new QCheckBox(page), "CheckExpertTerminal");
    checkShowGrids = Named(new QCheckBox(page), "checkShowGrids");
    checkShowAlerts = Named(new QCheckBox(page), "checkShowAlerts");
    CheckHideFromTaskbar = Named(new QCheckBox(page), "CheckHideFromTaskbar");
    for (QCheckBox* box : {CheckOneInstance, CheckButtonCaptions, CheckUpdate, CheckExpertTerminal,
                           checkShowGrids, checkShowAlerts, CheckHideFromTaskbar}) {
        layout->addWidget(box);
    }
    cbLog = Named(new QCheckBox(page), "cbLog");
    btnShow = Named(new QPushButton(page), "btnShow");
    btnDelete = Named(new QPushButton(page), "btnDelete");
    for (QPushButton* button : {btnShow, btnDelete}) {
        button->setAutoDefault(false);
    }
    layout->addLayout(Row({cbLog, btnShow, btnDelete}));
    btnOpenEurekaLogFolder = Named(new QPushButton(page), "btnOpenEurekaLogFolder");
    btnOpenEurekaLogFolder->setAutoDefault(false);
    // Shown only when its folder exists; see p_PrepareControls.
    layout->addLayout(Row({btnOpenEurekaLogFolder}));
    connect(btnShow, &QPushButton::clicked, this, [this] { btnShowClick(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    connect(btnOpenEurekaLogFolder, &QPushButton::clicked, this, [this] { btnOpenEurekaLogFolderClick(); });

    chkDownTimedQueue = Named(new QCheckBox(page), "chkDownTimedQueue");
    lblDownTimedQueue = new QLabel(page);
    edtDownTimedQueueTimeToRun = Named(new QTimeEdit(page), "edtDownTimedQueueTimeToRun");
    // Only hours and minutes are shown and edited.
    edtDownTimedQueueTimeToRun->setDisplayFormat(QStringLiteral("HH:mm"));
    layout->addLayout(Row({chkDownTimedQueue, lblDownTimedQueue, edtDownTimedQueueTimeToRun}));
    layout->addStretch(1);
    return page;
}

QWidget* TfrmSettings::BuildDownloadsPage() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = NewPage(PageCaptions[pgDownloads], layout);
    grpBuffer = Named(new QGroupBox(page), "grpBuffer");
    auto* buffer = new QVBoxLayout(grpBuffer);
    TrackBuffer = Named(new QSlider(Qt::Horizontal, grpBuffer), "TrackBuffer");
    // The slider works in KB, from the least to the largest segment size.
    TrackBuffer->setRange(static_cast<int>(SettingsRange::cMinSegmentBytes / 1024),
                          static_cast<int>(SettingsRange::cMaxSegmentBytes / 1024));
    // PageUp and PageDown move the slider by 100 KB.
    TrackBuffer->setPageStep(100);
    Label_Buffer = Named(new QLabel(grpBuffer), "Label_Buffer");
    boxAutoBuffer = Named(new QCheckBox(grpBuffer), "boxAutoBuffer");
    memBufferHelp = NewHelp(grpBuffer, "memBufferHelp");
    auto* track = new QHBoxLayout;
    track->addWidget(TrackBuffer, 1);
    track->addWidget(Label_Buffer);
    buffer->addLayout(track);
    buffer->addWidget(boxAutoBuffer);
    buffer->addWidget(memBufferHelp);
    layout->addWidget(grpBuffer);
    connect(TrackBuffer, &QSlider::valueChanged, this, [this] { TrackBufferChange(); });
    // The slider is locked while the buffer size is automatic.
    connect(boxAutoBuffer, &QCheckBox::toggled, this, [this](bool on) { TrackBuffer->setEnabled(!on); });

    auto* numbers = new QFormLayout;
    lblAttemptsMax = new QLabel(page);
    SpinAttemptsMax = NewSpin(page, "SpinAttemptsMax", 1, cMaxSegmentAttempts);
    lblMDownloads = new QLabel(page);
    SpinMDownloads = NewSpin(page, "SpinMDownloads", 1, SettingsRange::cMaxDownloadParts);
    numbers->addRow(lblAttemptsMax, SpinAttemptsMax);
    numbers->addRow(lblMDownloads, SpinMDownloads);
    layout->addLayout(numbers);
    CheckRemoveFinishedDownloads = Named(new QCheckBox(page), "CheckRemoveFinishedDownloads");
    layout->addWidget(CheckRemoveFinishedDownloads);

    grpDownErrRc = Named(new QGroupBox(page), "grpDownErrRc");
    cbDownErrRcActive = Named(new QCheckBox(grpDownErrRc), "cbDownErrRcActive");
    lblDownErrRcLimit = new QLabel(grpDownErrRc);
    SpinDownErrRcLimit = NewSpin(grpDownErrRc, "SpinDownErrRcLimit", 1, cMaxRetryLimitMinutes);
    auto* recovery = new QVBoxLayout(grpDownErrRc);
    recovery->addWidget(cbDownErrRcActive);
    recovery->addLayout(Row({lblDownErrRcLimit, SpinDownErrRcLimit}));
    layout->addWidget(grpDownErrRc);

    lblDownloadConflictAction = new QLabel(page);
    cmbDownloadConflictAction = Named(new QComboBox(page), "cmbDownloadConflictAction");
    layout->addLayout(Row({lblDownloadConflictAction, cmbDownloadConflictAction}));
    layout->addStretch(1);
    return page;
}

QWidget* TfrmSettings::BuildDownloadAutoPage() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = NewPage(PageCaptions[pgDownloadAuto], layout);
    daChkEnableDownloadAuto = Named(new QCheckBox(page), "daChkEnableDownloadAuto");
    layout->addWidget(daChkEnableDownloadAuto);
    lblDaUsers = new QLabel(page);
    daCmbUsers = Named(new QComboBox(page), "daCmbUsers");
    daCmbUsers->setMinimumWidth(200);
    layout->addLayout(Row({lblDaUsers, daCmbUsers}));
    lblDaRefresh = new QLabel(page);
    // The refresh interval is edited in minutes; the stored limits are in seconds, so they are
    // divided by 60.
    daSpinRefreshInterval = NewSpin(page, "daSpinRefreshInterval", SettingsRange::cMinRefreshSeconds / 60,
                                    SettingsRange::cMaxRefreshSeconds / 60);
    lblDaRefreshUnit = new QLabel(page);
    layout->addLayout(Row({lblDaRefresh, daSpinRefreshInterval, lblDaRefreshUnit}));
    daChkScheduleToQueue = Named(new QCheckBox(page), "daChkScheduleToQueue");
    layout->addWidget(daChkScheduleToQueue);

    grpDaWhenFinished = Named(new QGroupBox(page), "grpDaWhenFinished");
    auto* finished = new QVBoxLayout(grpDaWhenFinished);
    daRbWhenFinished1 = Named(new QRadioButton(grpDaWhenFinished), "daRbWhenFinished1");
    daRbWhenFinished2 = Named(new QRadioButton(grpDaWhenFinished), "daRbWhenFinished2");
    daRbWhenFinished3 = Named(new QRadioButton(grpDaWhenFinished), "daRbWhenFinished3");
    for (QRadioButton* button : {daRbWhenFinished1, daRbWhenFinished2, daRbWhenFinished3}) {
        finished->addWidget(button);
    }
    const auto& create = SettingsDialogHooks().CreateFolderChooser;
    // Uses the hook's chooser when the hook exists and returns one; otherwise falls back to the
    // plain path field.
    daFrameSelFolder = create ? create(grpDaWhenFinished) : nullptr;
    if (!daFrameSelFolder) {
        daFrameSelFolder = std::make_unique<TPathFolderChooser>(grpDaWhenFinished);
    }
    // The chooser widget takes the group's spare height.
    finished->addWidget(daFrameSelFolder->Widget(), 1);
    layout->addWidget(grpDaWhenFinished, 1);
    memDaHelp = NewHelp(page, "memDaHelp");
    layout->addWidget(memDaHelp);
    // Tells the folder chooser which account it belongs to whenever the choice changes. The signal
    // is muted while the box is refilled.
    connect(daCmbUsers, &QComboBox::currentIndexChanged, this, [this] { daCmbUsersChange(); });
    return page;
}

QWidget* TfrmSettings::BuildUploadsPage() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = NewPage(PageCaptions[pgUploads], layout);
    CheckRemoveFinishedUploads = Named(new QCheckBox(page), "CheckRemoveFinishedUploads");
    layout->addWidget(CheckRemoveFinishedUploads);
    auto* numbers = new QFormLayout;
    lblUploadAttempts = new QLabel(page);
    seUploadAttempts = NewSpin(page, "seUploadAttempts", 1, cMaxUploadAttempts);
    lblFileAccessibility = new QLabel(page);
    cmbFileAccessibility = Named(new QComboBox(page), "cmbFileAccessibility");
    numbers->addRow(lblUploadAttempts, seUploadAttempts);
    numbers->addRow(lblFileAccessibility, cmbFileAccessibility);
    layout->addLayout(numbers);

    rgUploadBatchMode = Named(new QGroupBox(page), "rgUploadBatchMode");
    rgUploadBatchModeItems = new QButtonGroup(rgUploadBatchMode);
    rbUploadBatchSimple = Named(new QRadioButton(rgUploadBatchMode), "rbUploadBatchSimple");
    rbUploadBatchMulti = Named(new QRadioButton(rgUploadBatchMode), "rbUploadBatchMulti");
    // Ids 0 and 1 are the values that checkedId is compared with and that p_LoadFromSettings
    // passes to button().
    rgUploadBatchModeItems->addButton(rbUploadBatchSimple, 0);
    rgUploadBatchModeItems->addButton(rbUploadBatchMulti, 1);
    auto* batch = new QVBoxLayout(rgUploadBatchMode);
    batch->addWidget(rbUploadBatchSimple);
    batch->addWidget(rbUploadBatchMulti);
    layout->addWidget(rgUploadBatchMode);
    chkUploadBatchAutoCommit = Named(new QCheckBox(page), "chkUploadBatchAutoCommit");
    layout->addWidget(chkUploadBatchAutoCommit);
    memUploadHelp = NewHelp(page, "memUploadHelp");
    layout->addWidget(memUploadHelp, 1);
    // idClicked fires only on a user's click; a programmatic check of a button does not emit it.
    connect(rgUploadBatchModeItems, &QButtonGroup::idClicked, this, [this] { rgUploadBatchModeClick(); });
    return page;
}

QWidget* TfrmSettings::BuildArchivesPage() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = NewPage(PageCaptions[pgArchives], layout);
    CheckRARDeleteFiles = Named(new QCheckBox(page), "CheckRARDeleteFiles");
    CheckRARIMGPreview = Named(new QCheckBox(page), "CheckRARIMGPreview");
    lblRARNote = NewHelp(page, "lblRARNote");
    layout->addWidget(CheckRARDeleteFiles);
    layout->addWidget(CheckRARIMGPreview);
    layout->addWidget(lblRARNote);
    layout->addStretch(1);
    return page;
}

QWidget* TfrmSettings::BuildLanguagePage() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = NewPage(PageCaptions[pgLanguage], layout);
    lblLanguages = new QLabel(page);
    listLanguages = Named(new QListWidget(page), "listLanguages");
    layout->addWidget(lblLanguages);
    layout->addWidget(listLanguages, 1);
    connect(listLanguages, &QListWidget::currentRowChanged, this, [this] {
        // Filling the list and selecting the current language set the row from code. The flag
        // keeps those changes from applying a language.
        if (!FFillingLanguages) {
            listLanguagesClick();
        }
    });
    return page;
}

QWidget* TfrmSettings::BuildDownloadAutoFilterPage() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = NewPage(PageCaptions[pgDownloadAutoFilter], layout);
    chkUseDaGrpFilter = Named(new QCheckBox(page), "chkUseDaGrpFilter");
    daGrpFilter = Named(new QGroupBox(page), "daGrpFilter");
    auto* filters = new QVBoxLayout(daGrpFilter);
    // The group holds exactly five filter checks, one for each content filter.
    for (int i = 0; i < 5; ++i) {
        daFilterItems[i] = new QCheckBox(daGrpFilter);
        daFilterItems[i]->setObjectName(QStringLiteral("daGrpFilter%1").arg(i));
        // Each item carries its content filter's number (1 to 5).
        daFilterItems[i]->setProperty("filter", i + 1);
        filters->addWidget(daFilterItems[i]);
    }
    layout->addWidget(chkUseDaGrpFilter);
    layout->addWidget(daGrpFilter);
    layout->addStretch(1);
    // Reacts only to the user's click; setChecked during load does not emit clicked.
    connect(chkUseDaGrpFilter, &QCheckBox::clicked, this, [this] { p_UpdateFilterGroup(); });
    return page;
}

void TfrmSettings::BuildTree() {
    // Each item carries its page number in UserRole, which p_SetStrings, SelectPage and
    // TreeView1Change read.
    auto node = [this](QTreeWidgetItem* parent, int page) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(TreeView1);
        item->setData(0, Qt::UserRole, page);
        return item;
    };
    node(nullptr, pgConnection);
    node(nullptr, pgGeneral);
    QTreeWidgetItem* downloads = node(nullptr, pgDownloads);
    // The automatic-download page sits under Downloads, and its filter page sits under it.
    QTreeWidgetItem* automatic = node(downloads, pgDownloadAuto);
    node(automatic, pgDownloadAutoFilter);
    node(nullptr, pgUploads);
    node(nullptr, pgArchives);
    node(nullptr, pgLanguage);
}

void TfrmSettings::p_PrepareControls() {
    // Centres the buttons for the base width before the first show; showEvent centres them again
    // for the real width.
    s_CenterButtons(btnSave, btnCancel, cClientWidth, 0);
    SpinMDownloads->setMaximum(SettingsRange::cMaxDownloadParts);
    // The crash-report button appears only when its folder exists.
    btnOpenEurekaLogFolder->setVisible(QFileInfo(GetSettings()->Folders()->EurekaLogReportsFolder()).isDir());
}

// ---- texts ----

void TfrmSettings::SetChoiceTexts(QComboBox* aBox, const QStringList& aTexts) {
    // Keeps the selected index across language changes. When the item count matches, only the
    // texts change, so the items' data and the selection stay.
    const int chosen = aBox->currentIndex();
    // The count differs on the first call, when the box is empty; then the box is filled from
    // scratch.
    if (aBox->count() != aTexts.size()) {
        aBox->clear();
        aBox->addItems(aTexts);
    } else {
        for (int i = 0; i < aTexts.size(); ++i) {
            aBox->setItemText(i, aTexts[i]);
        }
    }
    // Restores the selection only when that index still exists after refilling.
    if (chosen >= 0 && chosen < aBox->count()) {
        aBox->setCurrentIndex(chosen);
    }
}

void TfrmSettings::p_SetStrings() {
    TfrmQDVBase<QDialog>::p_SetStrings();
    setWindowTitle(TMainForm::ApplicationTitle());
    LabelTitle->setText(s_LangText(14));
    btnSave->setText(s_LangText(176));
    btnCancel->setText(s_LangText(148));
    // Text numbers indexed by page number, shared by the page captions and the tree items.
    constexpr int captions[pgCount]{160, 161, 162, 518, 165, 163, 164, 517};
    for (int i = 0; i < pgCount; ++i) {
        PageCaptions[i]->setText(s_LangText(captions[i]));
    }
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it) {
        (*it)->setText(0, s_LangText(captions[(*it)->data(0, Qt::UserRole).toInt()]));
    }
    // The tree is as wide as its longest caption needs, never narrower.
    int treeWidth = cTreeWidth;
    // An item's depth counts itself, so the top level is 1 and the filter page is 3. For example,
    // a 150-pixel text at depth 3 with 20-pixel indentation, 1-pixel frames and a 17-pixel bar
    // needs 150 + 60 + 2 + 17 + 12 = 241 pixels.
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it) {
        int depth = 1;
        for (const QTreeWidgetItem* parent = (*it)->parent(); parent; parent = parent->parent()) {
            ++depth;
        }
        const int text = TreeView1->fontMetrics().horizontalAdvance((*it)->text(0));
        treeWidth =
            std::max(treeWidth, text + depth * TreeView1->indentation() + 2 * TreeView1->frameWidth() +
                                    TreeView1->verticalScrollBar()->sizeHint().width() + 12);
    }
    TreeView1->setFixedWidth(treeWidth);
    // connection
    lblHTTPimplementation->setText(s_LangText(582));
    SetChoiceTexts(cbHTTPimplementation, {s_LangText(583), s_LangText(584)});
    grpHTTP->setTitle(s_LangText(247));
    lblDownTimeout->setText(s_LangText(78));
    lblUpTimeout->setText(s_LangText(248));
    lblDownBuffer->setText(s_LangText(249));
    lblUpBuffer->setText(s_LangText(250));
    grpProxy->setTitle(s_LangText(320));
    lblProxyServer->setText(s_LangText(321));
    lblProxyUser->setText(s_LangText(322));
    // general
    grpSaveDir->setTitle(s_LangText(166));
    actClearSaveDirHistory->setText(s_LangText(515));
    actRemoveFromHistory->setText(s_LangText(QStringLiteral("515b")));
    grpConfirm->setTitle(s_LangText(289));
    const std::pair<QCheckBox*, int> checks[]{{CheckConfirmEnd, 287},
                                              {CheckConfirmFileRemove, 288},
                                              {CheckOneInstance, 305},
                                              {CheckButtonCaptions, 306},
                                              {CheckUpdate, 319},
                                              {CheckExpertTerminal, 298},
                                              {checkShowGrids, 335},
                                              {checkShowAlerts, 548},
                                              {CheckHideFromTaskbar, 618},
                                              {cbLog, 346},
                                              {boxAutoBuffer, 172},
                                              {CheckRemoveFinishedDownloads, 173},
                                              {cbDownErrRcActive, 504},
                                              {daChkEnableDownloadAuto, 519},
                                              {daChkScheduleToQueue, 547},
                                              {chkUseDaGrpFilter, 536},
                                              {CheckRemoveFinishedUploads, 69},
                                              {chkUploadBatchAutoCommit, 579},
                                              {CheckRARDeleteFiles, 169},
                                              {CheckRARIMGPreview, 170}};
    for (const auto& [box, text] : checks) {
        box->setText(s_LangText(text));
    }
    btnShow->setText(s_LangText(356));
    btnDelete->setText(s_LangText(357));
    btnOpenEurekaLogFolder->setText(s_LangText(629));
    lblDownTimedQueue->setText(s_LangText(567));
    // downloads
    grpBuffer->setTitle(s_LangText(174));
    memBufferHelp->setText(s_LangText(175));
    lblAttemptsMax->setText(s_LangText(79));
    lblMDownloads->setText(s_LangText(33));
    grpDownErrRc->setTitle(s_LangText(506));
    lblDownErrRcLimit->setText(s_LangText(505));
    lblDownloadConflictAction->setText(s_LangText(589));
    QStringList conflicts;
    for (const auto& [text, value] : cConflictChoices) {
        conflicts << s_LangText(text);
    }
    // The texts are set in the order of cConflictChoices, and the values are attached afterwards,
    // so item 1 carries 4 and item 4 carries 1.
    SetChoiceTexts(cmbDownloadConflictAction, conflicts);
    for (int i = 0; i < cmbDownloadConflictAction->count(); ++i) {
        cmbDownloadConflictAction->setItemData(i, cConflictChoices[i].second);
    }
    // automatic download
    lblDaUsers->setText(s_LangText(520));
    lblDaRefresh->setText(s_LangText(521));
    lblDaRefreshUnit->setText(s_LangText(522));
    grpDaWhenFinished->setTitle(s_LangText(526));
    daRbWhenFinished1->setText(s_LangText(527));
    daRbWhenFinished2->setText(s_LangText(528));
    daRbWhenFinished3->setText(s_LangText(529));
    memDaHelp->setText(s_LangText(516));
    daGrpFilter->setTitle(s_LangText(523));
    // Each filter check is named after the content filter number it carries.
    for (QCheckBox* item : daFilterItems) {
        item->setText(TuServerFilesManager::ServerFileContentFilterToString(
            static_cast<TServerFileContentFilter>(item->property("filter").toInt())));
    }
    // uploads
    lblUploadAttempts->setText(s_LangText(380));
    lblFileAccessibility->setText(s_LangText(552));
    // Three texts, in the order the visibility enum values are used as indices.
    SetChoiceTexts(cmbFileAccessibility,
                   {s_LangText(QStringLiteral("mprops02")), s_LangText(QStringLiteral("mprops03")),
                    s_LangText(QStringLiteral("mprops04"))});
    rgUploadBatchMode->setTitle(s_LangText(576));
    rbUploadBatchSimple->setText(s_LangText(577));
    rbUploadBatchMulti->setText(s_LangText(578));
    QStringList help;
    for (const char* key : {"uplhelp1", "uplhelp2", "uplhelp3", "uplhelp4"}) {
        help << s_LangText(QLatin1String(key));
    }
    // The four help paragraphs are joined with a blank line between them.
    memUploadHelp->setText(help.join(QStringLiteral("\n\n")));
    // archives and language
    lblRARNote->setText(s_LangText(171));
    lblLanguages->setText(s_LangText(167));
}

// ---- pages ----

void TfrmSettings::SelectPage(int aPage) {
    // Falls back to the first top-level page when no item carries aPage.
    QTreeWidgetItem* wanted = TreeView1->topLevelItem(0);
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).toInt() == aPage) {
            wanted = *it;
            break;
        }
    }
    TreeView1->setCurrentItem(wanted);
    // Called directly because setCurrentItem emits no change when the wanted item is already
    // current.
    TreeView1Change();
}

void TfrmSettings::TreeView1Change() {
    // With no current item the shown page stays as it is.
    if (const QTreeWidgetItem* item = TreeView1->currentItem()) {
        PageControl1->setCurrentIndex(item->data(0, Qt::UserRole).toInt());
        FitShownPage();
    }
}

void TfrmSettings::FitShownPage() {
    QWidget* shown = PageControl1->currentWidget();
    if (!shown) {
        return;
    }
    // The stack gives its room to the page shown only: it takes it now.
    shown->setGeometry(PageControl1->contentsRect());
    // A second look at the page's scroll bars: the first look of a scroll
    // area at a page whose height follows its width can leave a sideways
    // bar it does not need once the other bar took its room.
    QEvent request(QEvent::LayoutRequest);
    // sendEvent delivers the request at once, before this method returns.
    QCoreApplication::sendEvent(shown, &request);
}

void TfrmSettings::TrackBufferChange() {
    // Megabytes rounded to one decimal (half to even), shown without a
    // trailing zero in the user's number format.
    const double megabytes = std::nearbyint(TrackBuffer->value() / 1024.0 * 10.0) / 10.0;
    Label_Buffer->setText(QLocale::system().toString(megabytes, 'f', QLocale::FloatingPointShortest) +
                          QStringLiteral(" MB"));
}

void TfrmSettings::p_UpdateFilterGroup() {
    const bool on = chkUseDaGrpFilter->isChecked();
    daGrpFilter->setEnabled(on);
    // Turning the switch off also clears every item, so switching it back on starts with none
    // chosen.
    if (!on) {
        for (QCheckBox* item : daFilterItems) {
            item->setChecked(false);
        }
    }
}

void TfrmSettings::rgUploadBatchModeClick() {
    // The simple mode always commits at once.
    const bool multi = rgUploadBatchModeItems->checkedId() == 1;
    chkUploadBatchAutoCommit->setEnabled(multi);
    if (!multi) {
        chkUploadBatchAutoCommit->setChecked(true);
    }
}

void TfrmSettings::daCmbUsersChange() {
    // Without a chosen account the chooser gets an empty login.
    daFrameSelFolder->SetAccount(daCmbUsers->currentIndex() >= 0 ? daCmbUsers->currentText() : QString());
}

// ---- save folder ----

void TfrmSettings::btnSelectSaveDirClick() {
    QFileDialog browser(this, s_LangText(222), EditSaveDir->currentText());
    browser.setObjectName(QStringLiteral("dlgSelectSaveDir"));
    browser.setFileMode(QFileDialog::Directory);
    // Only folders are shown, in Qt's own dialog rather than the system one.
    browser.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    s_PrepareFileDialog(browser);
    if (browser.exec() != QDialog::Accepted || browser.selectedFiles().isEmpty()) {
        return;
    }
    // The chosen path is normalised, so redundant separators and "." parts are removed before it
    // is compared with the list.
    const QString chosen = QDir::cleanPath(browser.selectedFiles().constFirst());
    // The folder that was shown stays in the history under the new choice. For example, a list [A]
    // with B typed, choosing C, gives [C, B, A].
    PutSaveDirFirst(EditSaveDir->currentText());
    PutSaveDirFirst(chosen);
    ShowSaveDir(chosen);
}

int TfrmSettings::ExactIndex(const QComboBox* aBox, const QString& aText) {
    // Compares whole texts with case, so "C:/a" and "c:/a" are different entries. Returns -1 when
    // the text is absent.
    return aBox->findText(aText, Qt::MatchFixedString | Qt::MatchCaseSensitive);
}

void TfrmSettings::PutSaveDirFirst(const QString& aFolder) {
    // Empty names and names already listed are skipped, so the list never holds repeats.
    if (!aFolder.isEmpty() && ExactIndex(EditSaveDir, aFolder) < 0) {
        EditSaveDir->insertItem(0, aFolder);
    }
}

void TfrmSettings::ShowSaveDir(const QString& aFolder) {
    // An unlisted folder gives index -1, which clears the selection; the edit text is then set to
    // the folder either way.
    EditSaveDir->setCurrentIndex(ExactIndex(EditSaveDir, aFolder));
    EditSaveDir->setEditText(aFolder);
    UpdateSaveDirActions();
}

void TfrmSettings::UpdateSaveDirActions() {
    const QString text = EditSaveDir->currentText();
    const int count = EditSaveDir->count();
    // Clearing is offered only when it would change something. A list holding just the shown text,
    // such as [A] while A is typed, would stay [A], so the action is off.
    actClearSaveDirHistory->setEnabled(count > 1 || (count == 1 && EditSaveDir->itemText(0) != text));
    actRemoveFromHistory->setEnabled(ExactIndex(EditSaveDir, text) >= 0);
}

void TfrmSettings::actClearSaveDirHistoryExecute() {
    const QString folder = EditSaveDir->currentText();
    EditSaveDir->clear();
    // Keeps only the shown folder, and only when it is an existing directory.
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        EditSaveDir->addItem(folder);
    }
    EditSaveDir->setEditText(folder);
    UpdateSaveDirActions();
}

void TfrmSettings::actRemoveFromHistoryExecute() {
    const int index = ExactIndex(EditSaveDir, EditSaveDir->currentText());
    if (index < 0) {
        return;
    }
    EditSaveDir->removeItem(index);
    // The entry now at its place, or the one before when it was the last.
    const int shown = std::min(index, EditSaveDir->count() - 1);
    EditSaveDir->setCurrentIndex(shown);
    EditSaveDir->setEditText(shown >= 0 ? EditSaveDir->itemText(shown) : QString());
    UpdateSaveDirActions();
}

// ---- error reports and crash reports ----

void TfrmSettings::btnShowClick() {
    // The buffer is written first, so the file opened holds it.
    CallMainFormHook(SettingsDialogHooks().SaveErrorReports);
    // The report is a file named report2.log in the user's application data folder.
    const QString report = GetSettings()->Folders()->UserAppDataFile(QStringLiteral("report2.log"));
    if (QFile::exists(report)) {
        s_ShellOpen(report);
    } else {
        s_ShowMessage(s_LangText(118));
    }
}

void TfrmSettings::btnDeleteClick() {
    const QString report = GetSettings()->Folders()->UserAppDataFile(QStringLiteral("report2.log"));
    // A missing report needs no deleting. The user hears about it only when the removal fails.
    if (QFile::exists(report) && !QFile::remove(report)) {
        s_ShowMessage(s_LangText(358));
    }
}

void TfrmSettings::btnOpenEurekaLogFolderClick() {
    s_ShowInExplorer(GetSettings()->Folders()->EurekaLogReportsFolder());
}

// ---- language ----

void TfrmSettings::p_FillLanguages() {
    QStringList files;
    // The names of the ".lng" files in the start folder.
    s_FindFiles(GetSettings()->Folders()->StartFolder(), QStringLiteral("*.lng"), false, &files);
    QStringList names;
    for (const QString& file : files) {
        names << QFileInfo(file).fileName();
    }
    // Sorted so the list order does not depend on the order the files were found.
    names.sort();
    FFillingLanguages = true;
    listLanguages->clear();
    listLanguages->addItems(names);
    FFillingLanguages = false;
    p_SelectCurrentLanguage();
}

void TfrmSettings::p_SelectCurrentLanguage() {
    const QString current = GetLanguageManager()->LanguageFile();
    FFillingLanguages = true;
    // When no file matches the current language, the selected row is left as it was.
    for (int i = 0; i < listLanguages->count(); ++i) {
        if (listLanguages->item(i)->text() == current) {
            listLanguages->setCurrentRow(i);
            break;
        }
    }
    FFillingLanguages = false;
}

void TfrmSettings::listLanguagesClick() {
    // The new language is applied and the dialog's own texts are set again before the dialog is
    // resized to them.
    p_ApplyLanguage();
    p_SetStrings();
    // The new language's texts may need more room, which the dialog takes
    // where its screen has it, staying on the screen.
    FitClientSize();
    s_FitToScreen(this);
    s_CenterButtons(btnSave, btnCancel, width(), 0);
    FitShownPage();
}

void TfrmSettings::p_ApplyLanguage() {
    const QListWidgetItem* item = listLanguages->currentItem();
    // Nothing happens when no row is current.
    if (!item) {
        return;
    }
    GetLanguageManager()->SetLanguageFile(item->text());
    GetSettings()->LanguageFileChanged();
    // Switches Qt's own translations to match the program's language.
    UseQtTranslations();
    // Every open window of the program takes its texts anew at once: the
    // event reaches each window and every widget in it.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(window, &change);
    }
    CallMainFormHook(SettingsDialogHooks().LanguageChanged);
}
