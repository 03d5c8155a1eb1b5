/*
 * Shows a modal countdown before the end-of-transfers action. The constructor lays out fixed-size
 * widgets and takes texts chosen by WhenFinishedAction. The first show the program itself makes
 * centres the controls and starts the timer, and each tick lowers fvCounter and rewrites the label
 * until zero accepts the dialog. Show records the open dialog in ShutdownCountdownForm, so a
 * nested call returns at once, and turns a cancel into a cleared WhenFinishedAction.
 */
#include "fShutdownCountdown.h"

#include "fMain.h"
#include "uGlobalQDVLog.h"
#include "uSettings.h"
#include "uShared.Forms.h"

#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>

namespace {

constexpr int cClientWidth = 351;
constexpr int cClientHeight = 146;
// Shared by every dialog: the constructor copies it into the timer's interval and showEvent reads
// it again, so 0 leaves the timer stopped and the count moves only through TimerTimer calls.
int tickIntervalMs = 1000;

struct TCountdownTexts {
    QString Caption, Shutdown, Format;
};

// Actions 1 and 3 have their own caption, button and format texts; every other value, 0 included,
// takes the default set.
TCountdownTexts TextsFor(int aAction) {
    switch (aAction) {
    case 1:
        return {s_LangText(QStringLiteral("374b")), s_LangText(QStringLiteral("375b")),
                s_LangText(QStringLiteral("376b"))};
    case 3:
        return {s_LangText(415), s_LangText(416), s_LangText(417)};
    default:
        return {s_LangText(374), s_LangText(375), s_LangText(376)};
    }
}

} // namespace

TfrmShutdownCountdown* TfrmShutdownCountdown::ShutdownCountdownForm = nullptr;

void TfrmShutdownCountdown::SetTickIntervalMs(int aMs) {
    tickIntervalMs = aMs;
}

TfrmShutdownCountdown::TfrmShutdownCountdown(QWidget* parent) : TfrmQDVBase<QDialog>(parent) {
    setObjectName(QStringLiteral("frmShutdownCountdown"));
    // A title without a close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(cClientWidth, cClientHeight);
    setStyleSheet(QStringLiteral("TfrmShutdownCountdown { background: white; }"));
    imgWarn = new QLabel(this);
    imgWarn->setObjectName(QStringLiteral("imgWarn"));
    imgWarn->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    imgWarn->setGeometry(0, 10, 48, 48);
    lblInfo = new QLabel(this);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    lblInfo->setTextFormat(Qt::PlainText);
    lblInfo->setAlignment(Qt::AlignCenter);
    lblInfo->setGeometry(10, 66, cClientWidth - 20, 30);
    btnShutdown = new QPushButton(this);
    btnShutdown->setObjectName(QStringLiteral("btnShutdown"));
    btnShutdown->setGeometry(0, 106, 85, 28);
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(0, 106, 85, 28);
    connect(btnShutdown, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(tickIntervalMs);
    connect(Timer, &QTimer::timeout, this, &TfrmShutdownCountdown::TimerTimer);
    p_SetStrings();
}

void TfrmShutdownCountdown::p_SetStrings() {
    TfrmQDVBase<QDialog>::p_SetStrings();
    const TCountdownTexts texts = TextsFor(WhenFinishedAction);
    setWindowTitle(texts.Caption);
    btnShutdown->setText(texts.Shutdown);
    btnCancel->setText(s_LangText(148));
    // The format is kept so WriteInfo can rebuild the label on each tick; calling it here shows
    // the starting count of 60 before the first tick.
    fvTimerFormatString = texts.Format;
    WriteInfo();
}

void TfrmShutdownCountdown::WriteInfo() {
    lblInfo->setText(FormatLogPattern(fvTimerFormatString, {fvCounter}));
}

void TfrmShutdownCountdown::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous shows, such as a restore, come from the window system; only the program's own
    // show lays out the controls and starts the count.
    if (event->spontaneous()) {
        return;
    }
    s_CenterButtons(btnShutdown, btnCancel, cClientWidth, 0);
    imgWarn->move((cClientWidth - imgWarn->width()) / 2, imgWarn->y());
    if (tickIntervalMs > 0) {
        Timer->start();
    }
}

void TfrmShutdownCountdown::TimerTimer() {
    // From 60 the first tick shows 59; the sixtieth reaches 0, stops the timer and accepts, the
    // same result as btnShutdown.
    --fvCounter;
    WriteInfo();
    if (fvCounter <= 0) {
        Timer->stop();
        accept();
    }
}

bool TfrmShutdownCountdown::Show() {
    if (ShutdownCountdownForm) {
        return false;
    }
    // The dialog lives on this stack frame, so the static pointer is valid only during exec;
    // TClear resets it on every way out, exceptions included.
    TfrmShutdownCountdown dialog(TMainForm::Instance());
    ShutdownCountdownForm = &dialog;
    // Cleared also when showing fails.
    struct TClear {
        ~TClear() { ShutdownCountdownForm = nullptr; }
    } clear;
    const bool ran = dialog.exec() == QDialog::Accepted;
    // Rejected covers btnCancel and Esc; clearing WhenFinishedAction drops the pending action.
    if (!ran) {
        WhenFinishedAction = 0;
    }
    return ran;
}
