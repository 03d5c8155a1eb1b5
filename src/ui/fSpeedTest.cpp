/*
 * Builds and drives the speed-test dialog. The speed tab has a result grid, a bar chart and a text
 * report, and the trace tab has a grid that the trace code fills. On the first activation a worker
 * fetches the server list, and ServersArrived normalises it and enables the start buttons.
 * Starting creates a TSpeedTestRun whose events, posted to this window, fill the grid, chart and
 * progress bar; its OnTerminate clears FRun and calls SpeedTestEnded, which builds the report. The
 * "tag" property of btnSS and btnTrace records which run is active, and done defers closing
 * through FCloseResult until both runs have ended.
 */
#include "fSpeedTest.h"

#include "uAPISLibrary.h"
#include "uCrashReport.Capture.h"
#include "uExceptions.h"
#include "uGlobalQDVLog.h"
#include "uIniFile.h"
#include "uSettings.URLs.h"
#include "uSettings.h"
#include "uShared.FileDialog.h"
#include "uShared.Format.h"
#include "uShared.Forms.h"
#include "uShared.Messages.h"
#include "uShared.System.h"
#include "uTraceRoute.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QValueAxis>

#include <cmath>
#include <utility>

namespace {

// The INI section holding the two file-size choices.
const QString cSection = QStringLiteral("speedtest");

// Sets the object name and hands the widget back, so creating, naming and assigning fit one line.
template <class T> T* Named(T* aWidget, const char* aName) {
    aWidget->setObjectName(QLatin1String(aName));
    return aWidget;
}

// The label of a server's bar: its address between "://" and the first "."
// (or the end of the host when the host has no dot).
QString BarLabel(const QString& aAddress) {
    const qsizetype start = aAddress.indexOf(QLatin1String("://"));
    const qsizetype from = start < 0 ? 0 : start + 3;
    qsizetype end = aAddress.indexOf(QLatin1Char('.'), from);
    const qsizetype slash = aAddress.indexOf(QLatin1Char('/'), from);
    if (end < 0 || (slash >= 0 && slash < end)) {
        end = slash < 0 ? aAddress.size() : slash;
    }
    return aAddress.mid(from, end - from);
}

} // namespace

// The "tag" property is the run state of btnSS and btnTrace: 1 while their run is active, 0
// otherwise; a button with no tag yet reads as 0.
void TfrmSpeedTest::SetTag(QPushButton* aButton, int aTag) {
    aButton->setProperty("tag", aTag);
}

bool TfrmSpeedTest::SpeedTestRunning() const {
    // Falls to 0 as soon as a stop is asked for, while the worker may still be ending; a non-null
    // FRun shows that case.
    return btnSS->property("tag").toInt() == 1;
}

bool TfrmSpeedTest::TraceRunning() const {
    return btnTrace->property("tag").toInt() == 1;
}

// ---- showing ------------------------------------------------------------------------------

void TfrmSpeedTest::Show() {
    // Modal and on the stack: exec returns only after done has let the window close.
    TfrmSpeedTest form(s_DialogOwner());
    form.exec();
}

TfrmSpeedTest::TfrmSpeedTest(QWidget* parent) : TfrmQDVBase<QDialog>(parent) {
    setObjectName(QStringLiteral("frmSpeedTest"));
    CreateWidgets();
    p_SetStrings();
    pcMain->setCurrentWidget(tabSpeedTest);
    pcSpeedtest->setCurrentWidget(tabChart);
    // Settings are read after the strings are set; ResetDisplay leaves the radio choice alone, and
    // UpdateStartButtons then sets the start buttons from FServersArrived.
    ReadSettings();
    ResetDisplay();
    UpdateStartButtons();
}

TfrmSpeedTest::~TfrmSpeedTest() {
    // The run posts to this window: it ends before the window goes.  It
    // never waits for the main thread, so joining it here cannot hang.
    if (FRun) {
        FRun->Stop();
        FRun->WaitFor();
    }
    if (fvTrace) {
        // The tracer is only asked to end, not waited for; the callbacks set in StartNextTrace
        // check their QPointer to the window before touching it.
        fvTrace->Terminate();
    }
}

