/*
 * Fills a memo with links, either from a caller's list or from the clipboard lines, keeping only
 * those s_IsAllowedURL passes, and lets the user pick an account before handing the memo's lines
 * to link intake. Show builds the dialog, preloads the links, may queue an accept, and runs it
 * modally. Every close goes through done, which saves the window size and, for OK, runs
 * CanCloseWithOk: a text check, an account check, then AcceptLinks. FComboAccounts mirrors
 * ComboAccounts item by item, so a caller's account pointer can select the matching entry.
 */
#include "fAddDownload.h"

#include "uDownload.Queue.h"
#include "uDownload.Views.h"
#include "uGlobalQDVLog.h"
#include "uSettings.CountText.h"
#include "uSettings.URLs.h"
#include "uSettings.h"
#include "uShared.Clipboard.h"
#include "uShared.Forms.h"
#include "uShared.Links.h"
#include "uShared.Messages.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <memory>

namespace {

// Section of the setup settings file that ReadSize and SaveSize both use for the width and height.
const QString cSection = QStringLiteral("frmadddownload");
// PanelButtons has no layout: the buttons get this fixed top, and resizeEvent sets their
// horizontal place.
constexpr int cButtonPanelHeight = 45;
constexpr int cButtonTop = 10;

// "\r\n" is tried first, so a Windows line end gives one break and not an empty line between two
// links; empty lines stay as empty entries, e.g. "a\r\nb\n" gives "a", "b", "".
QStringList TextLines(const QString& aText) {
    return aText.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
}

// The line as a link the host check can judge: trimmed, "www." completed.
QString LinkOfLine(const QString& aLine) {
    return s_AddHttpToWWW(aLine.trimmed());
}

// The accepted host names, one a line, for the message about refused links.
QString AcceptedHostLines() {
    // When the settings cannot be read, the list stays empty and the message names no hosts.
    QStringList hosts;
    try {
        hosts = GetSettings()->URLs()->ServiceHosts().Allowed();
    } catch (const Exception& e) {
        GetGlobalLogger()->qdvSendDebugError(QStringLiteral("The accepted hosts are unknown: ") +
                                             e.Message());
    }
    // Hosts the service shares (one address stands for all) are named once.
    hosts.removeDuplicates();
    // Each host is HTML-escaped and ends with CRLF, so the message shows one host per line.
    QString lines;
    for (const QString& host : hosts) {
        lines += host.toHtmlEscaped() + QStringLiteral("\r\n");
    }
    return lines;
}

} // namespace

// The unique_ptr frees the dialog when exec returns; the links are loaded before the queued accept
// is posted, so the automatic confirmation judges them.
void TfrmAddDownload::Show(bool AutoAccept, tWhenDownloadItemAddedAction WhenDownloadsAdded,
                           const TAddDownloadLinks* UseURLList) {
    const auto form = std::make_unique<TfrmAddDownload>(s_DialogOwner());
    form->fAutoAccept = AutoAccept;
    form->fWhenDownloadsAdded = WhenDownloadsAdded;
    // A caller's list replaces the clipboard entirely, even when it yields no allowed link.
    if (UseURLList) {
        form->AddAcceptedLinks(*UseURLList);
    } else {
        form->AddClipboardLinks();
    }
    if (AutoAccept) {
        // Runs once the dialog shows, through the close check like a click on OK.
        QMetaObject::invokeMethod(form.get(), &QDialog::accept, Qt::QueuedConnection);
    }
    // The queued accept runs inside this loop; when done refuses it, the dialog stays open for the
    // user.
    form->exec();
}

void ShowAddDownloadDialog(bool AutoAccept, tWhenDownloadItemAddedAction WhenDownloadsAdded,
                           const TAddDownloadLinks* UseURLList) {
    TfrmAddDownload::Show(AutoAccept, WhenDownloadsAdded, UseURLList);
}

