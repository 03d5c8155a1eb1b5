#pragma once

// The error dialog of a saved report (with the send option, the report's
// details and the e-mail field), the suggestion form (the same dialog
// without a failure, with a description field), the progress of a sending
// and its success or failure message.  Texts come from the error dialogs'
// texts of the interface language (uCrashReport.Texts.h).

#include "fQDVBase.h"
#include "uCrashReport.h"

#include <QDialog>

#include <exception>

class QLabel;
class QLineEdit;
class TLinkLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class TfrmCrashReport : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    explicit TfrmCrashReport(const TCrashReportPtr& aReport, QWidget* parent = nullptr);

    void p_SetStrings() override;
    // Whether the user chose to send; what they wrote is in the report.
    bool SendChosen() const { return FSend; }

    QLabel* lblError;
    QLabel* lblPlease;
    QLabel* lblDescription;
    QPushButton* btnDetails;
    QPlainTextEdit* memDetails;
    QLabel* lblReproduce;
    QPlainTextEdit* memReproduce;
    QLabel* lblEmail;
    QLineEdit* edtEmail;
    // The support page of the reporter's settings; hidden without one.
    TLinkLabel* lblSupport;
    QPushButton* btnSend;
    QPushButton* btnDontSend;

private:
    void SendClick();
    void DetailsClick();

    TCrashReportPtr FReport;
    bool FSend = false;
};

// The progress of one sending: the step's text and the percentage.
class TfrmCrashReportSend : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    explicit TfrmCrashReportSend(QWidget* parent = nullptr);

    void p_SetStrings() override;
    void p_Progress(int aStep, int aPercent);

    QLabel* lblStep;
    QProgressBar* pbProgress;

protected:
    void reject() override {}
};

// The outcome of a sending as the user is told.
struct TCrashReportSendOutcome {
    bool Success = false;
    QString Message;
    // The packed report kept in the reports folder after a failure.
    QString KeptPath;
};

// Shows the error dialog (or the suggestion form) and, when the user sends,
// packs and sends the report with the progress dialog, then says how it
// went.  Main thread.  What ShowReport of the crash-report hooks does.
void ShowCrashReportDialog(const TCrashReportPtr& aReport, const QString& aSavedPath);
// Packs and sends the report, with the progress dialog; no message.
TCrashReportSendOutcome SendCrashReportWithProgress(const TCrashReport& aReport);

// An exception that reached the event loop: an expected error shows its
// message, a silent abort nothing, the suggestion pseudo-error the
// suggestion form, any other an analytics error and the error dialog.
void HandleApplicationException(const std::exception_ptr& aError);

// Start-up: the process-wide environment, the reporter's handlers and the
// dialogs; shutdown: the reverse.
void InitCrashReports();
void DoneCrashReports();
