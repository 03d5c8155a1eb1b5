/*
 * Checks the service for a newer program version, and when one is offered and the user agrees, has
 * the user accept the current licence, then downloads and starts the installer. RunUpdateCheck
 * drives the flow: it reads the version information, then shows the update dialog, then calls
 * CheckEULA and DownloadAndRunInstaller, stopping at the first refusal or failure. The main window
 * reaches it only through the hooks that InstallUpdateCheckHooks sets. File-scope state records
 * whether a check is running, when the last readable check happened and which program the
 * installer should restart.
 */
#include "fUpdate.h"

#include "fMain.h"
#include "uGlobalQDVLog.h"
#include "uSettings.URLs.h"
#include "uSettings.h"
#include "uShared.Crypto.h"
#include "uShared.Forms.h"
#include "uShared.HTTP.h"
#include "uShared.Messages.h"
#include "uShared.System.h"
#include "uUpdateCheck.h"

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include <atomic>

namespace {

// Set for the whole of RunUpdateCheck, and cleared only after its catch block, so an exception
// still clears it.
std::atomic<bool> checkRunning{false};
// The program the installer is told to restart; when it is empty, DownloadAndRunInstaller uses the
// running executable's path.
QString restartProgram; // main thread
// Tick of the last check that obtained a version; it stays 0 until one has.
std::atomic<quint32> lastCheckTicks{0};
// The last check read the version information.
bool lastCheckRead = false; // main thread
// The cap passed to GetLicence: 4 * 1024 * 1024 = 4,194,304 bytes.
constexpr qint64 cMaxLicenceBytes = 4 * 1024 * 1024;

// The section and key in the setup INI that hold the digest of the last licence the user accepted.
const QString cEula = QStringLiteral("eula");
const QString cHash = QStringLiteral("hash");
// The digest of the licence current when this version was built.
const QString cBuiltInLicenceDigest = QStringLiteral("00000000000000000000000000000000");

// Milliseconds of the monotonic clock cut to 32 bits, so the value wraps about every 49.7 days
// (2^32 ms).
quint32 TickCount() {
    return static_cast<quint32>(QDeadlineTimer::current().deadline());
}

// Repaints at once so the text shows before the check blocks this thread; nothing is shown when
// there is no main window.
void ShowCheckingMessage() {
    if (TMainForm* main = TMainForm::Instance()) {
        main->StatusPanels[3]->setText(QLatin1Char(' ') + s_LangText(318) + QStringLiteral("..."));
        main->StatusPanels[3]->repaint();
    }
}

} // namespace

void SetUpdateRestartProgram(const QString& aPath) {
    restartProgram = aPath;
}

bool UpdateCheckRunning() {
    return checkRunning;
}

quint32 LastUpdateCheckTicks() {
    return lastCheckTicks;
}

// Returns true only when the installer was started; an exception from any step yields false.
bool RunUpdateCheck(TUpdateCheckKind aKind) {
    checkRunning = true;
    bool result = false;
    QString newest;
    try {
        ShowCheckingMessage();
        const QString current = s_GetProgramVersion(1, false);
        UpdateCheck::TUpdateInfo info = UpdateCheck::ReadUpdateInfo();
        newest = info.Newest;
        // Available only when the information was read and the comparison is negative, meaning the
        // running version sorts before the newest.
        bool available = info.Read && UpdateCheck::CompareVersions(current, newest) < 0;
        // A nonzero test interval outside startup checks forces "100.0" as available, so the
        // dialogs and the download path run regardless of the service.
        if (GetSettings()->TEST_PARAMS().TestNewVerInterval != 0 && aKind != TUpdateCheckKind::uckStartup) {
            newest = QStringLiteral("100.0");
            available = true;
        }
        // Stored even when no dialog follows, so the flag also clears once the program is up to
        // date.
        GetSettings()->SetNewVersionAvailable(available);
        if (available) {
            // Short-circuit: the licence is checked only after the user accepts the update dialog.
            result = ShowUpdateDialog(current, newest, info.Notes) && CheckEULA();
        } else if (aKind == TUpdateCheckKind::uckOnRequest) {
            s_ShowMessage(s_LangText(newest.isEmpty() ? 311 : 315));
        } else if (aKind == TUpdateCheckKind::uckStartup && newest.isEmpty()) {
            s_ShowMessage(s_LangText(311));
        }
        if (result) {
            result = DownloadAndRunInstaller(newest);
        }
    } catch (...) {
        result = false;
    }
    // Counts as read whenever a newest version string exists, including the forced "100.0". A
    // failed check leaves lastCheckTicks at the previous readable time.
    lastCheckRead = !newest.isEmpty();
    if (lastCheckRead) {
        lastCheckTicks = TickCount();
    }
    checkRunning = false;
    return result;
}