// menu_SelectAll is parented to MemoURL and both buttons to PanelButtons, so Qt deletes them with
// their parents.
TfrmAddDownload::TfrmAddDownload(QWidget* parent)
    : TfrmQDVBase<QDialog>(parent), imgHeader(new QLabel(this)), LabelTitle(new QLabel(this)),
      LabelAddress(new QLabel(this)), MemoURL(new QPlainTextEdit(this)), menu_SelectAll(new QAction(MemoURL)),
      LabelAccount(new QLabel(this)), ComboAccounts(new QComboBox(this)), LabelExistFile(new QLabel(this)),
      PanelButtons(new QWidget(this)), btnOk(new QPushButton(PanelButtons)),
      btnCancel(new QPushButton(PanelButtons)) {
    setObjectName(QStringLiteral("frmAddDownload"));
    setModal(true);
    setMinimumSize(cMinWidth, cMinHeight);
    imgHeader->setObjectName(QStringLiteral("imgHeader"));
    imgHeader->setPixmap(QApplication::windowIcon().pixmap(48, 48));
    LabelTitle->setObjectName(QStringLiteral("LabelTitle"));
    QFont bold = LabelTitle->font();
    bold.setBold(true);
    LabelTitle->setFont(bold);
    LabelTitle->setWordWrap(true);
    LabelAddress->setObjectName(QStringLiteral("LabelAddress"));
    MemoURL->setObjectName(QStringLiteral("MemoURL"));
    // No wrapping keeps each link on one visual line, matching the one-link-per-line split of
    // TextLines.
    MemoURL->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoURL->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // With ActionsContextMenu, the memo's right-click menu lists only the actions added to it,
    // here Select All.
    MemoURL->setContextMenuPolicy(Qt::ActionsContextMenu);
    menu_SelectAll->setObjectName(QStringLiteral("menu_SelectAll"));
    menu_SelectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    // WidgetShortcut: Ctrl+A fires only while the memo has focus.
    menu_SelectAll->setShortcutContext(Qt::WidgetShortcut);
    MemoURL->addAction(menu_SelectAll);
    connect(menu_SelectAll, &QAction::triggered, MemoURL, &QPlainTextEdit::selectAll);
    LabelAccount->setObjectName(QStringLiteral("LabelAccount"));
    LabelAccount->setBuddy(ComboAccounts);
    ComboAccounts->setObjectName(QStringLiteral("ComboAccounts"));
    ComboAccounts->setEditable(false);
    LabelExistFile->setObjectName(QStringLiteral("LabelExistFile"));
    LabelExistFile->setWordWrap(true);
    PanelButtons->setObjectName(QStringLiteral("PanelButtons"));
    PanelButtons->setFixedHeight(cButtonPanelHeight);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->move(0, cButtonTop);
    // Neither button is auto-default, so Enter does not press OK implicitly; closing with OK needs
    // a click or the queued accept.
    btnOk->setAutoDefault(false);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->move(0, cButtonTop);
    btnCancel->setAutoDefault(false);
    // Both buttons end in done, so the close check applies to clicks as well.
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* header = new QHBoxLayout;
    header->addWidget(imgHeader);
    header->addWidget(LabelTitle, 1);
    auto* account = new QHBoxLayout;
    account->addWidget(LabelAccount);
    account->addWidget(ComboAccounts, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addSpacing(6);
    layout->addWidget(LabelAddress);
    layout->addWidget(MemoURL, 1);
    layout->addLayout(account);
    layout->addWidget(LabelExistFile);
    layout->addWidget(PanelButtons);

    // Strings come first so the labels have text before the size is restored; the memo is cleared
    // here, before Show adds any links.
    p_SetStrings();
    MemoURL->clear();
    ReadSize();
    FillAccounts();
    MemoURL->setFocus();
}

void TfrmAddDownload::p_SetStrings() {
    TfrmQDVBase<QDialog>::p_SetStrings();
    setWindowTitle(s_LangText(138));
    LabelTitle->setText(s_LangText(139));
    LabelAddress->setText(s_LangText(140));
    LabelExistFile->setText(s_LangText(143));
    LabelAccount->setText(s_LangText(235));
    btnCancel->setText(s_LangText(148));
    btnOk->setText(s_LangText(55));
    menu_SelectAll->setText(s_LangText(32));
}

void TfrmAddDownload::resizeEvent(QResizeEvent* event) {
    TfrmQDVBase<QDialog>::resizeEvent(event);
    s_CenterButtons(btnOk, btnCancel, PanelButtons->width(), 0);
}

// Both lists are cleared together and filled in one loop, so item i of the combo and entry i of
// FComboAccounts name the same account.
void TfrmAddDownload::FillAccounts() {
    TStringList users;
    GetAccounts()->p_FillListOfUsers(users, true);
    ComboAccounts->clear();
    FComboAccounts.clear();
    for (int i = 0; i < users.Count(); ++i) {
        // Kept by shared pointer: an account deleted meanwhile stays valid here.
        FComboAccounts.append(GetAccounts()->p_GetUserParams(users[i], 0));
        ComboAccounts->addItem(users[i]);
    }
    // With no account the index stays -1, SelectedLogin returns empty and OK is refused with text
    // 181.
    if (ComboAccounts->count() > 0) {
        ComboAccounts->setCurrentIndex(0);
    }
}

void TfrmAddDownload::ReadSize() {
    TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, false);
    // Without a readable settings file the dialog keeps the minimum size set in the constructor.
    if (ini) {
        resize(ini->ReadInteger(cSection, QStringLiteral("width"), cMinWidth),
               ini->ReadInteger(cSection, QStringLiteral("height"), cMinHeight));
    }
}

