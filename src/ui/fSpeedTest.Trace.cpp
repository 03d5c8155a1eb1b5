// The trace page of the speed-test dialog: one route tracer per server in
// turn, its lines in the trace grid.

#include "fSpeedTest.h"

#include "uSettings.h"
#include "uTraceRoute.h"

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>

namespace {

constexpr int cMaxHops = 30;
constexpr int cIcmpTimeOutMs = 5000;

// The host of a web address; empty for anything else, which is not traced.
QString TracedHost(const QString& aAddress) {
    const QUrl url(aAddress);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return {};
    }
    return url.host();
}

// A tracer line in its parts: split at "=" and blanks, a double-quoted part
// kept whole (without its quotes), empty parts dropped.
QStringList TraceLineParts(const QString& aLine) {
    QStringList parts;
    QString part;
    bool quoted = false;
    for (const QChar c : aLine.trimmed()) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (!quoted && (c == QLatin1Char('=') || c.isSpace())) {
            if (!part.isEmpty()) {
                parts.append(part);
            }
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.isEmpty()) {
        parts.append(part);
    }
    return parts;
}

} // namespace

void TfrmSpeedTest::btnTraceClick() {
    if (TraceRunning()) {
        StopTrace();
        return;
    }
    fvTraceWantTerminate = false;
    SetTag(btnTrace, 1);
    btnTrace->setText(s_LangText(12));
    btnSaveTrace->setEnabled(false);
    UpdateStartButtons();
    grdTrace->clearContents();
    grdTrace->setRowCount(1);
    FNextTraceServer = 0;
    StartNextTrace();
}

void TfrmSpeedTest::StopTrace() {
    fvTraceWantTerminate = true;
    btnTrace->setEnabled(false);
    if (fvTrace) {
        lblTraceStatus->setText(s_LangText(367) + QStringLiteral("..."));
        lblTraceStatus->show();
        fvTrace->Terminate();
    }
}

// Starts the tracer of the next server with a host; ends the run after the last.
void TfrmSpeedTest::StartNextTrace() {
    while (!fvTraceWantTerminate && !FCloseResult && FNextTraceServer < fvServers.size()) {
        const QString host = TracedHost(fvServers[FNextTraceServer++]);
        if (host.isEmpty()) {
            continue;
        }
        auto* trace = new TTraceThread(true);
        trace->FDestAddress = host;
        trace->FMaxHops = cMaxHops;
        trace->FResolveHostName = true;
        trace->FIcmpTimeOut = cIcmpTimeOutMs;
        const QPointer<TfrmSpeedTest> form(this);
        trace->FLogCallBack = [form](const QString& aLine) {
            if (form) {
                form->TraceLog(aLine);
            }
        };
        trace->OnTerminate = [form](TThreadEx*) {
            if (form) {
                form->fvTraceThreadTerminated = true;
                form->fvTrace = nullptr;
                form->StartNextTrace();
            }
        };
        fvTrace = trace;
        fvTraceThreadTerminated = false;
        trace->Start();
        return;
    }
    TraceEnded();
}

void TfrmSpeedTest::TraceEnded() {
    const bool stopped = fvTraceWantTerminate || FCloseResult.has_value();
    SetTraceCell(AddTraceRow(), 4, s_LangText(stopped ? 368 : 364));
    lblTraceStatus->hide();
    lblTraceStatus->clear();
    SetTag(btnTrace, 0);
    btnTrace->setText(s_LangText(366));
    btnSaveTrace->setEnabled(true);
    UpdateStartButtons();
    CloseWhenIdle();
}

int TfrmSpeedTest::AddTraceRow() {
    grdTrace->setRowCount(grdTrace->rowCount() + 1);
    return grdTrace->rowCount() - 1;
}

void TfrmSpeedTest::SetTraceCell(int aRow, int aColumn, const QString& aText) {
    if (aRow >= 0 && aColumn >= 0 && aColumn < grdTrace->columnCount()) {
        grdTrace->setItem(aRow, aColumn, new QTableWidgetItem(aText));
        // A column grows to show a text whole rather than cut it.
        const int needed = static_cast<QAbstractItemView*>(grdTrace)->sizeHintForColumn(aColumn);
        if (needed > grdTrace->columnWidth(aColumn)) {
            grdTrace->setColumnWidth(aColumn, needed);
        }
    }
}

// One tracer line: a hop begins a row; the probes' times, the router's
// address and name fill its columns in the order they come.
void TfrmSpeedTest::TraceLog(const QString& aLine) {
    ++FTraceCallCount;
    const QStringList parts = TraceLineParts(aLine);
    if (parts.isEmpty()) {
        return;
    }
    const QString& kind = parts.constFirst();
    const QString value = parts.size() > 1 ? parts[1] : QString();
    const int last = grdTrace->rowCount() - 1;
    if (kind == QLatin1String("TTL")) {
        FTraceCallCount = 0;
        SetTraceCell(AddTraceRow(), 0, value);
    } else if (kind == QLatin1String("TRACING_ADR")) {
        const int row = grdTrace->rowCount() > 1 ? AddTraceRow() : last;
        SetTraceCell(row, 4, value);
        SetTraceCell(row, 5, parts.size() > 2 ? parts[2] : QString());
        AddTraceRow();
        FTraceCallCount = 0;
    } else if (kind == QLatin1String("TIME")) {
        QString time = value == QLatin1String("0") ? QStringLiteral("<1") : value;
        if (time != QLatin1String("*")) {
            time += QStringLiteral(" ms");
        }
        SetTraceCell(last, FTraceCallCount, time);
    } else if (kind == QLatin1String("HOSTIP") || kind == QLatin1String("HOSTNAME")) {
        SetTraceCell(last, FTraceCallCount, value);
    } else if (kind == QLatin1String("TIMEOUT")) {
        SetTraceCell(last, FTraceCallCount, s_LangText(365));
    } else if (kind == QLatin1String("DONE")) {
        AddTraceRow();
    } else if (kind == QLatin1String("ERR")) {
        const int row = AddTraceRow();
        SetTraceCell(row, 4, s_LangText(54));
        SetTraceCell(row, 5, value);
    }
    grdTrace->scrollToBottom();
}