void TfrmSpeedTest::CreateWidgets() {
    const QSize designed(551, 546);
    // The designed size is set first so the layouts are built inside it; the end of this method
    // bounds it to the screen.
    setFixedSize(designed);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    imgHeader = Named(new QLabel(header), "imgHeader");
    imgHeader->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(32, 32));
    lblHeader = Named(new QLabel(header), "lblHeader");
    lblHeader->setAlignment(Qt::AlignCenter);
    QFont headerFont = lblHeader->font();
    headerFont.setBold(true);
    headerFont.setPointSizeF(headerFont.pointSizeF() * 1.3);
    lblHeader->setFont(headerFont);
    headerRow->addWidget(imgHeader);
    headerRow->addWidget(lblHeader, 1);
    root->addWidget(header);

    pcMain = Named(new QTabWidget(this), "pcMain");
    root->addWidget(pcMain, 1);

    // The speed page.
    tabSpeedTest = Named(new QWidget(pcMain), "tabSpeedTest");
    pcMain->addTab(tabSpeedTest, QString());
    auto* speedPage = new QVBoxLayout(tabSpeedTest);
    gbTest = Named(new QGroupBox(tabSpeedTest), "gbTest");
    auto* testRow = new QHBoxLayout(gbTest);
    auto* buttons = new QVBoxLayout();
    btnSS = Named(new QPushButton(gbTest), "btnSS");
    btnSaveToFile = Named(new QPushButton(gbTest), "btnSaveToFile");
    gbFiles = Named(new QGroupBox(gbTest), "gbFiles");
    auto* files = new QVBoxLayout(gbFiles);
    rb10 = Named(new QRadioButton(gbFiles), "rb10");
    rbAll = Named(new QRadioButton(gbFiles), "rbAll");
    files->addWidget(rb10);
    files->addWidget(rbAll);
    buttons->addWidget(btnSS);
    buttons->addWidget(gbFiles);
    buttons->addWidget(btnSaveToFile);
    buttons->addStretch(1);
    testRow->addLayout(buttons);

    auto* results = new QVBoxLayout();
    // One empty row and three columns: server, 10 MB result and 100 MB result.
    Grid = Named(new QTableWidget(1, 3, gbTest), "Grid");
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->verticalHeader()->hide();
    // The server column takes what the two result columns leave, so both
    // stay in sight; the grid leaves the chart below it room.
    Grid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    Grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Test servers differ at the end of their addresses: that end stays in
    // sight, on one line per server.
    Grid->setWordWrap(false);
    Grid->setTextElideMode(Qt::ElideMiddle);
    // Room for the header and four 24-pixel rows; more servers scroll.
    Grid->setMaximumHeight(Grid->horizontalHeader()->sizeHint().height() + 4 * 24);
    results->addWidget(Grid, 1);
    labelStatus = Named(new QLabel(gbTest), "labelStatus");
    results->addWidget(labelStatus);
    auto* speedRow = new QHBoxLayout();
    labelSpeed = Named(new QLabel(gbTest), "labelSpeed");
    labelAVGSpeed = Named(new QLabel(gbTest), "labelAVGSpeed");
    speedRow->addWidget(labelSpeed);
    speedRow->addWidget(labelAVGSpeed, 1);
    results->addLayout(speedRow);
    ProgressBar = Named(new QProgressBar(gbTest), "ProgressBar");
    ProgressBar->setRange(0, 100);
    results->addWidget(ProgressBar);
    testRow->addLayout(results, 1);
    speedPage->addWidget(gbTest);

    pcSpeedtest = Named(new QTabWidget(tabSpeedTest), "pcSpeedtest");
    tabChart = Named(new QWidget(pcSpeedtest), "tabChart");
    tabMessage = Named(new QWidget(pcSpeedtest), "tabMessage");
    pcSpeedtest->addTab(tabChart, QString());
    pcSpeedtest->addTab(tabMessage, QString());
    speedPage->addWidget(pcSpeedtest, 1);

    // The chart is made without a parent; the chart view built below takes it over.
    auto* chart = new QChart();
    chart->legend()->setAlignment(Qt::AlignBottom);
    FBars = new QBarSeries(chart);
    // Series1 holds the 10 MB bars and Series2 the 100 MB bars; AddBar chooses between them by
    // size.
    Series1 = new QBarSet(TestFileSizeText(TTestFileSize::tfs10));
    Series1->setObjectName(QStringLiteral("Series1"));
    Series2 = new QBarSet(TestFileSizeText(TTestFileSize::tfs100));
    Series2->setObjectName(QStringLiteral("Series2"));
    FBars->append(Series1);
    FBars->append(Series2);
    chart->addSeries(FBars);
    FServerAxis = new QBarCategoryAxis(chart);
    FValueAxis = new QValueAxis(chart);
    // Speeds on this axis are megabytes per second, shown with two decimals.
    FValueAxis->setLabelFormat(QStringLiteral("%.2f"));
    chart->addAxis(FServerAxis, Qt::AlignBottom);
    chart->addAxis(FValueAxis, Qt::AlignLeft);
    FBars->attachAxis(FServerAxis);
    FBars->attachAxis(FValueAxis);
    Chart = Named(new QChartView(chart, tabChart), "Chart");
    (new QVBoxLayout(tabChart))->addWidget(Chart);
    Memo = Named(new QPlainTextEdit(tabMessage), "Memo");
    Memo->setReadOnly(true);
    (new QVBoxLayout(tabMessage))->addWidget(Memo);

    // The trace page.
    tabTraceroute = Named(new QWidget(pcMain), "tabTraceroute");
    pcMain->addTab(tabTraceroute, QString());
    auto* tracePage = new QVBoxLayout(tabTraceroute);
    auto* traceTop = new QHBoxLayout();
    btnTrace = Named(new QPushButton(tabTraceroute), "btnTrace");
    lblTraceStatus = Named(new QLabel(tabTraceroute), "lblTraceStatus");
    btnSaveTrace = Named(new QPushButton(tabTraceroute), "btnSaveTrace");
    traceTop->addWidget(btnTrace);
    traceTop->addWidget(lblTraceStatus, 1);
    traceTop->addWidget(btnSaveTrace);
    tracePage->addLayout(traceTop);
    // Six columns: hop number, three probe times, router address and router name, the order in
    // which TraceLog fills them.
    grdTrace = Named(new QTableWidget(1, 6, tabTraceroute), "grdTrace");
    // A page that was never shown has no width of its own, so the trace grid is sized once more
    // the first time its tab is chosen.
    connect(pcMain, &QTabWidget::currentChanged, this, [this] {
        if (pcMain->currentWidget() == tabTraceroute && !FTraceGridSized) {
            FTraceGridSized = true;
            SizeTraceGrid();
        }
    });
    grdTrace->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A thin header row is the handle by which the user widens a column.
    grdTrace->setHorizontalHeaderLabels({QStringLiteral("#"), QStringLiteral("1"), QStringLiteral("2"),
                                         QStringLiteral("3"), s_LangText(QStringLiteral("traceaddress")),
                                         s_LangText(QStringLiteral("tracename"))});
    grdTrace->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grdTrace->horizontalHeader()->setStretchLastSection(true);
    grdTrace->verticalHeader()->hide();
    // The minimum is lowered as well, so that the default row height can be as small as 16 pixels.
    grdTrace->verticalHeader()->setMinimumSectionSize(16);
    grdTrace->verticalHeader()->setDefaultSectionSize(16);
    tracePage->addWidget(grdTrace, 1);

    connect(btnSS, &QPushButton::clicked, this, &TfrmSpeedTest::btnSSClick);
    connect(btnSaveToFile, &QPushButton::clicked, this, &TfrmSpeedTest::btnSaveToFileClick);
    connect(btnTrace, &QPushButton::clicked, this, &TfrmSpeedTest::btnTraceClick);
    connect(btnSaveTrace, &QPushButton::clicked, this, &TfrmSpeedTest::btnSaveTraceClick);

    // Its fixed size, less what the screen lacks (a large scale factor):
    // then the content scrolls at its own size instead of being squeezed.
    s_ScrollAllButLast(this, 0);
    // The content widget, found by the window's name plus "Body", keeps the designed size as its
    // minimum, so a window bounded below that size scrolls it.
    if (auto* body = findChild<QWidget*>(objectName() + QStringLiteral("Body"))) {
        body->setMinimumSize(designed);
    }
    // Example: with a free client area of 1024 by 500, the window becomes 551 by 500.
    setFixedSize(designed.boundedTo(s_AvailableClientSize(this)));
}

