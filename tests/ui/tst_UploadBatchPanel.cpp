// The batch panel of the upload page in the multi-file mode, in the main
// window at the sizes users have it, in English and Czech: its commands
// stand whole above the batch list, each status a batch can show reads
// whole in its column beside the batch's label, and the counters under
// each batch are drawn in the view's own small size within their line.
#include "CutTestSupport.h"
#include "UploadRunTestSupport.h"
#include "WidgetTestSupport.h"
#include "fMain.h"
#include "fUploadList.h"
#include "uCommandLine.h"
#include "uListViewHelper.h"
#include "uThreadEx.h"
#include "uUpload.Batch.h"
#include "uUpload.Views.h"

#include <QHeaderView>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

class TestUploadBatchPanel : public QObject {
    Q_OBJECT

    std::unique_ptr<TProgramWithTexts> FProgram;
    std::unique_ptr<TMainForm> FForm;

    // The main window of that size on the upload page, chosen as the user
    // does: a click on its tab.
    TUpListViewFrame* OpenUploadPage(const QSize& aSize) {
        FForm = std::make_unique<TMainForm>();
        FForm->resize(aSize);
        FForm->show();
        if (!QTest::qWaitForWindowExposed(FForm.get())) {
            return nullptr;
        }
        QTabBar* tabs = FForm->MainPageControl->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(TMainForm::pgUpload).center());
        if (FForm->MainPageControl->currentIndex() != TMainForm::pgUpload) {
            return nullptr;
        }
        return FForm->MainPageControl->currentWidget()->findChild<TUpListViewFrame*>();
    }
    // Batches of alice's in each state the service's answers bring them to.
    static void AddBatches() {
        TUploadOptionsRecord options;
        options.uoptTargetAccount = QStringLiteral("alice");
        options.uoptTargetFolder = QStringLiteral("/Photos");
        for (const TUploadBatchStatus status :
             {TUploadBatchStatus::bsCommitting, TUploadBatchStatus::bsCommitError,
              TUploadBatchStatus::bsCommitReady, TUploadBatchStatus::bsInUse, TUploadBatchStatus::bsNew,
              TUploadBatchStatus::bsCommited}) {
            const TUploadBatchPtr batch = T2018UploadBatch::CreateFromOptions(options);
            batch->SetBatchStatus(status);
            TuUploadViews::UPW_AddItemToBatchView(batch);
        }
    }
    static QString Describe(const QRect& aRect) {
        QString text;
        QDebug(&text).nospace() << aRect;
        return text;
    }
    // A widget's place in its window.
    static QRect InWindow(const QWidget* aWidget) {
        return {aWidget->mapTo(aWidget->window(), QPoint(0, 0)), aWidget->size()};
    }
    // The rows of a band of the view's rows drawn in something other than
    // the band's background: the top and bottom of its ink, {-1, -1} for none.
    static std::pair<int, int> InkRows(const QImage& aImage, const QRect& aBand) {
        const QColor background = aImage.pixelColor(aBand.right(), aBand.top());
        int top = -1;
        int bottom = -1;
        for (int y = aBand.top(); y <= aBand.bottom(); ++y) {
            for (int x = aBand.left(); x <= aBand.right(); ++x) {
                const QColor pixel = aImage.pixelColor(x, y);
                const int distance = std::max({std::abs(pixel.red() - background.red()),
                                               std::abs(pixel.green() - background.green()),
                                               std::abs(pixel.blue() - background.blue())});
                if (distance > 96) {
                    top = top < 0 ? y : top;
                    bottom = y;
                    break;
                }
            }
        }
        return {top, bottom};
    }

