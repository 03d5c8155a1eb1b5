/*
 * Runs the account manager dialog: a table of the stored accounts with login, masked password and
 * credit, buttons and keys to add, edit, remove and reorder them, a credit refresh, and the avatar
 * of the selected account. At most one manager is open at a time, and each close is followed by
 * saving the accounts, with a failure logged and shown. The dialog subscribes to the accounts
 * store: a change message rebuilds the table and lists accounts without a valid session, an
 * avatars message reloads the picture, and the checking notifier shows its progress or a notice
 * when no account exists. Every edit refills the table from the store, then restores the selection
 * and button states.
 */
#include "fAccounts.h"

#include "fBoxInfo.h"
#include "fCreateAccount.h"
#include "uGlobalQDVLog.h"
#include "uQDVAnalyticsIntf.h"
#include "uSettings.Params.h"
#include "uSettings.h"
#include "uShared.Format.h"
#include "uShared.Forms.h"
#include "uShared.Icons.h"
#include "uShared.MessageString.h"
#include "uShared.Messages.h"
#include "uShared.System.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

namespace {

// A QPointer, so it turns null by itself once the open form is destroyed.
QPointer<TfrmAccounts> openManager;

constexpr int cPanelHeight = 45;
constexpr int cButtonTop = 10;
constexpr int cAvatarSize = 64;

// A negative credit means not known yet and shows " - "; for example -1 gives " - ", while any
// value from 0 up is formatted as a decimal size.
QString CreditText(qint64 aCredit) {
    return aCredit < 0 ? QStringLiteral(" - ") : s_FormatSizeDecimal(aCredit);
}

void AccountsEvent(const char* aAction) {
    AnalyticsOtherEvent(QLatin1String(aAction), -1);
}

} // namespace

void TfrmAccounts::Show() {
    // A second call while a manager is open returns at once, without opening another or saving.
    if (openManager) {
        return;
    }
    {
        // The form is destroyed at the end of this block, and with it its subscription to the
        // accounts, before the save below runs.
        const auto form = std::make_unique<TfrmAccounts>(s_DialogOwner());
        openManager = form.get();
        form->exec();
    }
    openManager = nullptr;
    // The accounts are saved after every close, however the dialog was left.
    try {
        GetAccounts()->p_SaveToINI();
    } catch (const Exception& e) {
        GetGlobalLogger()->qdvSendDebugError(QStringLiteral("Saving the accounts: ") + e.Message());
        s_ShowError(e.Message().toHtmlEscaped());
    }
}

// Null when no manager is open.
TfrmAccounts* TfrmAccounts::OpenInstance() {
    return openManager.data();
}

