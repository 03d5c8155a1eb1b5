// The settings dialog's controls taken from the settings when it opens and
// given back on Save.  Numbers go back through the same range routines that
// hold "setup.ini" values when they are read.

#include "fSettings.h"

#include "uAccounts.h"
#include "uSettings.Folders.h"
#include "uSettings.Ranges.h"
#include "uSettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimeEdit>

namespace {

// The track's position when the stored buffer lies outside its range (KB).
constexpr int cDefaultTrackKB = 10240;

// An edit's whole number; aFallback for a text that is none.
int EditNumber(const QLineEdit* aEdit, int aFallback) {
    // Trims before parsing, so " 42 " gives 42. An empty text, "4x", or digits beyond the int
    // range fail to parse and give aFallback.
    bool ok = false;
    const int value = aEdit->text().trimmed().toInt(&ok);
    return ok ? value : aFallback;
}

} // namespace

// Looks for the byte count among the offered entries. When the count is missing, the first entry
// is shown and false is returned so the caller can replace the stored value. For example, 3000
// bytes is not offered: the index is -1, the box shows "1024", and the result is false.
bool TfrmSettings::SelectSocketBuffer(QComboBox* aBox, int aBytes) {
    const int index = ExactIndex(aBox, QString::number(aBytes));
    aBox->setCurrentIndex(std::max(index, 0));
    return index >= 0;
}

// Fills the save-folder box from the stored history and then puts the default folder on top. The
// default folder's text is shown in the edit even when the default is empty or not listed.
void TfrmSettings::LoadSaveDirs() {
    TFoldersManager* folders = GetSettings()->Folders();
    const QString defaultDir = folders->DefaultSaveDir();
    EditSaveDir->clear();
    try {
        for (const QString& folder : folders->SaveDirHistory()) {
            // Empty entries, folders that no longer exist, and repeats are dropped. A history of
            // [A, missing, A, B] lists A and B.
            if (!folder.isEmpty() && QFileInfo(folder).isDir() && ExactIndex(EditSaveDir, folder) < 0) {
                EditSaveDir->addItem(folder);
            }
        }
    } catch (...) {
        // A history that cannot be read is shown as far as it was read.
    }
    // The default is added only when it is not empty and not listed yet. ShowSaveDir then selects
    // it and updates the history actions.
    PutSaveDirFirst(defaultDir);
    ShowSaveDir(defaultDir);
}

