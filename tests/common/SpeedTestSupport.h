#pragma once

// The speed-test dialog's tests: the emulator's server list, the dialog
// shown and activated, and its grids as text (header only: only the ui tests
// link Qt Widgets).

#include "Emulator.h"
#include "HttpTestSupport.h"
#include "WidgetTestSupport.h"
#include "fSpeedTest.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <memory>

// The emulator's speed-test list; "{base}" stands for its address.
inline void SetSpeedTestServers(TEmulator& aEmulator, const QStringList& aServers) {
    QJsonArray list;
    for (const QString& server : aServers) {
        list.append(QString(server).replace(QStringLiteral("{base}"), aEmulator.BaseUrl()));
    }
    aEmulator.Control("PUT", QStringLiteral("apis/speedtest"), QJsonObject{{"speed_test_servers", list}});
}

// The dialog shown and activated, once its server list has come; null when
// it has not.
inline TfrmSpeedTest* OpenSpeedTest(std::unique_ptr<TfrmSpeedTest>& aForm) {
    aForm = std::make_unique<TfrmSpeedTest>();
    aForm->show();
    aForm->activateWindow();
    if (!QTest::qWaitForWindowActive(aForm.get()) ||
        !QTest::qWaitFor([&aForm] { return aForm->btnSS->isEnabled(); }, 30000)) {
        return nullptr;
    }
    return aForm.get();
}

inline QString GridCell(const QTableWidget* aGrid, int aRow, int aColumn) {
    const QTableWidgetItem* item = aGrid->item(aRow, aColumn);
    return item ? item->text() : QString();
}

// The grid's rows, cells joined by "|".
inline QStringList GridRows(const QTableWidget* aGrid) {
    QStringList rows;
    for (int row = 0; row < aGrid->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < aGrid->columnCount(); ++column) {
            cells.append(GridCell(aGrid, row, column));
        }
        rows.append(cells.join(QLatin1Char('|')));
    }
    return rows;
}

// The cells and header captions from aFirstColumn on whose text does not fit
// their column (Qt would cut them to "..."), and columns out of sight.
inline QStringList CutCells(const QTableWidget* aGrid, int aFirstColumn = 0) {
    QStringList cut;
    const QFontMetrics metrics(aGrid->font());
    const auto fits = [&](const QString& aText, int aColumn) {
        return metrics.horizontalAdvance(aText) + 6 <= aGrid->columnWidth(aColumn);
    };
    for (int column = aFirstColumn; column < aGrid->columnCount(); ++column) {
        const QTableWidgetItem* caption = aGrid->horizontalHeaderItem(column);
        if (caption && aGrid->horizontalHeader()->isVisible() && !fits(caption->text(), column)) {
            cut.append(QStringLiteral("header: ") + caption->text());
        }
        for (int row = 0; row < aGrid->rowCount(); ++row) {
            if (!fits(GridCell(aGrid, row, column), column)) {
                cut.append(GridCell(aGrid, row, column));
            }
        }
    }
    if (aGrid->horizontalHeader()->length() > aGrid->viewport()->width() &&
        aGrid->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
        cut.append(QStringLiteral("columns beyond the grid"));
    }
    return cut;
}

// A click on an enabled button or radio button.
inline void ClickEnabled(QAbstractButton* aButton) {
    QVERIFY(aButton->isEnabled());
    QTest::mouseClick(aButton, Qt::LeftButton, {}, QPoint(8, aButton->height() / 2));
}

// The emulator of a test program, the program home of each test and its
// dialog; no worker outlives a test.
class TSpeedTestCase : public QObject {
protected:
    void StartEmulator() {
        FEmulator = std::make_unique<TEmulator>();
        UseEmulator(*FEmulator);
    }
    void BeginTest() {
        FProgram = std::make_unique<TProgramWithTexts>();
        FEmulator->Control("POST", QStringLiteral("reset"));
    }
    void EndTest() {
        FForm.reset();
        QTRY_COMPARE_WITH_TIMEOUT(TWorkerRegistry::LiveCount(), 0, 30000);
        FProgram.reset();
    }
    TfrmSpeedTest* OpenForm() {
        // The window is opened from the main window, which has measured the
        // service's clock by then: signed requests wait for that measure.
        GetSettings()->RunUpdateApiTimeDiff();
        return OpenSpeedTest(FForm);
    }

    std::unique_ptr<TEmulator> FEmulator;
    std::unique_ptr<TProgramWithTexts> FProgram;
    std::unique_ptr<TfrmSpeedTest> FForm;
};