TfrmAccounts::TfrmAccounts(QWidget* parent)
    : TfrmQDVBase<QDialog>(parent), lblTitle(new QLabel(this)), imgAccount(new QLabel(this)),
      lwAccounts(new QTableWidget(0, ColumnCount, this)), btnCreateAccount(new QPushButton(this)),
      btnEditAccount(new QPushButton(this)), btnRemoveAccount(new QPushButton(this)),
      btnUp(new QPushButton(this)), btnDown(new QPushButton(this)), btnRefreshCredit(new QPushButton(this)),
      lblChargeCredit(new QLabel(this)), lblChecking(new QLabel(this)), PanelClose(new QWidget(this)),
      btnClose(new QPushButton(PanelClose)) {
    setObjectName(QStringLiteral("frmAccounts"));
    setModal(true);
    const std::pair<QWidget*, const char*> names[] = {{lblTitle, "lblTitle"},
                                                      {imgAccount, "imgAccount"},
                                                      {lwAccounts, "lwAccounts"},
                                                      {btnCreateAccount, "btnCreateAccount"},
                                                      {btnEditAccount, "btnEditAccount"},
                                                      {btnRemoveAccount, "btnRemoveAccount"},
                                                      {btnUp, "btnUp"},
                                                      {btnDown, "btnDown"},
                                                      {btnRefreshCredit, "btnRefreshCredit"},
                                                      {lblChargeCredit, "lblChargeCredit"},
                                                      {lblChecking, "lblChecking"},
                                                      {btnClose, "btnClose"}};
    for (const auto& [widget, name] : names) {
        widget->setObjectName(QLatin1String(name));
    }
    QFont bold = lblTitle->font();
    bold.setBold(true);
    lblTitle->setFont(bold);
    imgAccount->setFixedSize(cAvatarSize, cAvatarSize);
    imgAccount->setScaledContents(true);
    lwAccounts->setSelectionBehavior(QAbstractItemView::SelectRows);
    lwAccounts->setSelectionMode(QAbstractItemView::SingleSelection);
    lwAccounts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lwAccounts->setShowGrid(true);
    lwAccounts->verticalHeader()->hide();
    // Clicking a header cannot reorder rows, so rows stay in the store's order, which
    // MoveAccount's neighbour lookup relies on.
    lwAccounts->horizontalHeader()->setSectionsClickable(false);
    lwAccounts->setWordWrap(false);
    btnUp->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    btnDown->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    for (QPushButton* button :
         {btnCreateAccount, btnEditAccount, btnRemoveAccount, btnUp, btnDown, btnRefreshCredit, btnClose}) {
        // No button takes Return as its default, so Return and Enter reach the edit shortcut
        // instead.
        button->setAutoDefault(false);
    }
    lblChargeCredit->setTextFormat(Qt::RichText);
    lblChargeCredit->setCursor(Qt::PointingHandCursor);
    lblChecking->setTextFormat(Qt::PlainText);
    PanelClose->setFixedHeight(cPanelHeight);
    btnClose->move(0, cButtonTop);

    auto* commands = new QVBoxLayout;
    for (QWidget* button : {static_cast<QWidget*>(btnCreateAccount), static_cast<QWidget*>(btnEditAccount),
                            static_cast<QWidget*>(btnRemoveAccount)}) {
        commands->addWidget(button);
    }
    auto* moves = new QHBoxLayout;
    moves->addWidget(btnUp);
    moves->addWidget(btnDown);
    commands->addLayout(moves);
    commands->addWidget(btnRefreshCredit);
    commands->addStretch(1);
    commands->addWidget(imgAccount, 0, Qt::AlignHCenter);
    auto* middle = new QHBoxLayout;
    middle->addWidget(lwAccounts, 1);
    middle->addLayout(commands);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lblChargeCredit);
    bottom->addStretch(1);
    bottom->addWidget(lblChecking);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblTitle);
    layout->addLayout(middle, 1);
    layout->addLayout(bottom);
    layout->addWidget(PanelClose);
    resize(560, 380);

    connect(btnCreateAccount, &QPushButton::clicked, this, [this] { AddAccount(true); });
    connect(btnEditAccount, &QPushButton::clicked, this, [this] { EditAccount(true); });
    connect(btnRemoveAccount, &QPushButton::clicked, this, [this] { RemoveAccount(true); });
    connect(btnUp, &QPushButton::clicked, this, [this] { MoveAccount(-1); });
    connect(btnDown, &QPushButton::clicked, this, [this] { MoveAccount(1); });
    connect(btnRefreshCredit, &QPushButton::clicked, this, &TfrmAccounts::RefreshCredit);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    connect(lblChargeCredit, &QLabel::linkActivated, this, &TfrmAccounts::ChargeCredit);
    connect(lwAccounts, &QTableWidget::itemSelectionChanged, this, [this] {
        p_UpdateButtons();
        p_ShowPicture();
    });
    // The window sees these keys before the control that has the focus.
    const auto addKey = [this](const QList<QKeySequence>& keys, auto handler) {
        auto* action = new QAction(this);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this, handler);
    };
    // The keys pass false, so unlike the buttons they never fetch the avatars.
    addKey({QKeySequence(Qt::Key_Insert)}, [this] { AddAccount(false); });
    addKey({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}, [this] { EditAccount(false); });
    addKey({QKeySequence(Qt::Key_Delete)}, [this] { RemoveAccount(false); });

    TAccounts* accounts = GetAccounts();
    // The subscription is keyed by this form; the destructor removes it.
    accounts->Subscribe(this, [this](int message) { OnAccountsMessage(message); });
    connect(accounts->Notifier(), &TAccountsNotifier::CheckingAccounts, this,
            &TfrmAccounts::OnCheckingAccounts);
    p_SetStrings();
}