void TfrmSpeedTest::p_SetStrings() {
    TfrmQDVBase<QDialog>::p_SetStrings();
    setWindowTitle(s_LangText(336));
    pcMain->setTabText(pcMain->indexOf(tabSpeedTest), s_LangText(336));
    pcMain->setTabText(pcMain->indexOf(tabTraceroute), s_LangText(363));
    pcSpeedtest->setTabText(pcSpeedtest->indexOf(tabChart), s_LangText(349));
    pcSpeedtest->setTabText(pcSpeedtest->indexOf(tabMessage), s_LangText(350));
    lblHeader->setText(s_LangText(338));
    btnSaveToFile->setText(s_LangText(345));
    btnSaveTrace->setText(s_LangText(176));
    gbFiles->setTitle(QLatin1Char(' ') + s_LangText(359) + QLatin1Char(' '));
    gbTest->setTitle(QString());
    rb10->setText(s_LangText(360));
    rbAll->setText(s_LangText(361));
    // Both buttons take the text of their current state, so a language change during a run keeps
    // the stop texts.
    btnSS->setText(s_LangText(SpeedTestRunning() ? 343 : 337));
    btnTrace->setText(s_LangText(TraceRunning() ? 12 : 366));
    labelSpeed->setText(s_LangText(340));
}

