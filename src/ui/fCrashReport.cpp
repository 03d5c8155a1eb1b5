/*
 * Shows the error report dialog for a captured failure or a suggestion, lets the user add a
 * description and an e-mail address, and on Send packs and sends the report. The sending runs on a
 * worker thread while a progress dialog shows its steps. The outcome then goes to a message box,
 * and on failure the packed report is kept in the output folder. A static flag allows one dialog
 * at a time. InitCrashReports installs the environment, the hooks and the suggestion handler
 * before starting the reporter, and DoneCrashReports stops the reporter before clearing them.
 * HandleApplicationException sorts exceptions into expected errors, suggestions and reported
 * failures.
 */
#include "fCrashReport.h"
#include "uShared.Forms.h"

#include "fAbout.LinkLabel.h"
#include "uCrashReport.Capture.h"
#include "uCrashReport.Environment.h"
#include "uCrashReport.Pack.h"
#include "uCrashReport.Texts.h"
#include "uCrashReport.Upload.h"
#include "uExceptions.h"
#include "uGlobalQDVLog.h"
#include "uGlobals.h"
#include "uQDVAnalyticsIntf.h"
#include "uQueuedCall.h"
#include "uSettings.h"
#include "uShared.Messages.h"
#include "uShared.System.h"
#include "uThreadEx.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>