TfrmAccounts::~TfrmAccounts() {
    // Unsubscribes only when AccessInstance gives an accounts object.
    if (TAccounts* accounts = TAccounts::AccessInstance(0)) {
        accounts->UnSubscribe(this);
    }
}

void TfrmAccounts::p_SetStrings() {
    TfrmQDVBase<QDialog>::p_SetStrings();
    setWindowTitle(s_LangText(87));
    lblTitle->setText(s_LangText(230));
    btnCreateAccount->setText(s_LangText(114));
    btnRemoveAccount->setText(s_LangText(115));
    btnEditAccount->setText(s_LangText(130));
    btnClose->setText(s_LangText(4));
    btnRefreshCredit->setText(s_LangText(231));
    lblChargeCredit->setText(
        QStringLiteral("<a href=\"credit\">%1</a>").arg(s_LangText(229).toHtmlEscaped()));
    lwAccounts->setHorizontalHeaderLabels({s_LangText(147), s_LangText(145), s_LangText(146)});
}

void TfrmAccounts::showEvent(QShowEvent* event) {
    TfrmQDVBase<QDialog>::showEvent(event);
    // FormShow runs on the first show only, when the table has its real width for the column
    // sizes.
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

void TfrmAccounts::resizeEvent(QResizeEvent* event) {
    TfrmQDVBase<QDialog>::resizeEvent(event);
    // Keeps the close button centered in the panel as the dialog resizes.
    s_CenterButtons(btnClose, nullptr, PanelClose->width(), 0);
}

void TfrmAccounts::FormShow() {
    lblChecking->hide();
    s_CenterButtons(btnClose, nullptr, PanelClose->width(), 0);
    // The table width less 26 is shared evenly by the three columns; a table 500 wide gives (500 -
    // 26) / 3 = 158 each.
    const int columnWidth = (lwAccounts->width() - 26) / 3;
    for (int column = 0; column < ColumnCount; ++column) {
        lwAccounts->setColumnWidth(column, columnWidth);
    }
    p_FillList();
    if (lwAccounts->rowCount() > 0) {
        SelectRow(0);
    }
    p_UpdateButtons();
    p_ShowPicture();
    // Starts fetching the credit and user id of every account; the checking notifier and the
    // messages report the outcome.
    GetAccounts()->p_GetCreditAndUserIdOfAll();
}

// Users with an empty login get no row, so a table row is not always the same index in the store;
// edit, remove and move therefore find accounts by the row's login.
void TfrmAccounts::p_FillList() {
    // The selection is kept by row index and restored only when that row still exists after the
    // refill.
    const int selected = SelectedRow();
    lwAccounts->setUpdatesEnabled(false);
    {
        // Blocking signals keeps the clearing and refill from calling the selection handler, and
        // so the picture loading, row by row; the buttons are updated once at the end.
        const QSignalBlocker quiet(lwAccounts);
        lwAccounts->setRowCount(0);
        TAccounts* accounts = GetAccounts();
        TJXVReadGuard guard(accounts);
        const TObjectList<TUserParams>& users = accounts->fvUser();
        for (int i = 0; i < users.Count(); ++i) {
            const QString login = users[i]->Username();
            if (login.isEmpty()) {
                continue;
            }
            const int row = lwAccounts->rowCount();
            lwAccounts->insertRow(row);
            lwAccounts->setItem(row, colLogin, new QTableWidgetItem(login));
            lwAccounts->setItem(row, colPassword,
                                new QTableWidgetItem(QString(users[i]->Password().size(), QLatin1Char('*'))));
            lwAccounts->setItem(row, colCredit, new QTableWidgetItem(CreditText(users[i]->Credit())));
        }
        if (selected >= 0 && selected < lwAccounts->rowCount()) {
            lwAccounts->selectRow(selected);
        }
    }
    lwAccounts->setUpdatesEnabled(true);
    p_UpdateButtons();
}

void TfrmAccounts::p_UpdateButtons() {
    const bool selected = SelectedRow() >= 0;
    for (QPushButton* button : {btnUp, btnDown, btnRemoveAccount, btnEditAccount}) {
        // The same four buttons follow whether any row is selected; a move past either end is
        // refused in MoveAccount.
        button->setEnabled(selected);
    }
}

void TfrmAccounts::p_ShowPicture() {
    const int row = SelectedRow();
    if (row < 0) {
        // With no row selected the default avatar is shown.
        imgAccount->setPixmap(s_DefaultAvatarImage());
        return;
    }
    s_LoadAvatarImage(LoginOfRow(row), imgAccount);
}

int TfrmAccounts::SelectedRow() const {
    const QModelIndexList rows = lwAccounts->selectionModel()->selectedRows();
    // The table allows a single selection, so the first selected row is the only one, or -1 when
    // there is none.
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}

QString TfrmAccounts::LoginOfRow(int aRow) const {
    const QTableWidgetItem* item = lwAccounts->item(aRow, colLogin);
    return item ? item->text() : QString();
}

void TfrmAccounts::SelectRow(int aRow) {
    if (aRow >= 0 && aRow < lwAccounts->rowCount()) {
        lwAccounts->selectRow(aRow);
    }
}

void TfrmAccounts::FocusList() {
    lwAccounts->setFocus();
}

void TfrmAccounts::AddAccount(bool aByButton) {
    // The account form returns false when it was left without storing, and then nothing changes
    // here.
    if (!TfrmCreateAccount::Show(-1, TOperationType::otNew)) {
        return;
    }
    AccountsEvent("Accounts - Added new");
    const int rowsBefore = lwAccounts->rowCount();
    p_FillList();
    // The last row is selected only when the refill added a row.
    if (lwAccounts->rowCount() > rowsBefore) {
        SelectRow(lwAccounts->rowCount() - 1);
    }
    AfterAccountStored(aByButton);
}

// The list has the stored account: check every account again; the button
// (not the key) also fetches the pictures.
void TfrmAccounts::AfterAccountStored(bool aByButton) {
    FocusList();
    p_UpdateButtons();
    GetAccounts()->p_GetCreditAndUserIdOfAll();
    if (aByButton) {
        GetAccounts()->p_DownloadAvatarImgs();
        p_ShowPicture();
    }
}

void TfrmAccounts::EditAccount(bool aByButton) {
    const int row = SelectedRow();
    if (row < 0) {
        return;
    }
    // The account is found in the store by the login of the selected row, not by the row index.
    if (!TfrmCreateAccount::Show(GetAccounts()->p_GetIndexOfUser(LoginOfRow(row)), TOperationType::otEdit)) {
        return;
    }
    AccountsEvent("Accounts - Edited existing");
    p_FillList();
    // The same row index is selected again after the refill.
    SelectRow(row);
    AfterAccountStored(aByButton);
}

void TfrmAccounts::RemoveAccount(bool aByButton) {
    const int row = SelectedRow();
    if (row >= 0 && s_ShowQuestion(s_LangText(109)) == mrYes) {
        GetAccounts()->p_DeleteAccount(LoginOfRow(row));
        AccountsEvent("Accounts - Removed existing");
        p_FillList();
        // The same index stays selected unless it is now past the end, then the first row:
        // removing row 2 of 3 leaves 2 rows, so row 0 is selected.
        SelectRow(row < lwAccounts->rowCount() ? row : 0);
        ShowNoAccountNotice();
    }
    // Runs even when the question was refused, so the focus and buttons are refreshed either way.
    FocusList();
    p_UpdateButtons();
    if (aByButton) {
        p_ShowPicture();
    }
}

void TfrmAccounts::MoveAccount(int aStep) {
    const int row = SelectedRow();
    const int target = row + aStep;
    // aStep is -1 or 1; a move past either end does nothing, for example row 0 with -1 gives
    // target -1.
    if (row < 0 || target < 0 || target >= lwAccounts->rowCount()) {
        return;
    }
    TAccounts* accounts = GetAccounts();
    const TUserParamsPtr moved = accounts->p_GetUserParams(LoginOfRow(row), 0);
    const TUserParamsPtr neighbour = accounts->p_GetUserParams(LoginOfRow(target), 0);
    // The two accounts are swapped in the store by their logins; the refill then shows the new
    // order and the selection follows the moved account.
    accounts->p_ExchangeAccounts(moved.get(), neighbour.get());
    AccountsEvent("Accounts - Moved existing");
    p_FillList();
    SelectRow(target);
    FocusList();
    p_UpdateButtons();
    p_ShowPicture();
}

void TfrmAccounts::RefreshCredit() {
    // Rebuilds the table before asking the store to check every account again.
    p_FillList();
    p_UpdateButtons();
    GetAccounts()->p_GetCreditAndUserIdOfAll();
}

void TfrmAccounts::ChargeCredit() {
    s_OpenWebLink(GetSettings()->ProgramParams()->ChargeCredit());
}

void TfrmAccounts::OnCheckingAccounts(const QString& aText) {
    // Without an account no check runs, nor ends: the notice says how to
    // add one instead.
    if (ShowNoAccountNotice()) {
        return;
    }
    lblChecking->setText(aText);
    lblChecking->show();
    lblChecking->repaint();
}

bool TfrmAccounts::ShowNoAccountNotice() {
    // Returns false, touching nothing, when the store counts at least one account; otherwise
    // lblChecking shows a notice naming the create button's text and this returns true.
    if (GetAccounts()->p_Count(false) > 0) {
        return false;
    }
    lblChecking->setText(s_BoxText(s_LangText(QStringLiteral("noaccountyet")), {btnCreateAccount->text()}));
    lblChecking->show();
    return true;
}

void TfrmAccounts::OnAccountsMessage(int aMessage) {
    if (aMessage == cMsgAccountsChanged) {
        // A change to the accounts ends a check pass; a saved avatar only reloads the picture.
        OnSessionPassEnded();
    } else if (aMessage == cMsgAvatarsSaved) {
        p_ShowPicture();
    }
}

void TfrmAccounts::OnSessionPassEnded() {
    // A call made while one is still running returns at once; TDone clears the flag on every exit
    // from this method, an exception included.
    if (FHandlingPassEnd) {
        return;
    }
    FHandlingPassEnd = true;
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FHandlingPassEnd};
    // The pass is over, so the progress text is cleared and hidden.
    lblChecking->clear();
    lblChecking->hide();
    p_FillList();
    p_UpdateButtons();
    // Gathers one line for each account with a login whose session is not valid, each line ended
    // by a carriage return.
    QString withoutSession;
    {
        TAccounts* accounts = GetAccounts();
        TJXVReadGuard guard(accounts);
        const TObjectList<TUserParams>& users = accounts->fvUser();
        for (int i = 0; i < users.Count(); ++i) {
            const QString login = users[i]->Username();
            if (!login.isEmpty() && !users[i]->IsValid()) {
                withoutSession += s_BoxText(s_LangText(362), {login}) + QLatin1Char('\r');
            }
        }
    }
    // The message is shown after the read guard's block has closed, so the store is not held while
    // it is up.
    if (!withoutSession.isEmpty()) {
        s_ShowMessage(withoutSession);
    }
}