// Runs in the constructor after p_SetStrings. The HTTP, visibility and conflict combos only get
// their items there, so a current index set earlier would find an empty box.
void TfrmSettings::p_LoadFromSettings() {
    TSettings* settings = GetSettings();
    cbHTTPimplementation->setCurrentIndex(static_cast<int>(settings->HTTPClientImplementation()));

    // Bytes are turned into KB by whole division. Any size whose KB lies outside the slider's
    // range puts the slider at 10240 KB instead.
    const qint64 bufferKB = settings->BufferSize() / 1024;
    TrackBuffer->setValue(bufferKB < TrackBuffer->minimum() || bufferKB > TrackBuffer->maximum()
                              ? cDefaultTrackKB
                              : static_cast<int>(bufferKB));
    // Called directly because setValue emits valueChanged only when the value changes. A stored
    // size equal to the slider's starting value would otherwise leave the MB label empty.
    TrackBufferChange();
    boxAutoBuffer->setChecked(settings->BufferAuto());
    // Set here as well as through the check's toggled signal, because toggled fires only when the
    // checked state actually changes.
    TrackBuffer->setEnabled(!settings->BufferAuto());
    // A stored count above the box's maximum shows as that maximum. The spin box itself holds
    // values below 1 at 1.
    SpinMDownloads->setValue(std::min(settings->MultiplyDownloads(), SpinMDownloads->maximum()));
    LoadSaveDirs();

    // Each check paired with the stored flag it shows. The same checks are written back one by one
    // in p_SaveToSettings.
    const std::pair<QCheckBox*, bool> checks[]{
        {CheckConfirmEnd, settings->ConfirmEnd()},
        {CheckConfirmFileRemove, settings->ConfirmFileRemove()},
        {CheckOneInstance, settings->OnlyOneInstance()},
        {CheckButtonCaptions, settings->ShowButtonCaptions()},
        {CheckUpdate, settings->AutoCheckUpdate()},
        {CheckExpertTerminal, settings->ExpertTerminal()},
        {checkShowGrids, settings->ShowGridInLists()},
        {checkShowAlerts, settings->ShowAlerts()},
        {CheckHideFromTaskbar, settings->HideAppFromTaskbar()},
        {cbLog, settings->LogTransferErrors()},
        {CheckRemoveFinishedDownloads, settings->RemoveFinishedDownloads()},
        {CheckRemoveFinishedUploads, settings->RemoveFinishedUploads()},
        {CheckRARDeleteFiles, settings->RARDelTempDir()},
        {CheckRARIMGPreview, settings->RARShowImgPrev()},
    };
    for (const auto& [box, value] : checks) {
        box->setChecked(value);
    }
    // The spin boxes clamp to the ranges set in their page builders. A stored 80 segment attempts
    // would show as 50.
    SpinAttemptsMax->setValue(settings->SegmentAttempts());
    seUploadAttempts->setValue(settings->UploadAttempts());
    // Time-outs are shown as plain digits. The edits' validators allow only digits, and EditNumber
    // parses them back on save.
    Edit_downHTTP_Timeout->setText(QString::number(settings->downHTTP_Timeout()));
    Edit_upHTTP_Timeout->setText(QString::number(settings->upHTTP_Timeout()));
    // The stored enum value is used directly as the index into the three visibility texts, so the
    // enum's order must match the order of those texts.
    cmbFileAccessibility->setCurrentIndex(static_cast<int>(settings->UploadDefaultVisibility()));
    // Finds the item whose data holds the stored value, which p_SetStrings attached from
    // cConflictChoices. A stored 4 selects the second item. A value not offered gives -1 and shows
    // the first item.
    cmbDownloadConflictAction->setCurrentIndex(
        std::max(0, cmbDownloadConflictAction->findData(settings->DownloadConflictAction())));
    const TProxy proxy = settings->PROXY();
    EditProxyServer->setText(proxy.Server);
    // A port of 0 is shown as "0", not as an empty edit.
    EditProxyPort->setText(QString::number(proxy.Port));
    EditProxyUsername->setText(proxy.Username);
    EditProxyPassword->setText(proxy.Password);

    // A stored size that is not offered is replaced at once, also when the
    // dialog is then cancelled.
    if (!SelectSocketBuffer(ComboDownBuffer, settings->downHTTPBuffer())) {
        settings->SetdownHTTPBuffer(SettingsRange::cMinSocketBuffer);
    }
    if (!SelectSocketBuffer(ComboUpBuffer, settings->upHTTPBuffer())) {
        settings->SetupHTTPBuffer(SettingsRange::cMinSocketBuffer);
    }

    // The retry limit goes into a box ranging from 1 to 300, so a stored 0 shows as 1.
    const TDownErrorRecovery recovery = settings->DownErrorRecovery();
    cbDownErrRcActive->setChecked(recovery.Active);
    SpinDownErrRcLimit->setValue(recovery.RetryTimeLimit);
    const TDownTimedQueue timedQueue = settings->DownTimedQueue();
    chkDownTimedQueue->setChecked(timedQueue.Active);
    // An invalid stored time shows as 00:00. Saving then writes 00:00 back.
    edtDownTimedQueueTimeToRun->setTime(timedQueue.TimeToRun.isValid() ? timedQueue.TimeToRun : QTime(0, 0));
    const TDownloadAutoSettings* automatic = settings->DownloadAutoSettings();
    // Seconds are shown as whole minutes, so 90 seconds shows as 1. On save the minutes are
    // multiplied back by 60, so 90 becomes 60.
    daSpinRefreshInterval->setValue(automatic->RefreshInterval() / 60);

    const TServerFileContentFilters filters = automatic->DownloadFilters();
    // The scf_null bit means no filtering. With that bit set, the group switch and every item are
    // shown unchecked whatever other bits are stored.
    const bool unrestricted = filters & ContentFilterBit(TServerFileContentFilter::scf_null);
    chkUseDaGrpFilter->setChecked(!unrestricted);
    for (QCheckBox* item : daFilterItems) {
        const auto filter = static_cast<TServerFileContentFilter>(item->property("filter").toInt());
        // Each item reads its own content filter number, one of 1 to 5, from its "filter" property
        // and is checked when that bit is set.
        item->setChecked(!unrestricted && (filters & ContentFilterBit(filter)));
    }

    // Must run while the account box is still empty on first load. The empty box is what makes
    // p_FillDownloadAutoAccounts take the stored account rather than the current choice.
    p_FillDownloadAutoAccounts();
    const TUploadBatchSettings batch = settings->UpBatchSettings();
    // The mode's enum value is used as the button id: 0 is simple and 1 is multi-file, as
    // registered in BuildUploadsPage.
    rgUploadBatchModeItems->button(static_cast<int>(batch.UploadBatchMode))->setChecked(true);
    chkUploadBatchAutoCommit->setChecked(batch.AutoCommit);
    // Brings the auto-commit check's enabled state in line with the mode just loaded. In simple
    // mode it is also forced checked.
    rgUploadBatchModeClick();
}