// ---- settings -----------------------------------------------------------------------------

void TfrmSpeedTest::ReadSettings() {
    // Defaults when the file or the keys are missing: every file size.
    bool only10 = false;
    bool all = true;
    {
        TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, false);
        if (ini) {
            only10 = ini->ReadBool(cSection, QStringLiteral("10mb_files"), false);
            all = ini->ReadBool(cSection, QStringLiteral("all_files"), true);
        }
    }
    // Both alike (both set or neither) mean every file.
    const bool useOnly10 = only10 && !all;
    rb10->setChecked(useOnly10);
    rbAll->setChecked(!useOnly10);
}

void TfrmSpeedTest::SaveSettings() const {
    TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, true);
    if (!ini) {
        return;
    }
    // rb10 and rbAll share a parent and are exclusive, so the two keys are written as opposites;
    // ReadSettings reads only that pair with rb10 set as 10 MB only.
    ini->WriteBool(cSection, QStringLiteral("10mb_files"), rb10->isChecked());
    ini->WriteBool(cSection, QStringLiteral("all_files"), rbAll->isChecked());
}

// ---- display ------------------------------------------------------------------------------

void TfrmSpeedTest::ResetDisplay() {
    // Both tags go to 0, so SpeedTestRunning and TraceRunning read false from here on.
    SetTag(btnSS, 0);
    btnSS->setText(s_LangText(337));
    SetTag(btnTrace, 0);
    btnSaveToFile->setEnabled(false);
    btnSaveTrace->setEnabled(false);
    gbFiles->setEnabled(true);
    labelSpeed->setText(s_LangText(340));
    labelAVGSpeed->setText(QStringLiteral("0 B/s"));
    labelStatus->clear();
    lblTraceStatus->hide();
    ProgressBar->setValue(0);
    Series1->remove(0, Series1->count());
    Series2->remove(0, Series2->count());
    FServerAxis->clear();
    // 0.2 is the lowest top the value axis has; AddBar raises it to fit the bars.
    FValueAxis->setRange(0, 0.2);
    ResetResultGrid();
    Memo->clear();
    // Before the first show the grid has no real width, so the max in SizeTraceGrid falls back on
    // pcMain's width.
    SizeTraceGrid();
    grdTrace->clearContents();
    grdTrace->setRowCount(1);
}

void TfrmSpeedTest::ResetResultGrid() {
    Grid->clearContents();
    Grid->setRowCount(1);
    Grid->setColumnCount(3);
    Grid->setHorizontalHeaderLabels({QStringLiteral("Server"), TestFileSizeText(TTestFileSize::tfs10),
                                     TestFileSizeText(TTestFileSize::tfs100)});
    Grid->setColumnWidth(0, 182);
    for (int column = 1; column <= 2; ++column) {
        // Result columns are at least 90 pixels wide, wider when the header text needs it.
        Grid->setColumnWidth(column, std::max(90, Grid->horizontalHeader()->sectionSizeHint(column)));
    }
}

