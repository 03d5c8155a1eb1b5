/*
 * Builds and shows the modal welcome dialog: a banner across the top, a left column with the
 * program title and account links, and a right column with the SMS registration texts in a grid.
 * The constructor creates and arranges the widgets, wires each link to the accounts window or to a
 * URL opened by the shell, then fills the texts through p_SetStrings. Show makes the dialog on the
 * stack under the main window, centres it there and runs it modally.
 */
#include "fWelcome.h"

#include "fAbout.LinkLabel.h"
#include "fMain.Menus.h"
#include "fMain.h"
#include "uPictures.h"
#include "uSettings.Params.h"
#include "uSettings.URLs.h"
#include "uSettings.h"
#include "uShared.Forms.h"
#include "uShared.System.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The dialog's client size in pixels; the banner spans the full width, and the final size is
// capped by the available screen area.
constexpr int cClientWidth = 874;
constexpr int cClientHeight = 455;

// Plain text, so a language text is shown as it is and never read as markup; wrap lets long
// paragraphs break within their column.
QLabel* NewLabel(QWidget* parent, const char* name, bool wrap = false) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    // The box's background shows through.
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

// A caption with its link placed aGap pixels right of it.
QWidget* Row(QWidget* parent, QWidget* caption, QWidget* link, int aGap) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(aGap);
    layout->addWidget(caption);
    layout->addWidget(link);
    // The stretch keeps caption and link packed at the left instead of spread over the row.
    layout->addStretch(1);
    // Both were made as children of the column; here the row becomes their parent.
    caption->setParent(row);
    link->setParent(row);
    return row;
}

} // namespace

