#pragma once

#include "UploadPageTestSupport.h"
#include "UploadRunTestSupport.h"
#include "uListViewHelper.h"
#include "uUpload.Thread.h"

#include <QTabWidget>

#include <memory>

// Helpers of the tests that drive the upload page's uploads and batches over
// the emulated service.

// A click on a row of a list view, in its second column.
inline void ClickListRow(TAdvListView* aView, int aViewRow, Qt::KeyboardModifiers aModifiers = {},
                         Qt::MouseButton aButton = Qt::LeftButton) {
    const QRect rect = aView->visualRect(aView->model()->index(aViewRow, 1));
    QTest::mouseClick(aView->viewport(), aButton, aModifiers, rect.center() + QPoint(0, rect.height() / 4));
}

// An upload of alice's as the add-upload dialog lists it.
inline TUploadPtr
AddPageUpload(const QString& aPath, const QString& aFolder = QString(),
              VirtualItemVisibilityEnum aVisibility = VirtualItemVisibilityEnum::vispublic) {
    auto upload = std::make_shared<TUploadClass>();
    TUploadOptionsRecord options = upload->upOptions();
    options.uoptTargetAccount = QStringLiteral("alice");
    options.uoptTargetFolder = aFolder;
    options.SetPrivacy(aVisibility);
    upload->SetUpOptions(options);
    upload->upFileInfo.ufiFilePath.Set(aPath);
    upload->upFileInfo.UpdateFileSize();
    TuUploadViews::UPW_AddItemToUploadView(upload);
    TuUploadViews::UPW_UpdateListGroups();
    return upload;
}

// Before each test: no uploads, batches or groups, and the multi-file mode
// without autocommit, so that batches wait for the user's commit.  False
// when a run or a commit of the test before did not end.
[[nodiscard]] inline bool ClearUploadsForBatchMode() {
    if (!ClearUploadLists()) {
        return false;
    }
    GetUploadGroupList().clear();
    TuUploadViews::Model()->Clear();
    TuUploadViews::BatchModel()->Clear();
    ResetUploadSettings(TUploadBatchModeEnum::ubmMultifileBatch);
    TUploadBatchSettings batches = GetSettings()->UpBatchSettings();
    batches.AutoCommit = false;
    GetSettings()->SetUpBatchSettings(batches);
    return true;
}

// After each test: the page gone, every run and commit ended, the engine's
// calls as at the start.
[[nodiscard]] inline bool EndUploadPage(std::unique_ptr<QTabWidget>& aTabs) {
    aTabs.reset();
    const bool ended = ClearUploadLists();
    UploadHooks() = TUploadHooks();
    InstallUploadThreadHooks();
    return ended;
}