// Called on load and again whenever the accounts change while the dialog is open. On the first
// fill the box is empty, so the stored account is wanted. On later fills the user's current choice
// is kept.
void TfrmSettings::p_FillDownloadAutoAccounts() {
    const TDownloadAutoSettings* automatic = GetSettings()->DownloadAutoSettings();
    const QString wanted =
        daCmbUsers->count() == 0 ? automatic->DownloadAccount() : daCmbUsers->currentText();
    TStringList users;
    GetAccounts()->p_FillListOfUsers(users, true);
    {
        // Change signals are muted while the box is emptied and refilled, so daCmbUsersChange does
        // not run for each intermediate state. The folder chooser gets its account explicitly
        // below.
        const QSignalBlocker quiet(daCmbUsers);
        daCmbUsers->clear();
        for (int i = 0; i < users.Count(); ++i) {
            daCmbUsers->addItem(users.Strings(i));
        }
    }
    // The account box, the "move" choice and the enable check make sense only when there is at
    // least one account.
    const bool any = daCmbUsers->count() > 0;
    for (QWidget* control : {static_cast<QWidget*>(daCmbUsers), static_cast<QWidget*>(daRbWhenFinished3),
                             static_cast<QWidget*>(daChkEnableDownloadAuto)}) {
        control->setEnabled(any);
    }
    // With no accounts, the chooser loses its account, "do nothing" is chosen, and both
    // automatic-download checks are cleared. Save writes these values back.
    if (!any) {
        daFrameSelFolder->SetAccount(QString());
        daRbWhenFinished1->setChecked(true);
        daChkEnableDownloadAuto->setChecked(false);
        daChkScheduleToQueue->setChecked(false);
        return;
    }
    // Needs an exact, case-sensitive match. An empty wanted name, or one no longer among the
    // accounts, selects the first account.
    const int index = wanted.isEmpty() ? -1 : ExactIndex(daCmbUsers, wanted);
    daCmbUsers->setCurrentIndex(std::max(index, 0));
    // Passed on directly: filling the box already left it at index 0 while signals were muted, so
    // selecting index 0 again emits no change.
    daFrameSelFolder->SetAccount(daCmbUsers->currentText());
    // The stored folder is shown again on every refill, not only on the first one.
    daFrameSelFolder->SetFolderPath(automatic->DownloadFinishedDestFolder());
    switch (automatic->DownloadFinishedAction()) {
    case tWhenDownloadAutoFinishedAction::dafaNone:
        daRbWhenFinished1->setChecked(true);
        break;
    case tWhenDownloadAutoFinishedAction::dafaDelete:
        daRbWhenFinished2->setChecked(true);
        break;
    case tWhenDownloadAutoFinishedAction::dafaMove:
        daRbWhenFinished3->setChecked(true);
        break;
    }
    daChkEnableDownloadAuto->setChecked(automatic->DownloadEnabled());
    daChkScheduleToQueue->setChecked(automatic->ScheduleToQueue());
}

