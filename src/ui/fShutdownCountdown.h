#pragma once

#include "fQDVBase.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QTimer;

// The countdown before the action chosen for the end of all transfers
// (close the program, power off, suspend).  It has no close box; Esc or
// btnCancel cancel the action.
class TfrmShutdownCountdown : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    static constexpr int cSeconds = 60;

    // Shows the countdown modally for WhenFinishedAction.  True when it ran
    // out or btnShutdown was pressed (the action stands); false when it was
    // cancelled, which clears WhenFinishedAction.  While a countdown is open
    // a second call shows nothing and answers false, changing nothing.
    static bool Show();
    // The open countdown, or none (the after-finish check reads it).
    static TfrmShutdownCountdown* ShutdownCountdownForm;
    // The length of one tick of the count; tests shorten it or stop it (0)
    // and tick by hand.
    static void SetTickIntervalMs(int aMs);

    explicit TfrmShutdownCountdown(QWidget* parent = nullptr);
    void p_SetStrings() override;
    // One second has passed.
    void TimerTimer();

    QLabel* imgWarn;
    QLabel* lblInfo;
    QPushButton* btnShutdown;
    QPushButton* btnCancel;
    QTimer* Timer;
    qint32 fvCounter = cSeconds;
    QString fvTimerFormatString;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void WriteInfo();
};
