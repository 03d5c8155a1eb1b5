#pragma once

#include "fQDVBase.h"
#include "fSpeedTest.Run.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <optional>

class QBarCategoryAxis;
class QBarSeries;
class QBarSet;
class QChartView;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;
class QValueAxis;
class TTraceThread;

// The addresses of the finished downloads and their results, index by index.
struct TTestResults {
    QStringList rServer;
    QStringList rTestSpeed;
};

// The download being measured.
struct TDownBegin {
    int Server = 0;
};

// Measures the download speed from the service's test servers and traces
// the route to them; both results can be saved for the support team.  The
// downloads run on a worker and the traces on the tracer's threads, so the
// window stays responsive; closing it stops what runs and closes once that
// has ended.
class TfrmSpeedTest : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    // Creates the dialog, shows it modally and frees it.
    static void Show();

    explicit TfrmSpeedTest(QWidget* parent = nullptr);
    ~TfrmSpeedTest() override;

    void p_SetStrings() override;

    // The result grid's columns of the two sizes.
    static int ResultColumn(TTestFileSize aSize) { return aSize == TTestFileSize::tfs10 ? 1 : 2; }

    QLabel *imgHeader, *lblHeader;
    QTabWidget* pcMain;
    QWidget *tabSpeedTest, *tabTraceroute;
    QGroupBox *gbTest, *gbFiles;
    QPushButton* btnSS;
    QRadioButton *rb10, *rbAll;
    QPushButton* btnSaveToFile;
    QTableWidget* Grid;
    QLabel *labelStatus, *labelSpeed, *labelAVGSpeed;
    QProgressBar* ProgressBar;
    QTabWidget* pcSpeedtest;
    QWidget *tabChart, *tabMessage;
    QChartView* Chart;
    QBarSeries* FBars;
    QBarSet *Series1, *Series2;
    QBarCategoryAxis* FServerAxis;
    QValueAxis* FValueAxis;
    QPlainTextEdit* Memo;
    QPushButton* btnTrace;
    QLabel* lblTraceStatus;
    QPushButton* btnSaveTrace;
    QTableWidget* grdTrace;

protected:
    bool event(QEvent* aEvent) override;
    void showEvent(QShowEvent* aEvent) override;
    void done(int aResult) override;

private:
    // ---- creation and settings
    void CreateWidgets();
    void ReadSettings();
    void SaveSettings() const;
    void ResetDisplay();
    void ResetResultGrid();
    void SizeTraceGrid();
    bool FTraceGridSized = false;
    void FillServerRows();
    void UpdateStartButtons();

    // ---- the server list, on the first activation and on a start without one
    void FormActivate();
    void RequestServers(bool aThenStart);
    void ServersArrived(const QStringList& aServers, const std::exception_ptr& aError);

    // ---- the speed test
    void btnSSClick();
    void StartSpeedTest();
    void StopSpeedTest();
    void PassBegin(TTestFileSize aSize);
    void DownloadBegin(int aServer, TTestFileSize aSize);
    void DownloadEnd(const TSpeedTestDownload& aDownload);
    void PassEnd(bool aGoesOn);
    void SpeedTestEnded();
    void AddBar(int aServer, TTestFileSize aSize, qint64 aSpeed);
    void BuildReport();
    void btnSaveToFileClick();

    // ---- the route tracer
    void btnTraceClick();
    void StopTrace();
    void StartNextTrace();
    void TraceEnded();
    void TraceLog(const QString& aLine);
    void btnSaveTraceClick();
    int AddTraceRow();
    void SetTraceCell(int aRow, int aColumn, const QString& aText);

    void CloseWhenIdle();
    // A start button's tag is 1 while its run is active.
    static void SetTag(QPushButton* aButton, int aTag);
    bool SpeedTestRunning() const;
    bool TraceRunning() const;

    QStringList fvServers;
    TTestResults fvTestResult;
    TDownBegin fvDownBegin;
    TTestFileSize fvTestFileSize = TTestFileSize::tfs10;
    QStringList fvReport;
    TTraceThread* fvTrace = nullptr; // frees itself
    bool fvTraceThreadTerminated = true;
    bool fvTraceWantTerminate = false;

    TSpeedTestRun* FRun = nullptr; // frees itself; joined before this dialog goes
    bool FSpeedTestStopped = false;
    bool FServersRequested = false;
    bool FServersArrived = false;
    bool FStartWhenServersArrive = false;
    int FNextTraceServer = 0;
    int FTraceCallCount = 0;
    // The result the window closes with once the runs have stopped.
    std::optional<int> FCloseResult;
};