// The shares of the grid's width; a page not shown yet has no width of its
// own, so the grid is sized again when its page first shows.
void TfrmSpeedTest::SizeTraceGrid() {
    // Twenty shares after 30 pixels are taken off: at a width of 530 one share is 25, giving 25,
    // 50, 50, 50, 100 and 225 pixels.
    const double w = (std::max(grdTrace->width(), pcMain->width() - 20) - 30) / 20.0;
    const int factors[] = {1, 2, 2, 2, 4, 9};
    for (int column = 0; column < 6; ++column) {
        grdTrace->setColumnWidth(column, static_cast<int>(std::nearbyint(w * factors[column])));
    }
}

void TfrmSpeedTest::showEvent(QShowEvent* aEvent) {
    TfrmQDVBase<QDialog>::showEvent(aEvent);
    SizeTraceGrid();
}

void TfrmSpeedTest::FillServerRows() {
    // At least one row stays, so an empty list still shows the empty grid row; each full address
    // is also the tooltip, since the cell elides its middle.
    Grid->setRowCount(std::max<qsizetype>(1, fvServers.size()));
    for (int row = 0; row < fvServers.size(); ++row) {
        auto* item = new QTableWidgetItem(fvServers[row]);
        item->setToolTip(fvServers[row]);
        Grid->setItem(row, 0, item);
    }
}

// Each start button works while neither run is active and the server list has come.
void TfrmSpeedTest::UpdateStartButtons() {
    // A button whose run is active is left as its run set it; the other is disabled while either
    // run is active or no list has come.
    const bool idle = !SpeedTestRunning() && !TraceRunning();
    if (!SpeedTestRunning()) {
        btnSS->setEnabled(idle && FServersArrived);
    }
    if (!TraceRunning()) {
        btnTrace->setEnabled(idle && FServersArrived);
    }
}

// ---- the server list ----------------------------------------------------------------------

bool TfrmSpeedTest::event(QEvent* aEvent) {
    if (aEvent->type() == QEvent::WindowActivate) {
        // Every activation calls FormActivate, which acts only until the list has been requested.
        FormActivate();
    }
    return TfrmQDVBase<QDialog>::event(aEvent);
}

// The list is asked for once, on the first activation: a later one must not
// replace the servers of a run.  A start without a list asks again.
void TfrmSpeedTest::FormActivate() {
    if (FServersRequested) {
        return;
    }
    RequestServers(false);
}

void TfrmSpeedTest::RequestServers(bool aThenStart) {
    FServersRequested = true;
    // The start buttons go off until ServersArrived runs; aThenStart makes that call start the
    // test once the list is in.
    FServersArrived = false;
    FStartWhenServersArrive = aThenStart;
    UpdateStartButtons();
    labelStatus->setText(s_LangText(339));
    // The thread's body and its OnTerminate are separate lambdas, so the list and any exception
    // pass between them through shared objects; on failure the list stays empty.
    auto servers = std::make_shared<QStringList>();
    auto error = std::make_shared<std::exception_ptr>();
    auto* fetch =
        new TAnonymousThread(QStringLiteral("SpeedTestServers"), [servers, error](TAnonymousThread&) {
            try {
                const auto answer =
                    TQDVCommonRequestsLib::GetSpeedTestServers(GetSettings()->URLs()->URL_SpeedTestServers());
                *servers = answer->speed_test_servers;
            } catch (...) {
                *error = std::current_exception();
            }
        });
    // The QPointer drops the answer when the window is gone by the time the fetch ends.
    fetch->OnTerminate = [form = QPointer<TfrmSpeedTest>(this), servers, error](TThreadEx*) {
        if (form) {
            form->ServersArrived(*servers, *error);
        }
    };
    fetch->Start();
}

