#pragma once

#include "uGaugeInterface.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QProgressBar;
class TMainForm;

// The gauge's place in the main window's status bar: a progress bar that
// takes the place of panel 2 while a gauge runs, and the stop flag that the
// status bar's stop button sets.  One per main window, its child.
class TStatusGaugeBar : public QObject {
    Q_OBJECT

public:
    // Made once with the status bar.
    static TStatusGaugeBar* Install(TMainForm* aForm);
    // The window's gauge bar; none without a window or before Install.
    static TStatusGaugeBar* Of(TMainForm* aForm);

    QProgressBar* GaugeBar() const { return FBar; }
    bool flagGaugeStopped = false;

private:
    explicit TStatusGaugeBar(TMainForm* aForm);

    QProgressBar* FBar;
};

// The gauge that long server operations drive, shown in the main window's
// status bar.  Every call of TMainForm::GetQDVGauge makes a fresh one.  Main
// thread only; harmless once the window is gone.
class TQdvGaugeImpl : public IQDVgaugeInterface {
public:
    explicit TQdvGaugeImpl(TMainForm* aForm);

    void StartGauge(const QString& aDescription, const QString& aStopPrompt, int aTotal) override;
    // False at once while the program closes; false too when the stop
    // button was pressed and the user confirms the stop prompt.
    bool UpdateGauge(int aPosition) override;
    void EndGauge() override;

    // The percentage shown for a position: 100 for no total, kept within 0..100.
    static int Percent(qint64 aPosition, qint64 aTotal);

private:
    TStatusGaugeBar* Bar() const;

    QPointer<TMainForm> FForm;
    QString fDescription;
    QString fStopPrompt;
    qint32 fTotal = 0;
};