void TfrmAddDownload::SaveSize() const {
    TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, true);
    if (ini) {
        ini->WriteInteger(cSection, QStringLiteral("width"), width());
        ini->WriteInteger(cSection, QStringLiteral("height"), height());
    }
}

// Disallowed lines are dropped silently. Each later link whose account is found moves the combo
// again, so the last matched link decides the selection; an account not in the combo leaves it as
// it was.
void TfrmAddDownload::AddAcceptedLinks(const TAddDownloadLinks& aLinks) {
    for (const TAddDownloadLink& link : aLinks) {
        const QString url = LinkOfLine(link.URL);
        if (!s_IsAllowedURL(url)) {
            continue;
        }
        MemoURL->appendPlainText(url);
        if (link.Account) {
            const int index = FComboAccounts.indexOf(link.Account);
            if (index >= 0) {
                ComboAccounts->setCurrentIndex(index);
            }
        }
    }
}

void TfrmAddDownload::AddClipboardLinks() {
    QString text;
    try {
        text = TuSharedClipboard::QDVGetCliboardAsText();
    } catch (const Exception& e) {
        // No clipboard: the memo starts empty.
        GetGlobalLogger()->qdvSendDebug(QStringLiteral("Add download: ") + e.Message());
        return;
    }
    TAddDownloadLinks links;
    for (const QString& line : TextLines(text)) {
        // No account is attached, so the combo keeps the first account FillAccounts selected.
        links.append({line, nullptr});
    }
    AddAcceptedLinks(links);
}

void TfrmAddDownload::done(int aResult) {
    // The size is saved on every close attempt, including Cancel and refused OKs.
    SaveSize();
    if (aResult == QDialog::Accepted && !CanCloseWithOk()) {
        return;
    }
    TfrmQDVBase<QDialog>::done(aResult);
}

QString TfrmAddDownload::SelectedLogin() const {
    const int index = ComboAccounts->currentIndex();
    return index >= 0 ? ComboAccounts->itemText(index) : QString();
}

bool TfrmAddDownload::CanCloseWithOk() {
    // A memo of only spaces and line breaks counts as empty.
    if (MemoURL->toPlainText().trimmed().isEmpty()) {
        s_ShowMessage(s_LangText(234));
        return false;
    }
    if (SelectedLogin().isEmpty()) {
        s_ShowMessage(s_LangText(181));
        return false;
    }
    return AcceptLinks();
}

bool TfrmAddDownload::AcceptLinks() {
    // Links that were not taken stay in the memo: the user may pick another
    // account or cancel.  Whether the account may take links is link
    // intake's rule: only an account the service told has no credit is
    // refused (text 137); credit not known yet refuses nothing.
    const TAddLinksResult result = TuDownload::DOWN_AddLinks(TextLines(MemoURL->toPlainText()),
                                                             SelectedLogin(), fWhenDownloadsAdded, true);
    // A refused account returns at once: nothing is written, and the memo and the dialog stay.
    if (result.Refused) {
        return false;
    }
    // The progress view is written even when some links were rejected, as long as the account was
    // not refused.
    TuDownloadViews::DOWNW_WriteDownURLViewProgress();
    // For example, Rejected 2 gives "2", a space, the count text 307 in its form for 2, a colon,
    // two line breaks, then the accepted hosts one per line.
    if (result.Rejected > 0) {
        s_ShowMessage(QString::number(result.Rejected) + QLatin1Char(' ') +
                      s_LangCountText(307, result.Rejected) + QStringLiteral(":  \r\n\r\n") +
                      AcceptedHostLines());
    }
    // Nothing taken: the dialog stays with what the user typed, to be mended.
    if (result.Accepted == 0) {
        return false;
    }
    // Written on the savers' worker: the dialog closes without waiting for
    // the disk (a failed save is logged and tried again).
    TuDownloadViews::DOWNW_RequestListSave();
    return true;
}