void TfrmSpeedTest::ServersArrived(const QStringList& aServers, const std::exception_ptr& aError) {
    labelStatus->clear();
    fvServers.clear();
    for (QString server : aServers) {
        if (!server.endsWith(QLatin1Char('/'))) {
            server += QLatin1Char('/');
        }
        fvServers.append(server);
    }
    FillServerRows();
    // Set even after an error, so the buttons come on and a start with an empty list asks for it
    // again.
    FServersArrived = true;
    UpdateStartButtons();
    // The flag is read and cleared in one step, so a later arrival does not start a test that was
    // not asked for.
    const bool start = std::exchange(FStartWhenServersArrive, false);
    if (start && !fvServers.isEmpty()) {
        StartSpeedTest();
        return;
    }
    if (start) {
        // Nothing was tested: the status says why instead of "finished".
        labelStatus->setText(s_LangText(630));
    }
    // A list that cannot be had is no fault of the program: whatever the
    // cause (the service's 404, another status, no connection), the user
    // reads that the list is not available, never a crash report.
    if (aError && !IsSilentException(aError)) {
        GetGlobalLogger()->qdvSendDebugWarning(QStringLiteral("Speed test servers: ") +
                                               ExceptionMessage(aError));
        s_ShowError(s_LangText(630));
    }
}

// ---- closing ------------------------------------------------------------------------------

// A run that is active is stopped first; the window closes when it has ended.
void TfrmSpeedTest::done(int aResult) {
    // A stopped speed test has tag 0 while its worker still runs, hence the FRun and fvTrace
    // checks. The result is kept for CloseWhenIdle, which the end of each run calls; a further
    // close request only replaces it.
    if (SpeedTestRunning() || TraceRunning() || FRun || fvTrace) {
        FCloseResult = aResult;
        if (SpeedTestRunning()) {
            StopSpeedTest();
        }
        if (TraceRunning()) {
            StopTrace();
        }
        return;
    }
    // Settings are written only when the window really closes.
    SaveSettings();
    TfrmQDVBase<QDialog>::done(aResult);
}

void TfrmSpeedTest::CloseWhenIdle() {
    // Once the last run has cleared its pointer and tag, the kept result goes through done again,
    // which now closes.
    if (FCloseResult && !FRun && !fvTrace && !SpeedTestRunning() && !TraceRunning()) {
        done(*FCloseResult);
    }
}

// ---- the speed test -----------------------------------------------------------------------

void TfrmSpeedTest::btnSSClick() {
    if (SpeedTestRunning()) {
        StopSpeedTest();
    } else {
        StartSpeedTest();
    }
}

void TfrmSpeedTest::StartSpeedTest() {
    if (fvServers.isEmpty()) {
        // The list could not be had (or was empty): it is asked for again,
        // and the test starts once servers have come.
        RequestServers(true);
        return;
    }
    btnSS->setEnabled(false);
    btnSaveToFile->setEnabled(false);
    gbFiles->setEnabled(false);
    // Everything shown for an earlier run is cleared, including the report entries gathered in
    // fvTestResult.
    ResetResultGrid();
    Series1->remove(0, Series1->count());
    Series2->remove(0, Series2->count());
    FServerAxis->clear();
    FValueAxis->setRange(0, 0.2);
    Memo->clear();
    fvTestResult = {};
    FillServerRows();
    // One bar of each size per server, named after it.
    QStringList labels;
    for (int server = 0; server < fvServers.size(); ++server) {
        QString label = BarLabel(fvServers[server]);
        // Each server needs a distinct category, so an empty or repeated label takes its server's
        // number: a second "speed" becomes "speed (2)".
        if (label.isEmpty() || labels.contains(label)) {
            label += QStringLiteral(" (%1)").arg(server + 1);
        }
        labels.append(label);
        // Each server starts with a zero bar of both sizes, so AddBar can replace the bar at the
        // server's index.
        Series1->append(0);
        Series2->append(0);
    }
    FServerAxis->append(labels);

    SetTag(btnSS, 1);
    btnSS->setText(s_LangText(343));
    // Enabled again with the tag at 1, so the button now stops the run.
    btnSS->setEnabled(true);
    FSpeedTestStopped = false;
    ProgressBar->setValue(0);
    UpdateStartButtons();
    // The 10 MB pass always runs; the 100 MB pass follows only with rbAll.
    QList<TTestFileSize> sizes{TTestFileSize::tfs10};
    if (rbAll->isChecked()) {
        sizes.append(TTestFileSize::tfs100);
    }
    TSpeedTestRun::TEvents events;
    // The events hold this window; the destructor stops and joins the run before the window's
    // members go.
    events.PassBegin = [this](TTestFileSize aSize) { PassBegin(aSize); };
    events.DownloadBegin = [this](int aServer, TTestFileSize aSize) { DownloadBegin(aServer, aSize); };
    events.Progress = [this](int aPercent) { ProgressBar->setValue(aPercent); };
    events.Speed = [this](qint64 aSpeed) {
        labelAVGSpeed->setText(s_FormatSize(aSpeed, 1000) + QStringLiteral("/s"));
    };
    events.DownloadEnd = [this](const TSpeedTestDownload& aDownload) { DownloadEnd(aDownload); };
    events.PassEnd = [this](TTestFileSize, bool aGoesOn) { PassEnd(aGoesOn); };
    FRun = new TSpeedTestRun(fvServers, sizes, this, std::move(events));
    FRun->OnTerminate = [form = QPointer<TfrmSpeedTest>(this)](TThreadEx*) {
        if (form) {
            // FRun is cleared before SpeedTestEnded, so its CloseWhenIdle finds no run left.
            form->FRun = nullptr;
            form->SpeedTestEnded();
        }
    };
    FRun->Start();
}