namespace {

const QString cTextReportKept = QStringLiteral("crashreportkept");
constexpr int cTextSuggestionCaption = 631;
constexpr int cTextSuggestionRequest = 632;

// Texts of several lines keep their line breaks in a label.
QString LabelText(const QString& aMessageType) {
    // Only CRLF pairs are replaced; the section(...) call on the suggestion label depends on the
    // breaks being plain '\n'.
    return CrashText(aMessageType).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

bool ValidEMail(const QString& aText) {
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return aText.isEmpty() || pattern.match(aText).hasMatch();
}

// Steps 0–2 show connecting, 3–4 login, 5–6 connected, 7–9 sending, and 10 or more sent; negative
// steps count as connecting.
QString SendStepText(int aStep) {
    if (aStep < 3) {
        return LabelText(QStringLiteral("mtSendDialog_Connecting"));
    }
    if (aStep < 5) {
        return LabelText(QStringLiteral("mtSendDialog_Login"));
    }
    if (aStep < 7) {
        return LabelText(QStringLiteral("mtSendDialog_Connected"));
    }
    if (aStep < 10) {
        return LabelText(QStringLiteral("mtSendDialog_Sending"));
    }
    return LabelText(QStringLiteral("mtSendDialog_Sent"));
}

// One dialog at a time: a failure while one is shown is saved only.
bool& dialogShown() {
    // Set and reset only by ShowCrashReportDialog, through its TShownEnd guard.
    static bool shown = false;
    return shown;
}

} // namespace

// ---- the error dialog ----

TfrmCrashReport::TfrmCrashReport(const TCrashReportPtr& aReport, QWidget* parent)
    : TfrmQDVBase<QDialog>(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), lblError(new QLabel(this)),
      lblPlease(new QLabel(this)), lblDescription(new QLabel(this)), btnDetails(new QPushButton(this)),
      memDetails(new QPlainTextEdit(this)), lblReproduce(new QLabel(this)),
      memReproduce(new QPlainTextEdit(this)), lblEmail(new QLabel(this)), edtEmail(new QLineEdit(this)),
      lblSupport(new TLinkLabel(this, "lblSupport")), btnSend(new QPushButton(this)),
      btnDontSend(new QPushButton(this)), FReport(aReport) {
    setObjectName(QStringLiteral("frmCrashReport"));
    setModal(true);
    lblError->setObjectName(QStringLiteral("lblError"));
    lblError->setWordWrap(true);
    lblPlease->setWordWrap(true);
    lblDescription->setWordWrap(true);
    btnDetails->setObjectName(QStringLiteral("btnDetails"));
    memDetails->setObjectName(QStringLiteral("memDetails"));
    memDetails->setReadOnly(true);
    // The details are filled once here and stay hidden until DetailsClick.
    memDetails->setPlainText(aReport->Text());
    memDetails->setVisible(false);
    memDetails->setMinimumHeight(200);
    memReproduce->setObjectName(QStringLiteral("memReproduce"));
    // Tab moves the focus on to the e-mail field instead of typing a tab.
    memReproduce->setTabChangesFocus(true);
    edtEmail->setObjectName(QStringLiteral("edtEmail"));
    btnSend->setObjectName(QStringLiteral("btnSend"));
    btnSend->setDefault(true);
    btnDontSend->setObjectName(QStringLiteral("btnDontSend"));

    auto* icon = new QLabel(this);
    icon->setPixmap(style()
                        ->standardIcon(aReport->IsSuggestion() ? QStyle::SP_MessageBoxInformation
                                                               : QStyle::SP_MessageBoxCritical)
                        .pixmap(32, 32));
    auto* head = new QHBoxLayout;
    head->addWidget(icon, 0, Qt::AlignTop);
    head->addWidget(lblError, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnDetails);
    buttons->addStretch(1);
    buttons->addWidget(btnSend);
    buttons->addWidget(btnDontSend);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addWidget(lblPlease);
    layout->addWidget(lblDescription);
    layout->addWidget(lblReproduce);
    layout->addWidget(memReproduce);
    layout->addWidget(lblEmail);
    layout->addWidget(edtEmail);
    layout->addWidget(memDetails, 1);
    layout->addWidget(lblSupport, 0, Qt::AlignLeft);
    layout->addLayout(buttons);
    // With SetMinimumSize the window can't be made smaller than the layout needs; the width is set
    // to 520 and the height to the layout's hint.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    resize(520, sizeHint().height());

    // The suggestion form has nothing to detail and no failure to skip.
    btnDetails->setVisible(!aReport->IsSuggestion());
    lblPlease->setVisible(!aReport->IsSuggestion());
    lblDescription->setVisible(!aReport->IsSuggestion());
    connect(btnSend, &QPushButton::clicked, this, &TfrmCrashReport::SendClick);
    connect(btnDontSend, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnDetails, &QPushButton::clicked, this, &TfrmCrashReport::DetailsClick);
    const QString support = CrashReportOptions().SupportURL;
    lblSupport->setVisible(!support.isEmpty());
    // The lambda keeps its own copy of the URL.
    lblSupport->OnClick = [support] { s_OpenWebLink(support); };
    p_SetStrings();
}

void TfrmCrashReport::p_SetStrings() {
    TfrmQDVBase<QDialog>::p_SetStrings();
    // A null report leaves the texts as the base class set them.
    if (!FReport) {
        return;
    }
    if (FReport->IsSuggestion()) {
        setWindowTitle(s_LangText(cTextSuggestionCaption));
        lblError->setText(s_LangText(cTextSuggestionRequest));
        // The text before the first '\n' of the description caption.
        lblReproduce->setText(
            LabelText(QStringLiteral("mtMSDialog_DescriptionCaption")).section(QLatin1Char('\n'), 0, 0));
        lblReproduce->setVisible(false);
    } else {
        setWindowTitle(LabelText(QStringLiteral("mtDialog_Caption")));
        // The caption text, a blank line, then the failure's own message.
        lblError->setText(LabelText(QStringLiteral("mtDialog_ErrorMsgCaption")) + QStringLiteral("\n\n") +
                          FReport->ExceptionMessage);
        lblReproduce->setText(LabelText(QStringLiteral("mtMSDialog_HowToReproduceCaption")));
    }
    lblPlease->setText(LabelText(QStringLiteral("mtMSDialog_PleaseCaption")));
    lblDescription->setText(LabelText(QStringLiteral("mtMSDialog_DescriptionCaption")));
    btnDetails->setText(LabelText(QStringLiteral("mtDialog_DetailsButtonCaption")));
    lblEmail->setText(LabelText(QStringLiteral("mtMSDialog_EmailCaption")));
    lblSupport->setText(LabelText(QStringLiteral("mtDialog_SupportMessage")));
    // A suggestion is no error report: its button names what it sends.
    btnSend->setText(FReport->IsSuggestion() ? s_LangText(cTextSuggestionCaption)
                                             : LabelText(QStringLiteral("mtMSDialog_SendButtonCaption")));
    btnDontSend->setText(LabelText(QStringLiteral("mtMSDialog_NoSendButtonCaption")));
}

void TfrmCrashReport::SendClick() {
    const QString email = edtEmail->text().trimmed();
    if (!ValidEMail(email)) {
        // The text goes in escaped, as plain text for the message box.
        s_ShowError(LabelText(QStringLiteral("mtInvalidEmailMsg")).toHtmlEscaped());
        edtEmail->setFocus();
        return;
    }
    // These are written into the shared report before accepting, so the save and the send
    // afterwards include them. FSend tells Send apart from Don't send and from closing the window.
    FReport->EMail = email;
    FReport->ReproduceText = memReproduce->toPlainText();
    FSend = true;
    accept();
}

// The window grows by the details at once (and shrinks back), so they never
// cover the buttons below them.
void TfrmCrashReport::DetailsClick() {
    memDetails->setVisible(!memDetails->isVisible());
    // activate applies the new visibility first, so totalSizeHint already counts or leaves out the
    // details.
    layout()->activate();
    resize(width(), layout()->totalSizeHint().height());
    s_FitToScreen(this);
}

// ---- the progress of a sending ----

TfrmCrashReportSend::TfrmCrashReportSend(QWidget* parent)
    : TfrmQDVBase<QDialog>(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), lblStep(new QLabel(this)),
      pbProgress(new QProgressBar(this)) {
    setObjectName(QStringLiteral("frmCrashReportSend"));
    setModal(true);
    lblStep->setObjectName(QStringLiteral("lblStep"));
    pbProgress->setObjectName(QStringLiteral("pbProgress"));
    pbProgress->setRange(0, 100);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblStep);
    layout->addWidget(pbProgress);
    resize(400, sizeHint().height());
    p_SetStrings();
    // Starts with the connecting text at 0%.
    p_Progress(0, 0);
}