TfrmWelcome::TfrmWelcome(QWidget* parent) : TfrmQDVBase<QDialog>(parent) {
    setObjectName(QStringLiteral("frmWelcome"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setStyleSheet(QStringLiteral("TfrmWelcome { background: white; }"));

    auto* header = new QLabel(this);
    header->setObjectName(QStringLiteral("imgHeader"));
    header->setFixedSize(cClientWidth, 100);
    // The banner is drawn for the label's size and the screen's device pixel ratio, so it stays
    // sharp on scaled displays.
    header->setPixmap(WelcomeBanner(header->size(), devicePixelRatioF()));

    // Left: the program and the account.
    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    lblTitle = NewLabel(left, "lblTitle");
    lblTitleBig = NewLabel(left, "lblTitleBig");
    QFont big = lblTitleBig->font();
    big.setBold(true);
    // The big title is bold and 4 points above the label font, e.g. 9 pt becomes 13 pt.
    big.setPointSize(big.pointSize() + 4);
    lblTitleBig->setFont(big);
    lblText1 = NewLabel(left, "lblText1", true);
    lblText2 = NewLabel(left, "lblText2", true);
    lblCreateAccount = NewLabel(left, "lblCreateAccount");
    lblHypCreateAccount = new TLinkLabel(left, "lblHypCreateAccount");
    lblRegister = NewLabel(left, "lblRegister");
    lblHypRegister = new TLinkLabel(left, "lblHypRegister");
    leftLayout->addWidget(Row(left, lblTitle, lblTitleBig, 5));
    leftLayout->addWidget(lblText1);
    leftLayout->addWidget(lblText2);
    leftLayout->addWidget(Row(left, lblCreateAccount, lblHypCreateAccount, 8));
    leftLayout->addWidget(Row(left, lblRegister, lblHypRegister, 8));
    leftLayout->addStretch(1);

    // Right: registering by SMS.
    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    FR1 = NewLabel(right, "FR1", true);
    FR2 = NewLabel(right, "FR2", true);
    FR3 = NewLabel(right, "FR3", true);
    FR4 = NewLabel(right, "FR4", true);
    FR6 = NewLabel(right, "FR6");
    FR7 = NewLabel(right, "FR7");
    FR8 = NewLabel(right, "FR8");
    FR9 = new TLinkLabel(right, "FR9");
    FR10 = NewLabel(right, "FR10", true);
    FR11 = new TLinkLabel(right, "FR11");
    labelSMScz = NewLabel(right, "labelSMScz");
    LabelSMSsk = NewLabel(right, "LabelSMSsk");
    labelRegisterNumberCZ = NewLabel(right, "labelRegisterNumberCZ");
    labelRegisterNumberSK = NewLabel(right, "labelRegisterNumberSK");
    auto* sms = new QWidget(right);
    auto* smsGrid = new QGridLayout(sms);
    smsGrid->addWidget(FR6, 0, 0);
    smsGrid->addWidget(labelSMScz, 0, 1);
    smsGrid->addWidget(labelRegisterNumberCZ, 0, 2);
    smsGrid->addWidget(FR7, 1, 0);
    smsGrid->addWidget(LabelSMSsk, 1, 1);
    smsGrid->addWidget(labelRegisterNumberSK, 1, 2);
    // The grid's labels were made under the right column; the grid's widget becomes their parent.
    for (QWidget* w : {FR6, FR7, labelSMScz, LabelSMSsk, labelRegisterNumberCZ, labelRegisterNumberSK}) {
        w->setParent(sms);
    }
    // The casts give the initializer list one element type, since the list mixes QLabel,
    // TLinkLabel and plain QWidget pointers.
    for (QWidget* w : {static_cast<QWidget*>(FR1), static_cast<QWidget*>(FR2), static_cast<QWidget*>(FR3),
                       static_cast<QWidget*>(FR4), sms, Row(right, FR8, FR9, 4), static_cast<QWidget*>(FR10),
                       static_cast<QWidget*>(FR11)}) {
        rightLayout->addWidget(w);
    }
    rightLayout->addStretch(1);

    auto* boxes = new QHBoxLayout;
    // Equal stretch factors give each column half of the spare width.
    boxes->addWidget(left, 1);
    boxes->addWidget(right, 1);

    QWidget* bottom = NewCloseButtonPanel(this, btnClose);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(header);
    layout->addLayout(boxes, 1);
    layout->addWidget(bottom);
    // Its fixed size, less what the screen lacks (a large scale factor):
    // then the texts scroll above the button.
    s_ScrollAllButLast(this);
    // E.g. with 800x600 available, the dialog becomes 800x455.
    setFixedSize(QSize(cClientWidth, cClientHeight).boundedTo(s_AvailableClientSize(this)));

    lblHypCreateAccount->OnClick = [] { CallMainMenuHook(MainMenuHooks().ShowAccounts); };
    lblHypRegister->OnClick = [] { s_ShellOpen(GetSettings()->ProgramParams()->Registration()); };
    FR9->OnClick = [] { s_ShellOpen(GetSettings()->URLs()->URL_Podminky()); };
    // The link opens the text it shows, so target and caption come from the same constant set in
    // p_SetStrings.
    FR11->OnClick = [this] { s_ShellOpen(FR11->text()); };
    p_SetStrings();
    // Runs after setFixedSize, because the buttons are centred on the width set there.
    s_CenterButtons(btnClose, nullptr, width(), 0);
}

void TfrmWelcome::p_SetStrings() {
    TfrmQDVBase<QDialog>::p_SetStrings();
    setWindowTitle(s_LangText(31));
    lblTitle->setText(s_LangText(217));
    lblTitleBig->setText(TMainForm::ApplicationTitle());
    const QList<std::pair<QLabel*, int>> texts{
        {lblText1, 218}, {lblText2, 219}, {lblRegister, 227}, {FR1, 271}, {FR2, 272}, {FR3, 273},
        {FR4, 274},      {FR6, 275},      {FR7, 275},         {FR8, 276}, {FR9, 277}, {FR10, 278}};
    for (const auto& [label, text] : texts) {
        label->setText(s_LangText(text));
    }
    lblCreateAccount->setText(s_LangText(226) + QStringLiteral(": "));
    lblHypCreateAccount->setText(s_LangText(228).toLower());
    lblHypRegister->setText(s_LangText(225).toLower());
    // The SMS keywords, numbers and provider address are constants and stay the same in every
    // language.
    labelSMScz->setText(QLatin1String(cSMSKeywordCZ));
    LabelSMSsk->setText(QLatin1String(cSMSKeywordSK));
    labelRegisterNumberCZ->setText(QLatin1String(cSMSNumberCZ));
    labelRegisterNumberSK->setText(QLatin1String(cSMSNumberSK));
    FR11->setText(QLatin1String(cSMSProviderAddress));
    btnClose->setText(s_LangText(4));
}

void TfrmWelcome::Show() {
    QWidget* owner = TMainForm::Instance();
    // A stack dialog: exec blocks until it closes, and it is destroyed when Show returns.
    TfrmWelcome dialog(owner);
    if (owner) {
        // Puts the dialog's centre on the owner's centre: e.g. owner centre (600,400) minus rect
        // centre (436,227) gives top-left (164,173).
        dialog.move(owner->geometry().center() - dialog.rect().center());
    }
    dialog.exec();
}