void InstallUpdateCheckHooks() {
    TMainFormHooks& hooks = MainFormHooks();
    hooks.UpdateCheckRunning = [] { return UpdateCheckRunning(); };
    // Any mode other than startup or on request maps to a periodic check.
    hooks.RunUpdateCheck = [](TUpdateCheckMode aMode) {
        const TUpdateCheckKind kind = aMode == TUpdateCheckMode::ucmStartup ? TUpdateCheckKind::uckStartup
                                      : aMode == TUpdateCheckMode::ucmOnRequest
                                          ? TUpdateCheckKind::uckOnRequest
                                          : TUpdateCheckKind::uckPeriodic;
        const bool started = RunUpdateCheck(kind);
        if (started) {
            return TUpdateCheckResult::ucrInstallerStarted;
        }
        // Reads the flag this same RunUpdateCheck call has just set: nothing to do when a version
        // was read, unreadable otherwise.
        return lastCheckRead ? TUpdateCheckResult::ucrNothing : TUpdateCheckResult::ucrUnreadable;
    };
    // Closing for the installer is the main window's own (it sets CloseForUpdate).
}

// ---- dialogs ----

bool ShowUpdateDialog(const QString& aCurrent, const QString& aNewest, const QStringList& aNotes) {
    // True only when btnCloseAndUpdate accepts; closing the window or pressing Escape rejects.
    TfrmUpdate_2 dialog(aCurrent, aNewest, aNotes, s_DialogOwner());
    return dialog.exec() == QDialog::Accepted;
}

TfrmUpdate_2::TfrmUpdate_2(const QString& aCurrent, const QString& aNewest, const QStringList& aNotes,
                           QWidget* parent)
    : TfrmQDVBase<QDialog>(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), FCurrent(aCurrent),
      FNewest(aNewest), AdvSmoothPanel1(new QLabel(this)), lblWhatsNew(new QLabel(this)),
      memInfo(new QPlainTextEdit(this)), btnCloseAndUpdate(new QPushButton(this)),
      btnClose(new QPushButton(this)) {
    setObjectName(QStringLiteral("frmUpdate_2"));
    setModal(true);
    setFixedSize(451, 329);
    AdvSmoothPanel1->setObjectName(QStringLiteral("AdvSmoothPanel1"));
    AdvSmoothPanel1->setTextFormat(Qt::RichText);
    AdvSmoothPanel1->setContentsMargins(40, 30, 10, 10);
    AdvSmoothPanel1->setWordWrap(true);
    lblWhatsNew->setObjectName(QStringLiteral("lblWhatsNew"));
    memInfo->setObjectName(QStringLiteral("memInfo"));
    memInfo->setReadOnly(true);
    // The notes come from the service: shown as plain text.
    memInfo->setPlainText(aNotes.join(QLatin1Char('\n')));
    btnCloseAndUpdate->setObjectName(QStringLiteral("btnCloseAndUpdate"));
    // Enter accepts the update; btnClose never becomes the default when it takes focus.
    btnCloseAndUpdate->setDefault(true);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setAutoDefault(false);
    connect(btnCloseAndUpdate, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnCloseAndUpdate);
    buttons->addWidget(btnClose);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(AdvSmoothPanel1);
    layout->addWidget(lblWhatsNew);
    layout->addWidget(memInfo, 1);
    layout->addLayout(buttons);
    p_SetStrings();
}

void TfrmUpdate_2::p_SetStrings() {
    TfrmQDVBase<QDialog>::p_SetStrings();
    setWindowTitle(s_LangText(309));
    // The versions are HTML-escaped because the panel renders rich text before they are filled
    // into pattern 490.
    AdvSmoothPanel1->setText(
        FormatLogPattern(s_LangText(490), {FCurrent.toHtmlEscaped(), FNewest.toHtmlEscaped()}));
    lblWhatsNew->setText(s_LangText(316));
    btnCloseAndUpdate->setText(s_LangText(489));
    btnClose->setText(s_LangText(471));
}

