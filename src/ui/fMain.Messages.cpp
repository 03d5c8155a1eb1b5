// What workers hand to the main window: the captcha question, the credit
// alert, the error reports, the news; the two files the window writes for
// diagnostics ("report2.log" and the terminal CSV).
#include "fMain.h"
#include "uAccounts.h"
#include "uAlertsManager.h"
#include "uCrashReport.Environment.h"
#include "uDownload.Hooks.h"
#include "uDownload.Views.h"
#include "uGlobalQDVLog.h"
#include "uQDVAnalyticsIntf.h"
#include "uQuestionBroker.h"
#include "uQueuedCall.h"
#include "uSettings.Folders.h"
#include "uSettings.h"
#include "uShared.FileDialog.h"
#include "uShared.Links.h"
#include "uShared.MessageString.h"
#include "uShared.Messages.h"
#include "uUpload.Batch.h"
#include "uUpload.Hooks.h"
#include "uUpload.Views.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTimer>

#include <algorithm>

namespace {

// Text ids handed to s_LangText: the news picture's tooltip, the failed-save message and the save
// dialog's filter name.
constexpr int cTextNewsHint = 418;
constexpr int cTextSaveFailed = 185;
constexpr int cTextAllFiles = 186;
// An account whose credit falls to this or below is alerted once.
constexpr qint64 cCreditAlertLimit = 2000000000;

// The captcha text as box HTML: escaped, its verification address a link
// when the service gave an https one.
QString CaptchaBoxHtml(const TCaptchaQuestion& aQuestion) {
    // The question text is escaped first, so the link below is searched for in its escaped form:
    // an address with "&" appears as "&amp;" in both strings and still matches.
    QString html = aQuestion.Text.toHtmlEscaped();
    if (!aQuestion.LinkURL.isEmpty()) {
        const QString shown = aQuestion.LinkURL.toHtmlEscaped();
        // Every occurrence of the address becomes an anchor whose target and shown text are the
        // same escaped address; an address absent from the text changes nothing.
        html.replace(shown, QStringLiteral("<a href=\"%1\">%1</a>").arg(shown));
    }
    return html;
}

// The captcha is only shown to the user as a warning; the broker always gets back the question's
// default answer, whatever the box showed.
int AnswerCaptcha(const TQuestionBroker::TQuestion& aQuestion) {
    const TCaptchaQuestion question = aQuestion.Subject.value<TCaptchaQuestion>();
    if (!question.Text.isEmpty()) {
        s_ShowWarning(CaptchaBoxHtml(question));
    }
    // With both test flags set, the forced captcha is cleared in the stored test settings after
    // the first question, so later uploads are not forced again.
    TTestParams test = GetSettings()->TEST_PARAMS();
    if (test.ForceUploadCaptcha && test.OnlyFirstCaptcha) {
        test.ForceUploadCaptcha = false;
        GetSettings()->SetTEST_PARAMS(test);
    }
    return aQuestion.DefaultAnswer;
}

// Workers report from their own threads: the call is queued to the
// application, which outlives every window, and finds the window there.
void PostSaveErrorReports() {
    PostQueuedCall(qApp, [] {
        TMainForm* form = TMainForm::Instance();
        // With no window (gone or not yet made) nothing is saved, and the buffer keeps its lines
        // for a later call.
        if (!form) {
            return;
        }
        // A failing read or write is caught here and logged, so it does not leave the queued call
        // as an exception.
        try {
            form->p_SaveErrorReports();
        } catch (const std::exception&) {
            GetGlobalLogger()->qdvSendDebugError(QStringLiteral("report2.log not saved: ") +
                                                 ExceptionMessage(std::current_exception()));
        }
    });
}

// ---- "report2.log" ----

struct TTextFile {
    // The file's lines, without their line breaks.
    QStringList Lines;
    // UTF-8 unless the file's bytes name another encoding; kept so a rewrite uses the same one.
    QStringConverter::Encoding Encoding = QStringConverter::Utf8;
    // Whether the file started with a byte order mark, so a rewrite writes one again.
    bool ByteOrderMark = false;
};

TTextFile ReadTextFile(const QString& aPath) {
    TTextFile text;
    QFile file(aPath);
    // A missing file gives no lines, UTF-8 and no mark; an existing file that cannot be opened
    // throws.
    if (!file.exists()) {
        return text;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw EFileError(QStringLiteral("Cannot read %1: %2").arg(aPath, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    // An encoding found in the data is used for decoding and also marks the file as having a byte
    // order mark.
    if (const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(bytes)) {
        text.Encoding = *marked;
        text.ByteOrderMark = true;
    }
    // Bytes invalid in that encoding become null characters instead of stopping the decode.
    QStringDecoder decode(text.Encoding, QStringConverter::Flag::ConvertInvalidToNull);
    QString content = decode(bytes);
    // A mark still at the start is dropped so the first line compares clean.
    if (content.startsWith(QChar::ByteOrderMark)) {
        content.remove(0, 1);
    }
    // Both LF and CRLF breaks split: "a\r\nb\n" gives "a", "b" and "", and the empty last item is
    // removed below; an empty file gives [""] and so no lines.
    text.Lines = content.split(QRegularExpression(QStringLiteral("\r?\n")));
    // The break after the last line starts no line of its own.
    if (!text.Lines.isEmpty() && text.Lines.constLast().isEmpty()) {
        text.Lines.removeLast();
    }
    return text;
}

// A new file renamed over the old one, so a failure never leaves half a file.
void WriteTextFile(const QString& aPath, const QString& aText, QStringConverter::Encoding aEncoding,
                   bool aByteOrderMark) {
    // The mark is written only when the old file had one, so an existing file keeps its form.
    QStringEncoder encode(aEncoding, aByteOrderMark ? QStringConverter::Flag::WriteBom
                                                    : QStringConverter::Flag::Default);
    const QByteArray bytes = encode(aText);
    QSaveFile file(aPath);
    // A short write or a failed commit throws; the uncommitted new file is discarded and the old
    // file stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw EFileError(QStringLiteral("Cannot write %1: %2").arg(aPath, file.errorString()));
    }
}

// ---- the terminal CSV ----

// The logs of the page's list rows in list order; none for another page.
QList<const TTransferTerminal*> TerminalsOfRows(int aPageIndex, const std::optional<QList<int>>& aRows,
                                                QList<std::shared_ptr<void>>& aKeepAlive) {
    // No row list means every listed row; a given list is sorted, stripped of duplicates and
    // filtered to the model's range, so {3, 1, 3, 9} with 5 rows yields rows 1 and 3.
    QList<const TTransferTerminal*> terminals;
    int rowCount = 0;
    if (aPageIndex == TMainForm::pgDownload) {
        rowCount = TuDownloadViews::Model()->rowCount();
    } else if (aPageIndex == TMainForm::pgUpload) {
        rowCount = TuUploadViews::Model()->rowCount();
    } else {
        return terminals;
    }
    QList<int> rows;
    if (aRows) {
        rows = *aRows;
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    } else {
        for (int row = 0; row < rowCount; ++row) {
            rows.append(row);
        }
    }
    for (const int row : rows) {
        if (row < 0 || row >= rowCount) {
            continue;
        }
        if (aPageIndex == TMainForm::pgDownload) {
            if (const TDownloadPtr download = TuDownloadViews::GetListedDownload(row)) {
                // The shared pointer is kept in aKeepAlive so the returned terminal pointer stays
                // valid after this function returns; rows whose transfer is gone are skipped.
                aKeepAlive.append(download);
                terminals.append(&download->fvTerminal());
            }
        } else if (const TUploadPtr upload = TuUploadViews::GetListedUpload(row)) {
            aKeepAlive.append(upload);
            terminals.append(&upload->Terminal());
        }
    }
    return terminals;
}

QString AskTerminalFile(QWidget* aParent) {
    QFileDialog dialog(aParent);
    dialog.setObjectName(QStringLiteral("SaveTerminalDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDirectory(GetSettings()->Folders()->DefaultSaveDir());
    dialog.setNameFilter(s_LangText(cTextAllFiles) + QStringLiteral(" (*.*)"));
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    s_PrepareFileDialog(dialog);
    // A cancelled dialog gives an empty path, which the caller takes as "do not save".
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

} // namespace

void TMainForm::ConnectWorkerMessages() {
    // Captcha questions from the workers are answered by AnswerCaptcha; both transfer engines post
    // a report save when their log changes.
    TQuestionBroker::Instance()->SetAnswerer(TQuestionBroker::qkCaptcha, &AnswerCaptcha);
    DownloadHooks().ReportLogChanged = &PostSaveErrorReports;
    UploadHooks().ReportLogChanged = &PostSaveErrorReports;
    connect(GetAccounts()->Notifier(), &TAccountsNotifier::UserTokenIdsDone, this, &TMainForm::CreditAlert);
}

void TMainForm::DisconnectWorkerMessages() {
    TQuestionBroker::Instance()->SetAnswerer(TQuestionBroker::qkCaptcha, nullptr);
    DownloadHooks().ReportLogChanged = nullptr;
    UploadHooks().ReportLogChanged = nullptr;
    // The update close hook is cleared here too, so a close already queued afterwards finds no
    // hook.
    MainFormHooks().CloseForUpdate = nullptr;
}

bool TMainForm::p_ServingSyncCalls() const {
    return TQuestionBroker::Instance()->Serving();
}

// Users are collected under the accounts' read guard and alerted only after it is released; the
// shared pointers keep them valid outside the guard.
void TMainForm::CreditAlert() {
    const IQDVAlertsPtr alerts = GetAlertsService();
    if (!alerts) {
        return;
    }
    std::vector<TUserParamsPtr> fallen;
    {
        TAccounts* accounts = GetAccounts();
        TJXVReadGuard guard(accounts);
        const TObjectList<TUserParams>& users = accounts->fvUser();
        for (int i = 0; i < users.Count(); ++i) {
            // A credit the service did not tell has not fallen.
            const qint64 credit = users[i]->Credit();
            // A fall across the limit alerts: a credit before of 2,500,000,000 and a credit now of
            // 1,900,000,000 qualifies, while a negative credit now (not told) or a credit before
            // already at or under the limit does not.
            if (users[i]->CreditBefore() > cCreditAlertLimit && credit >= 0 && credit <= cCreditAlertLimit) {
                fallen.push_back(users[i]);
            }
        }
    }
    for (const TUserParamsPtr& user : fallen) {
        alerts->AddAlertUserCredit(*user);
    }
}

void TMainForm::p_NewsArrived() {
    // The reminder's tooltip is set and its animation timer started; the picture itself is shown
    // by the idle pass.
    ImageReminder->setToolTip(s_LangText(cTextNewsHint));
    TimerAnimateReminder->start();
}

void TMainForm::p_SaveErrorReports() {
    const QString path = GetSettings()->Folders()->UserAppDataFile(QStringLiteral("report2.log"));
    TJXVThreadSafeStringList* buffer = ReportLogBuffer(false);
    // The write guard is held through the whole save, so workers adding lines wait; emptyBuffer is
    // declared after it and so is cleared before the guard is released.
    TJXVWriteGuard guard(buffer);
    // Emptied whatever happens, so a file that cannot be written does not
    // make the buffer grow for the rest of the run.
    struct TEmptyBuffer {
        TJXVThreadSafeStringList* Buffer;
        ~TEmptyBuffer() { Buffer->Lines(0).Clear(); }
    } emptyBuffer{buffer};
    if (buffer->Lines(0).IsEmpty()) {
        return;
    }
    // Read or write failures throw out of this method, and the buffer is still emptied on the way
    // out.
    TTextFile file = ReadTextFile(path);
    // Newest lines first: the buffer's lines lead, then the old file's lines fill up to
    // cReportLogMaxLines, so the oldest lines fall off the end. With a limit of 1000, 30 new lines
    // and 990 old ones give 30 + 970, and the last 20 old lines are dropped.
    QStringList lines = buffer->Lines(0).ToStringList();
    lines.reserve(std::min<qsizetype>(cReportLogMaxLines, lines.size() + file.Lines.size()));
    for (qsizetype i = 0; i < file.Lines.size() && lines.size() < cReportLogMaxLines; ++i) {
        lines.append(file.Lines.at(i));
    }
    // Only the buffer alone can exceed the limit here, since the loop stops adding at it.
    if (lines.size() > cReportLogMaxLines) {
        lines.resize(cReportLogMaxLines);
    }
    // The file keeps the encoding and mark it was read with, and every line, the last included,
    // ends with LF.
    WriteTextFile(path, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'), file.Encoding, file.ByteOrderMark);
}

void TMainForm::p_SaveTerminal(int aPageIndex, const QString& aDestFilePath) {
    QString path = aDestFilePath;
    std::optional<QList<int>> rows;
    // With no path given the user picks the file and only the page's selected rows are saved;
    // without a SelectedRows hook that is an empty list, which writes an empty file. A given path
    // saves every row of the page.
    if (path.isEmpty()) {
        path = AskTerminalFile(this);
        if (path.isEmpty()) {
            return;
        }
        rows = MainFormHooks().SelectedRows ? MainFormHooks().SelectedRows(aPageIndex) : QList<int>();
    }
    if (aPageIndex == pgDownload) {
        AnalyticsDownloadEvent(QStringLiteral("Save terminal for downloads"), -1);
    } else if (aPageIndex == pgUpload) {
        AnalyticsUploadEvent(QStringLiteral("Save terminal for uploads"), -1);
    }
    QList<std::shared_ptr<void>> keepAlive;
    QStringList lines;
    const QList<const TTransferTerminal*> terminals = TerminalsOfRows(aPageIndex, rows, keepAlive);
    for (qsizetype i = 0; i < terminals.size(); ++i) {
        if (i > 0) {
            // Each terminal after the first is preceded by a row of three empty quoted fields,
            // which sets the logs apart in the CSV.
            lines.append(QStringLiteral("\"\",\"\",\"\""));
        }
        AppendTerminalLines(*terminals.at(i), lines);
    }
    QString text;
    for (const QString& line : lines) {
        // Every line, the last included, ends with CRLF.
        text += line + QStringLiteral("\r\n");
    }
    try {
        WriteTextFile(path, text, QStringConverter::Utf8, false);
    } catch (const std::exception&) {
        // A failure is shown only when the user picked the file; a save to a given path fails
        // silently.
        if (aDestFilePath.isEmpty()) {
            s_ShowMessage(s_BoxText(QStringLiteral("%s: %s"), {s_LangText(cTextSaveFailed),
                                                               ExceptionMessage(std::current_exception())}));
        }
    }
}