void TfrmCrashReportSend::p_SetStrings() {
    TfrmQDVBase<QDialog>::p_SetStrings();
    setWindowTitle(LabelText(QStringLiteral("mtSendDialog_Caption")));
}

void TfrmCrashReportSend::p_Progress(int aStep, int aPercent) {
    lblStep->setText(SendStepText(aStep));
    pbProgress->setValue(aPercent);
}

// ---- the flow ----

TCrashReportSendOutcome SendCrashReportWithProgress(const TCrashReport& aReport) {
    TCrashReportSendOutcome outcome;
    std::shared_ptr<TPackedCrashReport> packed;
    // When packing fails, the outcome holds the failure text and the exception's message, with no
    // kept path, and no progress is shown.
    try {
        packed = std::make_shared<TPackedCrashReport>(aReport);
    } catch (const std::exception&) {
        outcome.Message = CrashText(QStringLiteral("mtSend_FailureMsg")) + QLatin1Char('\n') +
                          ExceptionMessage(std::current_exception());
        return outcome;
    }
    TfrmCrashReportSend progress;
    // The dialog lives on this stack; the QPointer turns null once it is destroyed, so calls that
    // arrive later from the worker do nothing.
    QPointer<TfrmCrashReportSend> shown(&progress);
    auto response = std::make_shared<TQdvELResponse>();
    auto sender = std::make_shared<TKavrinUploadSender>(QStringList{packed->ZipPath()});
    sender->OnProgress = [shown](int aStep, int aPercent) {
        // OnProgress is called during SendMessage, on the worker. The update is posted against the
        // dialog, and the pointer is checked again when it runs.
        PostQueuedCall(shown.data(), [shown, aStep, aPercent] {
            if (shown) {
                shown->p_Progress(aStep, aPercent);
            }
        });
    };
    // The sending is a worker: the dialog stays responsive and shutdown joins it.
    auto* thread =
        new TAnonymousThread(QStringLiteral("TKavrinUploadSender"),
                             [sender, response](TAnonymousThread&) { *response = sender->SendMessage(); });
    // The end of the thread closes the progress dialog, which is what lets exec return.
    thread->OnTerminate = [shown](TThreadEx*) {
        if (shown) {
            shown->done(QDialog::Accepted);
        }
    };
    thread->Start();
    progress.exec();
    // A negative SendResult means failure.
    outcome.Success = response->SendResult >= 0;
    if (outcome.Success) {
        outcome.Message = response->SuccessMessage;
    } else {
        outcome.Message = response->ErrorMessage;
        // The path where KeepIn kept the packed report is shown to the user below.
        outcome.KeptPath = packed->KeepIn(CrashReportOptions().OutputPath);
    }
    return outcome;
}

