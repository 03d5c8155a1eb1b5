#pragma once

#include "fQDVBase.h"

#include <QDialog>

class QLabel;
class QPushButton;
class TLinkLabel;

// The about dialog: the program's full version and the service's web links.
class TfrmAbout : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    // Shows the dialog modally over the main window.
    static void Show();

    explicit TfrmAbout(QWidget* parent = nullptr);
    void p_SetStrings() override;

    // The service's support address.
    static constexpr const char* cSupportEmail = "podpora@kavr.in";

    QLabel* lblHeader;
    QLabel *lblHomepage, *lblLive, *lblRegistration, *lblCharge, *lblConditions, *lblFacebook, *lblInstaller,
        *lblEmail, *lblEmailInfo;
    TLinkLabel *lblHomepageH, *lblLiveH, *lblRegistrationH, *lblChargeH, *lblConditionsH, *lblFacebookH,
        *lblInstallerH, *lblEmailH;
    QPushButton* btnClose;
};
