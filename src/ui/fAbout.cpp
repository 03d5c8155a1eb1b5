/*
 * Builds the about dialog: a bold header line with the program version, a grid of captions each
 * paired with a clickable link, and a gradient bottom panel whose close button accepts the dialog.
 * The constructor makes and lays out the widgets and gives each link its click action;
 * p_SetStrings then fills every caption from the language texts and every link from the settings'
 * addresses. Show creates the dialog on the stack and runs it modally, so it is destroyed when
 * closed.
 */
#include "fAbout.h"

#include "fAbout.LinkLabel.h"
#include "uSettings.Params.h"
#include "uSettings.URLs.h"
#include "uSettings.h"
#include "uShared.Forms.h"
#include "uShared.System.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The fixed client size, used both for the window and as the width the close button is centered
// in.
constexpr int cClientWidth = 625;
constexpr int cClientHeight = 367;
} // namespace

TfrmAbout::TfrmAbout(QWidget* parent) : TfrmQDVBase<QDialog>(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(cClientWidth, cClientHeight);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("TfrmAbout { background: white; }"));

    auto* top = new QWidget(this);
    top->setFixedHeight(30);
    lblHeader = new QLabel(top);
    lblHeader->setObjectName(QStringLiteral("lblHeader"));
    lblHeader->setTextFormat(Qt::PlainText);
    QFont bold = lblHeader->font();
    bold.setBold(true);
    lblHeader->setFont(bold);
    (new QVBoxLayout(top))->addWidget(lblHeader);

    auto* client = new QWidget(this);
    auto* grid = new QGridLayout(client);
    // Each call appends one caption and its link to the next free grid row, so the order of the
    // calls is the order of the rows on screen.
    const auto pair = [&](QLabel*& caption, const char* captionName, TLinkLabel*& link,
                          const char* linkName) {
        caption = new QLabel(client);
        caption->setObjectName(QLatin1String(captionName));
        link = new TLinkLabel(client, linkName);
        const int row = grid->rowCount();
        grid->addWidget(caption, row, 0);
        grid->addWidget(link, row, 1);
    };
    pair(lblHomepage, "lblHomepage", lblHomepageH, "lblHomepageH");
    pair(lblLive, "lblLive", lblLiveH, "lblLiveH");
    pair(lblRegistration, "lblRegistration", lblRegistrationH, "lblRegistrationH");
    pair(lblCharge, "lblCharge", lblChargeH, "lblChargeH");
    pair(lblConditions, "lblConditions", lblConditionsH, "lblConditionsH");
    pair(lblFacebook, "lblFacebook", lblFacebookH, "lblFacebookH");
    pair(lblInstaller, "lblInstaller", lblInstallerH, "lblInstallerH");
    pair(lblEmail, "lblEmail", lblEmailH, "lblEmailH");
    lblEmailInfo = new QLabel(client);
    lblEmailInfo->setObjectName(QStringLiteral("lblEmailInfo"));
    lblEmailInfo->setWordWrap(true);
    // The email note goes in the link column on the row below the email link, and word-wraps
    // there.
    grid->addWidget(lblEmailInfo, grid->rowCount(), 1);
    // Only the link column stretches, so the captions keep their natural width.
    grid->setColumnStretch(1, 1);
    // These links open exactly the text they show, so p_SetStrings must set each link's text to a
    // full address.
    for (TLinkLabel* link : {lblHomepageH, lblLiveH, lblRegistrationH, lblChargeH, lblConditionsH,
                             lblFacebookH, lblInstallerH}) {
        // The lambda captures the label pointer by value, so each link opens its own text, read at
        // click time.
        link->OnClick = [link] { s_ShellOpen(link->text()); };
    }
    // The email link shows a bare address; the mailto prefix is added only when it is opened.
    lblEmailH->OnClick = [this] { s_ShellOpen(QStringLiteral("mailto:") + lblEmailH->text()); };

    QWidget* bottom = NewCloseButtonPanel(this, btnClose);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(top);
    layout->addWidget(client, 1);
    layout->addWidget(bottom);
    // The texts are set before the button is centered, so the button already carries its caption.
    p_SetStrings();
    s_CenterButtons(btnClose, nullptr, cClientWidth, 0);
}

void TfrmAbout::p_SetStrings() {
    TfrmQDVBase<QDialog>::p_SetStrings();
    setWindowTitle(s_LangText(134));
    lblHeader->setText(QStringLiteral("Kavrin File Manager   ") + s_GetProgramVersion(0, false));
    const TProgramParams* params = GetSettings()->ProgramParams();
    const TURLManager* urls = GetSettings()->URLs();
    // Each entry is a caption label, its language text number, the link label and the address the
    // link shows and opens.
    const QList<std::tuple<QLabel*, int, QLabel*, QString>> rows{
        {lblHomepage, 17, lblHomepageH, params->Homepage()},
        {lblLive, 286, lblLiveH, params->Live()},
        {lblRegistration, 225, lblRegistrationH, params->Registration()},
        {lblCharge, 229, lblChargeH, params->ChargeCredit()},
        {lblConditions, 347, lblConditionsH, urls->URL_Podminky()},
        {lblFacebook, 209, lblFacebookH, urls->URL_Facebook()},
        {lblInstaller, 491, lblInstallerH, urls->URL_UpdateInstallFile()},
        {lblEmail, 135, lblEmailH, QLatin1String(cSupportEmail)},
    };
    for (const auto& [caption, text, link, target] : rows) {
        caption->setText(s_LangText(text));
        link->setText(target);
    }
    lblEmailInfo->setText(s_LangText(212));
    btnClose->setText(s_LangText(4));
}

void TfrmAbout::Show() {
    // Owned by the dialog owner for the call only; exec blocks until the dialog closes.
    TfrmAbout dialog(s_DialogOwner());
    dialog.exec();
}