private slots:
    void init() {
        FProgram = std::make_unique<TProgramWithTexts>();
        CommandLine::SetArguments({QStringLiteral("kavrin-file-manager")});
        GetSettings()->SetAutoCheckUpdate(false);
        GetSettings()->SetRunCounter(5);
        ResetUploadSettings(TUploadBatchModeEnum::ubmMultifileBatch);
    }
    void cleanup() {
        FForm.reset();
        TWorkerRegistry::StopAndJoinAll();
        GetUploadBatchList().clear();
        TuUploadViews::BatchModel()->Clear();
        TuUploadViews::Model()->Clear();
        FProgram.reset();
    }

    void batchPanelWhole_data() { AddScreenRows(); }
    void batchPanelWhole() {
        QFETCH(QString, language);
        QFETCH(QSize, window);
        FProgram->UseLanguage(language);
        TUpListViewFrame* frame = OpenUploadPage(window);
        QVERIFY(frame);
        QTRY_VERIFY(frame->PanelBatchLvParent->isVisible());
        AddBatches();
        TAdvListView* batches = frame->UP_BatchListView;
        QTRY_COMPARE(batches->RowCount(), 6);
        SettleEvents();

        // The commands stand whole above the list's header.
        const QRect header = InWindow(batches->header());
        for (QToolButton* button :
             {frame->btnCommitSelected, frame->btnStopSelected, frame->btnDeleteSelected}) {
            const QRect place = InWindow(button);
            QVERIFY2(!place.intersects(header),
                     qPrintable(QStringLiteral("\"%1\" at %2 under the header at %3")
                                    .arg(button->text(), Describe(place), Describe(header))));
            QVERIFY2(
                InWindow(frame->BatchesPanelTop).contains(place) &&
                    button->height() >= button->sizeHint().height(),
                qPrintable(QStringLiteral("\"%1\" squeezed to %2").arg(button->text(), Describe(place))));
        }
        // A batch at least below them; the panel whole, only at the
        // largest scale scrolled to reach the list.
        QVERIFY2(batches->viewport()->height() >= batches->ItemHeight() + batches->BandBelow(),
                 qPrintable(QStringLiteral("%1 pixels for the batches").arg(batches->viewport()->height())));
        const bool scaled = QByteArray(QTest::currentDataTag()).contains("scale");
        QCOMPARE(frame->BatchPanelScroll->verticalScrollBar()->isVisible(), scaled);

        // Every status a batch can show reads whole in its column.
        const int margin = 2 * 3;
        const int column = batches->columnWidth(TUploadBatchListModel::colStatus);
        for (const QString& label : T2018UploadBatch::StatusLabels()) {
            const int needs = TextWidth(label, ReadCellText(label), batches->font()) + margin;
            QVERIFY2(needs <= column, qPrintable(QStringLiteral("\"%1\" needs %2 of %3")
                                                     .arg(ReadCellText(label).trimmed())
                                                     .arg(needs)
                                                     .arg(column)));
        }

        // Beside it each batch's label reads whole (its group's number last).
        const TCellFont cellFont = TransferCellFont(batches, TListKind::lkBatch);
        for (int row = 0; row < batches->RowCount(); ++row) {
            const QModelIndex label = batches->model()->index(row, TUploadBatchListModel::colLabel);
            const QString text = label.data().toString();
            const int needs = TextWidth(text, ReadCellText(text), cellFont(label)) + margin;
            QVERIFY2(needs <= batches->columnWidth(TUploadBatchListModel::colLabel),
                     qPrintable(QStringLiteral("\"%1\" needs %2 of %3")
                                    .arg(ReadCellText(text).trimmed())
                                    .arg(needs)
                                    .arg(batches->columnWidth(TUploadBatchListModel::colLabel))));
        }

        // The counters under the first batch: no taller than a line of the
        // view's font, and within their line.
        const QImage drawn = batches->viewport()->grab().toImage();
        const QRect row = batches->visualRect(batches->model()->index(0, 0));
        const QRect band(0, row.bottom() + 1 - batches->BandBelow(), batches->viewport()->width(),
                         batches->BandBelow());
        const auto [top, bottom] = InkRows(drawn, band);
        QVERIFY2(top > band.top() && bottom >= top && bottom < band.bottom(),
                 qPrintable(QStringLiteral("ink %1..%2 in the line %3..%4")
                                .arg(top)
                                .arg(bottom)
                                .arg(band.top())
                                .arg(band.bottom())));
        const int line = QFontMetrics(batches->font()).height();
        QVERIFY2(bottom - top + 1 <= line,
                 qPrintable(QStringLiteral("%1 pixels high, a line %2").arg(bottom - top + 1).arg(line)));
    }
};

QTEST_MAIN(TestUploadBatchPanel)
#include "tst_UploadBatchPanel.moc"