void ShowCrashReportDialog(const TCrashReportPtr& aReport, const QString& aSavedPath) {
    // Nothing happens without a report, while another dialog is shown, or when the application is
    // not a widget application.
    if (!aReport || dialogShown() || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return;
    }
    dialogShown() = true;
    // Resets the flag on every way out, exceptions included.
    struct TShownEnd {
        ~TShownEnd() { dialogShown() = false; }
    } shownEnd;
    TfrmCrashReport dialog(aReport, QApplication::activeWindow());
    dialog.exec();
    // Don't send, Esc or closing ends here, leaving any saved report as it was.
    if (!dialog.SendChosen()) {
        return;
    }
    // What the user wrote belongs to the saved report as well.
    if (!aSavedPath.isEmpty()) {
        // The saved file is replaced so that it carries the e-mail address and the description as
        // well.
        QFile::remove(aSavedPath);
        SaveCrashReport(*aReport);
    }
    const TCrashReportSendOutcome outcome = SendCrashReportWithProgress(*aReport);
    if (outcome.Success) {
        s_ShowMessageWithCaption(outcome.Message.toHtmlEscaped(),
                                 LabelText(QStringLiteral("mtInformationMsgCaption")));
        return;
    }
    QString text = outcome.Message.toHtmlEscaped();
    if (!outcome.KeptPath.isEmpty()) {
        // The kept path follows after a blank line, and every part is escaped.
        text += QStringLiteral("<br><br>") + s_LangText(cTextReportKept).toHtmlEscaped() +
                QStringLiteral(": ") + outcome.KeptPath.toHtmlEscaped();
    }
    s_ShowError(text);
}

void HandleApplicationException(const std::exception_ptr& aError) {
    // A null or silent exception shows nothing.
    if (!aError || IsSilentException(aError)) {
        return;
    }
    try {
        // Rethrown only to sort it by type. Anything that is neither a suggestion nor an expected
        // error falls through to analytics and the report.
        std::rethrow_exception(aError);
    } catch (const EQDVSubmitSuggestionPseudoError&) {
        // Not an error: no analytics.
        HandleUnhandledException(aError, QStringLiteral("Main"));
        return;
    } catch (const EQDVExpectedError& expected) {
        // An expected error gets only a message box: no analytics and no report.
        s_ShowError(expected.Message().toHtmlEscaped());
        return;
    } catch (...) {
    }
    AnalyticsError(QStringLiteral("Public error: ") + ExceptionMessage(aError));
    HandleUnhandledException(aError, QStringLiteral("Main"));
}

void InitCrashReports() {
    // The environment and hooks are set before InitCrashReporter, so any failure it reports can
    // already reach the dialog.
    SetCrashReportEnvironment(std::make_shared<TQdvELEnvironmentImpl>());
    CrashReportHooks().ShowReport = ShowCrashReportDialog;
    CrashReportHooks().ShowExpectedError = [](const QString& aMessage) {
        s_ShowError(aMessage.toHtmlEscaped());
    };
    SetSubmitSuggestionHandler([](const EQDVSubmitSuggestionPseudoError& aSuggestion) {
        ShowCrashReportDialog(BuildSuggestionReport(aSuggestion.Message()), QString());
    });
    InitCrashReporter();
}

void DoneCrashReports() {
    // The reporter stops first, so no report arrives after the hooks, the handler and the
    // environment are cleared.
    DoneCrashReporter();
    SetSubmitSuggestionHandler({});
    CrashReportHooks() = TCrashReportHooks();
    SetCrashReportEnvironment(nullptr);
}