void TfrmSpeedTest::StopSpeedTest() {
    // The tag falls at once and the button stays off until SpeedTestEnded; the flag keeps the
    // finished text and the full progress bar from showing.
    FSpeedTestStopped = true;
    labelStatus->setText(s_LangText(367) + QStringLiteral("..."));
    SetTag(btnSS, 0);
    btnSS->setEnabled(false);
    if (FRun) {
        FRun->Stop();
    }
}

void TfrmSpeedTest::PassBegin(TTestFileSize aSize) {
    fvTestFileSize = aSize;
    labelStatus->setText(s_LangText(342) + QLatin1Char(' ') + TestFileSizeText(aSize));
}

void TfrmSpeedTest::DownloadBegin(int aServer, TTestFileSize aSize) {
    fvDownBegin.Server = aServer;
    Grid->setItem(aServer, ResultColumn(aSize), new QTableWidgetItem(QStringLiteral("...")));
}

void TfrmSpeedTest::DownloadEnd(const TSpeedTestDownload& aDownload) {
    QString cell;
    QString result;
    if (aDownload.Ok) {
        AddBar(aDownload.Server, aDownload.Size, aDownload.Speed);
        result = s_FormatSize(aDownload.Speed, 1000);
        cell = result + QStringLiteral("/s");
    } else {
        // A failed download shows its HTTP status, or 0 when no request was made: "E: 404" in the
        // grid and "E:404" in the report.
        cell = QStringLiteral("E: ") + QString::number(aDownload.ResponseCode);
        result = QStringLiteral("E:") + QString::number(aDownload.ResponseCode);
    }
    Grid->setItem(aDownload.Server, ResultColumn(aDownload.Size), new QTableWidgetItem(cell));
    // The live speed and the progress bar go back to zero for the next download.
    labelAVGSpeed->setText(QStringLiteral("0 B/s"));
    ProgressBar->setValue(0);
    // rServer and rTestSpeed grow together, so BuildReport walks them by one index, in the order
    // the downloads ended.
    fvTestResult.rServer.append(aDownload.URL);
    fvTestResult.rTestSpeed.append(result);
}

void TfrmSpeedTest::AddBar(int aServer, TTestFileSize aSize, qint64 aSpeed) {
    QBarSet* set = aSize == TTestFileSize::tfs10 ? Series1 : Series2;
    // Bytes per second become binary megabytes rounded to three decimals: 2,500,000 gives 2.384.
    const double megabytes = std::nearbyint(static_cast<double>(aSpeed) / 1048576.0 * 1000.0) / 1000.0;
    // Only servers that have a zero bar from StartSpeedTest get their bar replaced.
    if (aServer < set->count()) {
        set->replace(aServer, megabytes);
    }
    double largest = 0;
    for (const QBarSet* each : {Series1, Series2}) {
        for (int i = 0; i < each->count(); ++i) {
            largest = std::max(largest, each->at(i));
        }
    }
    // The axis top is 20% above the tallest bar of either size and at least 0.2: a tallest bar of
    // 2.384 gives 2.8608.
    FValueAxis->setRange(0, largest > 0.2 ? largest * 1.2 : 0.2);
}

void TfrmSpeedTest::PassEnd(bool aGoesOn) {
    if (aGoesOn) {
        labelStatus->clear();
    } else {
        labelStatus->setText(s_LangText(344));
    }
}

