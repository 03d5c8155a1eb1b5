#pragma once

#include "fQDVBase.h"

#include <QDialog>

class QLabel;
class QPushButton;
class TLinkLabel;

// The welcome dialog of the first run: what the program does, where to make
// an account and how to register by SMS.
class TfrmWelcome : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    // Shows the dialog modally, centred on the main window.
    static void Show();

    explicit TfrmWelcome(QWidget* parent = nullptr);
    void p_SetStrings() override;

    // The SMS registration's keyword and short numbers, and the payment
    // provider's address shown by FR11.
    static constexpr const char* cSMSKeywordCZ = "KAVRIN REG";
    static constexpr const char* cSMSKeywordSK = "KAVRIN REG";
    static constexpr const char* cSMSNumberCZ = "90211";
    static constexpr const char* cSMSNumberSK = "8866";
    static constexpr const char* cSMSProviderAddress = "https://sms.kavr.in";

    QLabel *lblTitle, *lblTitleBig, *lblText1, *lblText2, *lblCreateAccount, *lblRegister;
    TLinkLabel *lblHypCreateAccount, *lblHypRegister;
    QLabel *FR1, *FR2, *FR3, *FR4, *FR6, *FR7, *FR8, *FR10;
    TLinkLabel *FR9, *FR11;
    QLabel *labelSMScz, *LabelSMSsk, *labelRegisterNumberCZ, *labelRegisterNumberSK;
    QPushButton* btnClose;
};
