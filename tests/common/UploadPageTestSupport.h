#pragma once

#include "fUploadList.h"
#include "uSettings.h"
#include "uUpload.Hooks.h"
#include "uUpload.Views.h"

#include <QApplication>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

// The upload page as the main window makes it: the frame on a page of its
// own (the next tab of aTabs), the batch settings applied, and the engine
// told which batches the user selected there.
inline TUpListViewFrame* AddUploadPage(QTabWidget& aTabs) {
    auto* page = new QWidget;
    page->setLayout(new QVBoxLayout);
    aTabs.addTab(page, QStringLiteral("uploads"));
    TUpListViewFrame* frame = TUpListViewFrame::QDVCreateFrame(nullptr, page);
    frame->p_ShowFrame();
    frame->p_ApplyBatchSettings(GetSettings()->UpBatchSettings());
    UploadHooks().BatchSelected = [frame](const TUploadBatchPtr& batch) {
        return frame->SelectedBatchRows().contains(TuUploadViews::BatchModel()->RowOf(batch.get()));
    };
    return frame;
}

// Shows a window of that size as the active one; false when it never
// became active.
inline bool ShowActive(QWidget& aWindow, const QSize& aSize) {
    aWindow.resize(aSize);
    aWindow.show();
    QApplication::setActiveWindow(&aWindow);
    return QTest::qWaitForWindowActive(&aWindow);
}
