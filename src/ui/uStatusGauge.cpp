/*
 * Runs a progress gauge in the main window's status bar. TStatusGaugeBar is a direct child of the
 * form, created once by Install and found again by Of. It holds the progress bar and the stop flag
 * set by the stop button. TQdvGaugeImpl keeps only a guarded pointer to the form and looks the bar
 * up on every call, so each call does nothing once the window or its bar is gone. Calls are
 * expected in the order StartGauge, any number of UpdateGauge, then EndGauge; panel 2 is hidden
 * for the bar in between and restored at the end.
 */
#include "uStatusGauge.h"

#include "fBoxInfo.h"
#include "fMain.h"
#include "uGlobalQDVLog.h"
#include "uGlobals.h"
#include "uSettings.Language.h"
#include "uSettings.h"
#include "uShared.Messages.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QToolButton>

#include <algorithm>

namespace {
constexpr int cGaugePanel = 2;
constexpr int cMessagesPanel = 3;
} // namespace

// ---- the status bar's part ------------------------------------------------------------

TStatusGaugeBar::TStatusGaugeBar(TMainForm* aForm)
    : QObject(aForm), FBar(new QProgressBar(aForm->StatusBar)) {
    setObjectName(QStringLiteral("StatusGaugeBar"));
    FBar->setObjectName(QStringLiteral("GaugeBar"));
    FBar->setRange(0, 100);
    // The bar has exactly the panel's width, so the status bar layout does not shift when the two
    // swap.
    FBar->setFixedWidth(aForm->StatusPanels[cGaugePanel]->width());
    FBar->hide();
    // Beside the panel it stands in for, so it takes its place when shown.
    aForm->StatusBar->insertWidget(cGaugePanel + 1, FBar);
    // The button only raises the flag; UpdateGauge reads it and asks for confirmation.
    connect(aForm->btnGaugeStop, &QToolButton::clicked, this, [this] { flagGaugeStopped = true; });
}

TStatusGaugeBar* TStatusGaugeBar::Install(TMainForm* aForm) {
    if (TStatusGaugeBar* existing = Of(aForm)) {
        return existing;
    }
    return new TStatusGaugeBar(aForm);
}

TStatusGaugeBar* TStatusGaugeBar::Of(TMainForm* aForm) {
    // Only direct children are searched, which matches the constructor's QObject(aForm) parent.
    return aForm ? aForm->findChild<TStatusGaugeBar*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// ---- the gauge ----------------------------------------------------------------------------

TQdvGaugeImpl::TQdvGaugeImpl(TMainForm* aForm) : FForm(aForm) {}

TStatusGaugeBar* TQdvGaugeImpl::Bar() const {
    return TStatusGaugeBar::Of(FForm.data());
}

int TQdvGaugeImpl::Percent(qint64 aPosition, qint64 aTotal) {
    if (aTotal == 0) {
        return 100;
    }
    // 64-bit arithmetic keeps position*100 from overflowing; e.g. 50 of 200 gives 25, 250 of 200
    // gives 125 clamped to 100, and a negative position gives 0.
    return static_cast<int>(std::clamp<qint64>(aPosition * 100 / aTotal, 0, 100));
}

void TQdvGaugeImpl::StartGauge(const QString& aDescription, const QString& aStopPrompt, int aTotal) {
    // Stored before the bar check because UpdateGauge needs the total and stop prompt anyway.
    fDescription = aDescription;
    fStopPrompt = aStopPrompt;
    fTotal = aTotal;
    TStatusGaugeBar* bar = Bar();
    if (!bar) {
        return;
    }
    // Clears a stop press left over from an earlier run.
    bar->flagGaugeStopped = false;
    QProgressBar* gauge = bar->GaugeBar();
    gauge->setValue(0);
    // QProgressBar replaces %p with the percentage, e.g. "Uploading  40%".
    gauge->setFormat(aDescription + QStringLiteral("  %p%"));
    // The status texts leave the panel alone while the gauge has it.
    FForm->StatusPanels[cGaugePanel]->setProperty("gauge", true);
    FForm->StatusPanels[cGaugePanel]->hide();
    gauge->show();
    FForm->StatusPanels[cMessagesPanel]->clear();
    QFont font = FForm->btnGaugeStop->font();
    font.setBold(true);
    font.setPointSize(8);
    FForm->btnGaugeStop->setFont(font);
    FForm->btnGaugeStop->setStyleSheet(QStringLiteral("color: red;"));
    FForm->btnGaugeStop->setText(GetLanguageManager()->GetTranslatedText(638));
    FForm->btnGaugeStop->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    FForm->btnGaugeStop->adjustSize();
    FForm->p_ArrangeStatusPanels();
    FForm->btnGaugeStop->show();
    FForm->btnGaugeStop->raise();
    // Painted at once, because the caller is usually busy and no event loop runs until the next
    // update.
    FForm->StatusBar->repaint();
}

bool TQdvGaugeImpl::UpdateGauge(int aPosition) {
    const int percent = Percent(aPosition, fTotal);
    TStatusGaugeBar* bar = Bar();
    // False while the program is closing tells the running operation to stop.
    if (!bar || AppClosing) {
        return false;
    }
    bar->GaugeBar()->setValue(percent);
    FForm->StatusBar->repaint();
    // The stop button can be pressed only while events are handled.
    QApplication::processEvents();
    // Looked up again because handling events may have closed the window, which nulls the guarded
    // form pointer.
    bar = Bar();
    if (!bar) {
        return false;
    }
    if (!bar->flagGaugeStopped) {
        return true;
    }
    // Reset before asking, so the user must press stop again after declining.
    bar->flagGaugeStopped = false;
    // Any answer but Yes, including closing the box, lets the operation continue.
    if (s_ShowQuestion(fStopPrompt) != mrYes) {
        return true;
    }
    GetGlobalLogger()->qdvSendDebug(QStringLiteral("GAUGE process interrupted by user"));
    return false;
}

void TQdvGaugeImpl::EndGauge() {
    TStatusGaugeBar* bar = Bar();
    if (!bar) {
        return;
    }
    FForm->btnGaugeStop->hide();
    // Cleared so a press after the end does not stop the next run.
    bar->flagGaugeStopped = false;
    bar->GaugeBar()->setValue(100);
    bar->GaugeBar()->hide();
    FForm->StatusPanels[cGaugePanel]->setProperty("gauge", false);
    FForm->StatusPanels[cGaugePanel]->show();
    FForm->StatusBar->repaint();
    // Lets the hide and show take effect on screen before the caller moves on.
    QApplication::processEvents();
}

IQDVgaugeInterfacePtr TMainForm::GetQDVGauge() {
    // A new gauge for every call, owned through a shared pointer by whoever asked.
    return std::make_shared<TQdvGaugeImpl>(this);
}