// rbNotAgree starts checked and act_OKUpdate runs last, so OK is disabled until the user chooses
// to agree.
TfrmEULA::TfrmEULA(const QString& aText, QWidget* parent)
    : TfrmQDVBase<QDialog>(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), Label1(new QLabel(this)),
      RichEdit1(new QPlainTextEdit(this)), rbAgree(new QRadioButton(this)),
      rbNotAgree(new QRadioButton(this)), btnOK(new QPushButton(this)), btnCancel(new QPushButton(this)) {
    setObjectName(QStringLiteral("frmEULA"));
    setModal(true);
    setFixedSize(506, 512);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setReadOnly(true);
    RichEdit1->setPlainText(aText);
    rbAgree->setObjectName(QStringLiteral("rbAgree"));
    rbNotAgree->setObjectName(QStringLiteral("rbNotAgree"));
    rbNotAgree->setChecked(true);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    // The click is checked again, so OK accepts only while rbAgree is checked.
    connect(btnOK, &QPushButton::clicked, this, [this] {
        if (rbAgree->isChecked()) {
            accept();
        }
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Exclusive radio buttons make rbAgree toggle in both directions, which keeps OK's enabled
    // state in step with the choice.
    connect(rbAgree, &QRadioButton::toggled, this, [this] { act_OKUpdate(); });
    auto* choices = new QVBoxLayout;
    choices->addWidget(rbAgree);
    choices->addWidget(rbNotAgree);
    auto* bottom = new QHBoxLayout;
    bottom->addLayout(choices, 1);
    bottom->addWidget(btnOK);
    bottom->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(RichEdit1, 1);
    layout->addLayout(bottom);
    p_SetStrings();
    act_OKUpdate();
}

void TfrmEULA::p_SetStrings() {
    TfrmQDVBase<QDialog>::p_SetStrings();
    setWindowTitle(s_LangText(QStringLiteral("WizardLicense")));
    Label1->setText(s_LangText(QStringLiteral("LicenseLabel3")));
    rbAgree->setText(s_LangText(QStringLiteral("LicenseAccepted")));
    rbNotAgree->setText(s_LangText(QStringLiteral("LicenseNotAccepted")));
    btnOK->setText(s_LangText(370));
    btnCancel->setText(s_LangText(456));
}

bool TfrmEULA::Agreed() const {
    return rbAgree->isChecked();
}

void TfrmEULA::act_OKUpdate() {
    btnOK->setEnabled(rbAgree->isChecked());
}

// A null document returns false without a message. Any exception, including one from the RTF
// conversion, shows the exception text and declines.
bool ShowEULADialog(const QByteArray* aDocument) {
    if (!aDocument) {
        return false;
    }
    try {
        TfrmEULA dialog(UpdateCheck::RtfToText(*aDocument), s_DialogOwner());
        // Agreed is read again after exec, so acceptance needs both the Accepted result and the
        // agree choice.
        const bool accepted = dialog.exec() == QDialog::Accepted && dialog.Agreed();
        if (!accepted) {
            s_ShowMessage(s_LangText(QStringLiteral("WizardLicenseNotAccepted")));
        }
        return accepted;
    } catch (...) {
        s_ShowMessage(s_LangText(QStringLiteral("WizardLicenseException")));
        return false;
    }
}

bool CheckEULA() {
    QString stored;
    {
        // The scope ends the read-only INI access before the licence is fetched.
        TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, false);
        stored = ini->ReadString(cEula, cHash, cBuiltInLicenceDigest);
    }
    QByteArray document;
    const int status = UpdateCheck::GetLicence(&document, cMaxLicenceBytes);
    // A 4xx status, or a 200 with an empty body, counts as no licence to accept; any other non-200
    // status returns false and stops the update.
    if (status != 200 || document.isEmpty()) {
        // No licence published means none to accept.
        return status >= 400 && status <= 499;
    }
    QBuffer buffer(&document);
    buffer.open(QIODevice::ReadOnly);
    // MD5 hex digest of the downloaded bytes; a match with the stored digest skips the dialog
    // unless ForceEULA is set.
    const QString digest = MD5StreamHex(&buffer);
    if (digest == stored && !GetSettings()->TEST_PARAMS().ForceEULA) {
        return true;
    }
    if (!ShowEULADialog(&document)) {
        return false;
    }
    // Writes only when the digest changed, so a forced showing of an unchanged licence leaves the
    // INI as it is.
    if (digest != stored) {
        TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, true);
        ini->WriteString(cEula, cHash, digest);
        ini.Close();
    }
    return true;
}

// True only once the installer has started. A download or verification failure logs the detail and
// shows the general message 569, while a start failure shows its own error text.
bool DownloadAndRunInstaller(const QString& aNewest) {
    QString error;
    const UpdateCheck::TInstallerResult result =
        UpdateCheck::DownloadVerifiedInstaller(aNewest, s_GetProgramVersion(1, false), &error);
    if (result != UpdateCheck::TInstallerResult::irOK) {
        GetGlobalLogger()->qdvSendDebugWarning(QStringLiteral("Update not installed: ") + error);
        s_ShowWarning(s_LangText(569));
        return false;
    }
    if (!UpdateCheck::StartInstaller(
            restartProgram.isEmpty() ? QCoreApplication::applicationFilePath() : restartProgram, &error)) {
        s_ShowWarning(error);
        return false;
    }
    return true;
}