// Called only from done with Accepted. Every range routine runs here, so out-of-range control
// values are held to the stored ranges.
void TfrmSettings::p_SaveToSettings() {
    TSettings* settings = GetSettings();
    // A box with no selection (-1) counts as the first implementation.
    settings->SetHTTPClientImplementation(
        static_cast<tHTTPClientImplementation>(std::max(0, cbHTTPimplementation->currentIndex())));
    // The default is the edit's text, which may not be in the list. The history is every listed
    // entry in its shown order, the top one first.
    settings->Folders()->SetDefaultSaveDir(EditSaveDir->currentText());
    QStringList history;
    for (int i = 0; i < EditSaveDir->count(); ++i) {
        history << EditSaveDir->itemText(i);
    }
    settings->Folders()->SetSaveDirHistory(history);
    // The KB value is widened before multiplying by 1024 so the byte count cannot overflow an int.
    // For example, 10240 KB becomes 10485760 bytes.
    settings->SetBufferSize(SettingsRange::BufferSize(static_cast<qint64>(TrackBuffer->value()) * 1024));
    settings->SetBufferAuto(boxAutoBuffer->isChecked());
    settings->SetSegmentAttempts(SettingsRange::AtLeastOne(SpinAttemptsMax->value()));
    settings->SetRARDelTempDir(CheckRARDeleteFiles->isChecked());
    settings->SetRARShowImgPrev(CheckRARIMGPreview->isChecked());
    settings->SetRemoveFinishedDownloads(CheckRemoveFinishedDownloads->isChecked());
    settings->SetRemoveFinishedUploads(CheckRemoveFinishedUploads->isChecked());
    settings->SetConfirmEnd(CheckConfirmEnd->isChecked());
    settings->SetConfirmFileRemove(CheckConfirmFileRemove->isChecked());
    settings->SetOnlyOneInstance(CheckOneInstance->isChecked());
    settings->SetHideAppFromTaskbar(CheckHideFromTaskbar->isChecked());
    settings->SetShowButtonCaptions(CheckButtonCaptions->isChecked());
    settings->SetAutoCheckUpdate(CheckUpdate->isChecked());
    settings->SetShowGridInLists(checkShowGrids->isChecked());
    settings->SetShowAlerts(checkShowAlerts->isChecked());
    settings->SetLogTransferErrors(cbLog->isChecked());
    settings->SetExpertTerminal(CheckExpertTerminal->isChecked());
    settings->SetMultiplyDownloads(SettingsRange::DownloadParts(SpinMDownloads->value()));
    settings->SetUploadAttempts(SettingsRange::AtLeastOne(seUploadAttempts->value()));
    settings->SetUploadDefaultVisibility(
        static_cast<VirtualItemVisibilityEnum>(std::max(0, cmbFileAccessibility->currentIndex())));
    // The combo always holds the values from cConflictChoices as item data, so the chosen item's
    // data is the stored value.
    settings->SetDownloadConflictAction(cmbDownloadConflictAction->currentData().toInt());

    // An empty time-out counts as 0 and is then held to the least one.
    settings->SetdownHTTP_Timeout(SettingsRange::HTTPTimeout(EditNumber(Edit_downHTTP_Timeout, 0)));
    // An empty combo text would parse to 0 here, which SocketBuffer then holds to its range.
    settings->SetupHTTP_Timeout(SettingsRange::HTTPTimeout(EditNumber(Edit_upHTTP_Timeout, 0)));
    settings->SetdownHTTPBuffer(SettingsRange::SocketBuffer(ComboDownBuffer->currentText().toInt()));
    settings->SetupHTTPBuffer(SettingsRange::SocketBuffer(ComboUpBuffer->currentText().toInt()));

    // A port that does not parse is stored as 0. The server, user name and password lose their
    // surrounding spaces.
    TProxy proxy;
    proxy.Port = EditNumber(EditProxyPort, 0);
    proxy.Server = EditProxyServer->text().trimmed();
    proxy.Username = EditProxyUsername->text().trimmed();
    proxy.Password = EditProxyPassword->text().trimmed();
    settings->SetPROXY(proxy);

    TDownErrorRecovery recovery;
    recovery.Active = cbDownErrRcActive->isChecked();
    // A retry limit of 0 is stored as 1.
    recovery.RetryTimeLimit = SettingsRange::AtLeastOne(SpinDownErrRcLimit->value());
    settings->SetDownErrorRecovery(recovery);
    TDownTimedQueue timedQueue;
    timedQueue.Active = chkDownTimedQueue->isChecked();
    timedQueue.TimeToRun = edtDownTimedQueueTimeToRun->time();
    settings->SetDownTimedQueue(timedQueue);

    TDownloadAutoSettings* automatic = settings->DownloadAutoSettings();
    // Minutes back to seconds; the range routine then holds the result to the allowed span.
    automatic->SetRefreshInterval(SettingsRange::RefreshInterval(daSpinRefreshInterval->value() * 60));
    // With the group switch off, only the scf_null bit is stored, meaning no filtering. With the
    // switch on, the bits start empty: checking items 2 and 5 stores just their two bits, and
    // checking none stores 0.
    TServerFileContentFilters filters = ContentFilterBit(TServerFileContentFilter::scf_null);
    if (chkUseDaGrpFilter->isChecked()) {
        filters = 0;
        for (const QCheckBox* item : daFilterItems) {
            if (item->isChecked()) {
                filters |=
                    ContentFilterBit(static_cast<TServerFileContentFilter>(item->property("filter").toInt()));
            }
        }
    }
    automatic->SetDownloadFilters(filters);
    // With no accounts the box has no current item, and an empty name is stored.
    automatic->SetDownloadAccount(daCmbUsers->currentIndex() >= 0 ? daCmbUsers->currentText() : QString());
    automatic->SetDownloadFinishedDestFolder(daFrameSelFolder->FolderPath());
    // The move choice is tested before delete. With neither chosen, "do nothing" is stored.
    automatic->SetDownloadFinishedAction(
        daRbWhenFinished3->isChecked()   ? tWhenDownloadAutoFinishedAction::dafaMove
        : daRbWhenFinished2->isChecked() ? tWhenDownloadAutoFinishedAction::dafaDelete
                                         : tWhenDownloadAutoFinishedAction::dafaNone);
    automatic->SetDownloadEnabled(daChkEnableDownloadAuto->isChecked());
    automatic->SetScheduleToQueue(daChkScheduleToQueue->isChecked());

    TUploadBatchSettings batch;
    // Only button id 1 means multi-file. A group with no checked button (-1) counts as simple.
    batch.UploadBatchMode = rgUploadBatchModeItems->checkedId() == 1 ? TUploadBatchModeEnum::ubmMultifileBatch
                                                                     : TUploadBatchModeEnum::ubmSimple;
    // Simple mode always stores auto-commit as on, the same rule rgUploadBatchModeClick shows in
    // the check.
    batch.AutoCommit =
        chkUploadBatchAutoCommit->isChecked() || batch.UploadBatchMode == TUploadBatchModeEnum::ubmSimple;
    settings->SetUpBatchSettings(batch);
}