void TfrmSpeedTest::SpeedTestEnded() {
    for (int row = 0; row < fvServers.size(); ++row) {
        for (int column = 1; column <= 2; ++column) {
            const QTableWidgetItem* item = Grid->item(row, column);
            // Cells that no download reached, as after a stop, show "-".
            if (!item || item->text().isEmpty()) {
                Grid->setItem(row, column, new QTableWidgetItem(QStringLiteral("-")));
            }
        }
    }
    BuildReport();
    if (!FSpeedTestStopped) {
        // Every server was tested: the bar says so as well.
        labelStatus->setText(s_LangText(348));
        ProgressBar->setValue(100);
    }
    SetTag(btnSS, 0);
    btnSS->setText(s_LangText(337));
    btnSaveToFile->setEnabled(true);
    gbFiles->setEnabled(true);
    UpdateStartButtons();
    CloseWhenIdle();
}

void TfrmSpeedTest::BuildReport() {
    // The report starts with the diagnostic lines and adds one line per finished download.
    fvReport = BuildDiagnosticReport();
    for (int i = 0; i < fvTestResult.rServer.size(); ++i) {
        const QString& result = fvTestResult.rTestSpeed[i];
        QString line =
            QStringLiteral("SPEED_TEST=") + fvTestResult.rServer[i] + QStringLiteral(" ; ") + result;
        // An error result contains "E" and gets no "/s"; a speed does, giving
        // "SPEED_TEST=<address> ; <size>/s".
        if (!result.contains(QLatin1Char('E'))) {
            line += QStringLiteral("/s");
        }
        fvReport.append(line);
    }
    Memo->setPlainText(fvReport.join(QLatin1Char('\n')));
}

// ---- saving -------------------------------------------------------------------------------

namespace {

// The file the user names in a save dialog that starts in the documents
// folder; empty when cancelled.
QString AskSaveFile(QWidget* aParent, const char* aDialogName, const QString& aFileName,
                    const QString& aSuffix, const QString& aFilter) {
    QFileDialog dialog(aParent);
    dialog.setObjectName(QLatin1String(aDialogName));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDirectory(s_GetMyDocumentsFolder());
    dialog.setNameFilter(aFilter);
    // The suffix is added when the typed name has none.
    dialog.setDefaultSuffix(aSuffix);
    dialog.selectFile(aFileName);
    s_PrepareFileDialog(dialog);
    // Cancelled, or accepted without a file: empty.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

// Each line with a line end, in UTF-8; a file that exists is replaced only
// once the new one is written whole.
void SaveLines(const QString& aPath, const QStringList& aLines) {
    QString text;
    for (const QString& line : aLines) {
        // The last line also ends with a line break.
        text += line + QLatin1Char('\n');
    }
    const QByteArray bytes = text.toUtf8();
    QSaveFile file(aPath);
    // A failed open, a short write or a failed commit shows one error; without a commit QSaveFile
    // leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        s_ShowError(s_LangText(294));
    }
}

} // namespace

void TfrmSpeedTest::btnSaveToFileClick() {
    const QString path = AskSaveFile(this, "SaveDialog", QStringLiteral("kavrin-speed-test.txt"),
                                     QStringLiteral("txt"), QStringLiteral("TXT (*.txt)"));
    if (!path.isEmpty()) {
        // fvReport is the text BuildReport last built and put into the memo.
        SaveLines(path, fvReport);
    }
}

void TfrmSpeedTest::btnSaveTraceClick() {
    const QString path = AskSaveFile(this, "SaveTraceDialog", QStringLiteral("kavrin-traceroute.csv"),
                                     QStringLiteral("csv"), QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) {
        return;
    }
    QStringList lines;
    // Every row and column is written, an empty cell as nothing, each cell followed by a comma, so
    // every line ends in a comma.
    for (int row = 0; row < grdTrace->rowCount(); ++row) {
        QString line;
        for (int column = 0; column < grdTrace->columnCount(); ++column) {
            const QTableWidgetItem* item = grdTrace->item(row, column);
            line += (item ? item->text() : QString()) + QLatin1Char(',');
        }
        lines.append(line);
    }
    SaveLines(path, lines);
}
