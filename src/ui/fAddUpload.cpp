/*
 * Collects local files, picked one by one or from a folder, and checks each against the upload
 * path rule and the size limit. The user then picks the account, server folder, visibility and
 * adult flag, and confirms to create the uploads. Picked paths pass into fvTmpFiles, then into
 * FilesList. Each item there carries an entry string: a one-character mark, accepted or too large,
 * followed by the path. On OK, done checks for files and an account, and p_CreateUploads turns
 * each accepted entry into a new upload in the upload view. showEvent runs the first-show setup
 * once, and the window size is kept in the setup settings file.
 */
#include "fAddUpload.h"

#include "fSelectAccountAndFolder.h"
#include "frSelServerFolder.h"
#include "uAccounts.h"
#include "uIniFile.h"
#include "uSettings.h"
#include "uShared.DialogParts.h"
#include "uShared.FileDialog.h"
#include "uShared.Forms.h"
#include "uShared.Messages.h"
#include "uShared.System.h"
#include "uUpload.Batch.h"
#include "uUpload.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Section of the setup settings file for this dialog's width and height.
const QString cLayoutSection = QStringLiteral("frmaddupload2");
// Used only when the settings file holds no stored size.
constexpr int cDefaultWidth = 534;
constexpr int cDefaultHeight = 607;
// Item data role for the marked entry string; the item's display text stays the plain path.
constexpr int cEntryRole = Qt::UserRole + 1;

} // namespace

TfrmAddUpload::TfrmAddUpload(QWidget* parent) : TfrmQDVBase<QDialog>(parent) {
    setObjectName(QStringLiteral("frmAddUpload"));
    setModal(true);
    // Provisional size; Show's p_RestoreSize replaces it before the dialog appears.
    setMinimumSize(520, 420);
    resize(518, 568);

    labelCaption = new QLabel(this);
    labelCaption->setObjectName(QStringLiteral("labelCaption"));
    QFont heading = labelCaption->font();
    heading.setBold(true);
    // The caption is bold at 1.3 times the base point size.
    heading.setPointSizeF(heading.pointSizeF() * 1.3);
    labelCaption->setFont(heading);

    GroupAddFiles = new QGroupBox(this);
    GroupAddFiles->setObjectName(QStringLiteral("GroupAddFiles"));
    btnAddFiles = NewDialogButton(GroupAddFiles, "btnAddFiles", false);
    btnAddFolder = NewDialogButton(GroupAddFiles, "btnAddFolder", false);
    checkSubfolders = new QCheckBox(GroupAddFiles);
    checkSubfolders->setObjectName(QStringLiteral("checkSubfolders"));
    auto* addFiles = new QHBoxLayout(GroupAddFiles);
    addFiles->addWidget(btnAddFiles);
    addFiles->addWidget(btnAddFolder);
    addFiles->addWidget(checkSubfolders);
    addFiles->addStretch();

    GroupSelectAccount = new QGroupBox(this);
    GroupSelectAccount->setObjectName(QStringLiteral("GroupSelectAccount"));
    lbLogin = new QLabel(GroupSelectAccount);
    lbLogin->setObjectName(QStringLiteral("lbLogin"));
    cmbUsers = new QComboBox(GroupSelectAccount);
    cmbUsers->setObjectName(QStringLiteral("cmbUsers"));
    lbFolder = new QLabel(GroupSelectAccount);
    lbFolder->setObjectName(QStringLiteral("lbFolder"));
    frameSelFolder = new TSelectServerFolderFrame(GroupSelectAccount);
    lbVisibility = new QLabel(GroupSelectAccount);
    lbVisibility->setObjectName(QStringLiteral("lbVisibility"));
    cmbVisibility = new QComboBox(GroupSelectAccount);
    cmbVisibility->setObjectName(QStringLiteral("cmbVisibility"));
    cbAdultContent = new QCheckBox(GroupSelectAccount);
    cbAdultContent->setObjectName(QStringLiteral("cbAdultContent"));
    auto* target = new QGridLayout(GroupSelectAccount);
    target->addWidget(lbLogin, 0, 0);
    target->addWidget(cmbUsers, 0, 1);
    target->addWidget(lbFolder, 1, 0);
    target->addWidget(frameSelFolder, 1, 1);
    target->addWidget(lbVisibility, 2, 0);
    target->addWidget(cmbVisibility, 2, 1);
    target->addWidget(cbAdultContent, 3, 1);
    target->setColumnStretch(1, 1);

    lblMaxAllowedSize = new QLabel(this);
    lblMaxAllowedSize->setObjectName(QStringLiteral("lblMaxAllowedSize"));
    lblSize = new QLabel(this);
    lblSize->setObjectName(QStringLiteral("lblSize"));
    QFont bold = lblSize->font();
    bold.setBold(true);
    lblSize->setFont(bold);
    lblMB = new QLabel(this);
    lblMB->setObjectName(QStringLiteral("lblMB"));
    auto* sizeLimit = new QHBoxLayout;
    // Stretches on both sides centre the row "label, limit, MB" under the groups.
    sizeLimit->setSpacing(0);
    sizeLimit->addStretch();
    sizeLimit->addWidget(lblMaxAllowedSize);
    sizeLimit->addSpacing(10);
    sizeLimit->addWidget(lblSize);
    sizeLimit->addSpacing(3);
    sizeLimit->addWidget(lblMB);
    sizeLimit->addStretch();

    FilesList = new QListWidget(this);
    FilesList->setObjectName(QStringLiteral("FilesList"));
    FilesList->setUniformItemSizes(true);
    FilesList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ImgERR = new QLabel(this);
    ImgERR->setObjectName(QStringLiteral("ImgERR"));
    // The warning icon is hidden in showEvent and shown only once a too-large file is listed.
    ImgERR->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    lblLargeFile = new QLabel(this);
    lblLargeFile->setObjectName(QStringLiteral("lblLargeFile"));
    lblLargeFile->setWordWrap(true);
    auto* warning = new QHBoxLayout;
    warning->addWidget(ImgERR);
    warning->addWidget(lblLargeFile, 1);

    btnOk = NewDialogButton(this, "btnOk", true);
    btnCancel = NewDialogButton(this, "btnCancel", false);
    QHBoxLayout* buttons = NewCentredButtonRow(btnOk, btnCancel);

    auto* form = new QVBoxLayout(this);
    form->addWidget(labelCaption);
    form->addWidget(GroupAddFiles);
    form->addWidget(GroupSelectAccount);
    form->addLayout(sizeLimit);
    form->addWidget(FilesList, 1);
    form->addLayout(warning);
    form->addLayout(buttons);
    s_ScrollAllButLast(this);

    // Kept as a member so its directory carries over between picks; btnAddFilesClick moves it to
    // the last chosen folder.
    OpenDLG = new QFileDialog(this);
    OpenDLG->setObjectName(QStringLiteral("OpenDLG"));
    // ExistingFiles lets several existing files be chosen in one pick.
    OpenDLG->setFileMode(QFileDialog::ExistingFiles);
    s_PrepareFileDialog(*OpenDLG);

    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnAddFiles, &QPushButton::clicked, this, [this] { btnAddFilesClick(); });
    connect(btnAddFolder, &QPushButton::clicked, this, [this] { btnAddFolderClick(); });
    // showEvent blocks this signal while it refills the combo and then calls cmbUsersChange once
    // itself.
    connect(cmbUsers, &QComboBox::currentIndexChanged, this, [this] { cmbUsersChange(); });
}

// Size, layout and strings are set before exec; showEvent repeats the layout and strings on the
// first show.
void TfrmAddUpload::Show() {
    TfrmAddUpload dialog(s_DialogOwner());
    dialog.p_RestoreSize();
    dialog.p_LayoutControls();
    dialog.p_SetStrings();
    dialog.exec();
}

void TfrmAddUpload::p_SetStrings() {
    TfrmQDVBase<QDialog>::p_SetStrings();
    setWindowTitle(s_LangText(138));
    labelCaption->setText(s_LangText(65));
    btnAddFiles->setText(s_LangText(67));
    btnAddFolder->setText(s_LangText(221));
    checkSubfolders->setText(s_LangText(224));
    GroupAddFiles->setTitle(s_LangText(241));
    GroupSelectAccount->setTitle(s_LangText(QStringLiteral("502c")));
    lbLogin->setText(s_LangText(147));
    lbFolder->setText(s_LangText(507));
    lbVisibility->setText(s_LangText(468));
    cbAdultContent->setText(s_LangText(QStringLiteral("mprops09")));
    // The visibility choice survives re-translation: clear resets the index to -1, and std::max
    // turns a -1 from before any choice into 0.
    const int visibility = cmbVisibility->currentIndex();
    cmbVisibility->clear();
    // The combo index is cast straight to VirtualItemVisibilityEnum in showEvent and
    // p_CreateUploads, so the item order must follow the enum's values.
    cmbVisibility->addItems({s_LangText(QStringLiteral("mprops02")), s_LangText(QStringLiteral("mprops03")),
                             s_LangText(QStringLiteral("mprops04"))});
    cmbVisibility->setCurrentIndex(std::max(0, visibility));
    btnOk->setText(s_LangText(55));
    btnCancel->setText(s_LangText(148));
    lblMaxAllowedSize->setText(s_LangText(284));
    lblMB->setText(QStringLiteral("MB"));
    lblLargeFile->setText(s_LangText(68));
}

void TfrmAddUpload::p_RestoreSize() {
    TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, false);
    if (!ini) {
        return;
    }
    resize(ini->ReadInteger(cLayoutSection, QStringLiteral("width"), cDefaultWidth),
           ini->ReadInteger(cLayoutSection, QStringLiteral("height"), cDefaultHeight));
}

void TfrmAddUpload::p_SaveSize() {
    // Close runs inside the try, so a failure while writing the file out is caught too.
    try {
        TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, true);
        if (!ini) {
            return;
        }
        ini->WriteInteger(cLayoutSection, QStringLiteral("width"), width());
        ini->WriteInteger(cLayoutSection, QStringLiteral("height"), height());
        ini.Close();
    } catch (const std::exception&) {
        // The size is a convenience: a settings file that cannot be written
        // keeps the last one.
    }
}

void TfrmAddUpload::p_LayoutControls() {
    // The layouts centre the buttons and stretch the folder chooser.
    frameSelFolder->SetFramedLook(1);
    p_ShowSizeLimit();
}

void TfrmAddUpload::p_ShowSizeLimit() {
    // Shows the current limit from settings in MB; resizeEvent repeats this.
    lblSize->setText(QString::number(GetSettings()->UploadLimitMB()));
}

void TfrmAddUpload::showEvent(QShowEvent* event) {
    TfrmQDVBase<QDialog>::showEvent(event);
    // Once: a window shown again (restored) keeps what the user collected.
    if (FShown) {
        return;
    }
    FShown = true;
    p_LayoutControls();
    p_SetStrings();
    // The default visibility from settings is applied as a combo index.
    cmbVisibility->setCurrentIndex(static_cast<int>(GetSettings()->UploadDefaultVisibility()));
    FilesList->clear();
    ImgERR->hide();
    lblLargeFile->hide();
    // Decimal megabytes: a limit of 200 MB gives 200,000,000 bytes for the size test in
    // p_AddFilesToList.
    fvFileSizeLimit = GetSettings()->UploadLimitMB() * 1000000;
    p_ShowSizeLimit();
    {
        // The blocker keeps clear and the refill from firing cmbUsersChange for each step; the
        // single call after the block sets the folder frame once.
        const QSignalBlocker blocker(cmbUsers);
        cmbUsers->clear();
        FillAccountsWithPlaceholder(cmbUsers);
        // Picks the second entry when there are at least two, else the first.
        cmbUsers->setCurrentIndex(cmbUsers->count() >= 2 ? 1 : 0);
    }
    cmbUsersChange();
}

void TfrmAddUpload::resizeEvent(QResizeEvent* event) {
    TfrmQDVBase<QDialog>::resizeEvent(event);
    p_ShowSizeLimit();
}

void TfrmAddUpload::cmbUsersChange() {
    // The login comes from the item data, not its text; empty data gives the folder frame no
    // account.
    const QString login = cmbUsers->currentData().toString();
    frameSelFolder->SetUserparams(login.isEmpty() ? nullptr : GetAccounts()->p_GetUserParams(login, 0));
}

// Paths UP_AcceptUploadPath rejects are dropped silently; callers clear fvTmpFiles first.
void TfrmAddUpload::TakeTmpFiles(const QStringList& aPaths) {
    for (const QString& path : aPaths) {
        if (TuUpload::UP_AcceptUploadPath(path)) {
            fvTmpFiles.append(path);
        }
    }
}

void TfrmAddUpload::btnAddFilesClick() {
    // Only this pick's files go on to the list; FilesList keeps earlier additions, so picks add
    // up, and paths already listed are not checked for.
    fvTmpFiles.clear();
    // A dialog with no directory yet opens in the home folder.
    if (OpenDLG->directory().path().trimmed().isEmpty()) {
        OpenDLG->setDirectory(QDir::homePath());
    }
    if (OpenDLG->exec() != QDialog::Accepted) {
        return;
    }
    const QStringList chosen = OpenDLG->selectedFiles();
    if (chosen.isEmpty()) {
        return;
    }
    // The next pick opens in the folder of the first chosen file.
    OpenDLG->setDirectory(QFileInfo(chosen.first()).absolutePath());
    TakeTmpFiles(chosen);
    p_AddFilesToList();
}

void TfrmAddUpload::btnAddFolderClick() {
    fvTmpFiles.clear();
    QFileDialog picker(this, s_LangText(223));
    picker.setObjectName(QStringLiteral("FolderPicker"));
    picker.setFileMode(QFileDialog::Directory);
    picker.setOption(QFileDialog::ShowDirsOnly);
    s_PrepareFileDialog(picker);
    if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) {
        return;
    }
    fvTmpFiles = FolderFilesForUpload(picker.selectedFiles().first(), checkSubfolders->isChecked());
    if (!fvTmpFiles.isEmpty()) {
        p_AddFilesToList();
    }
}

QStringList TfrmAddUpload::FolderFilesForUpload(const QString& aFolder, bool aRecursive) {
    QStringList found;
    s_FindFiles(aFolder, QStringLiteral("*.*"), aRecursive, &found);
    // The trailing slash keeps a sibling such as "/data/abc2" from matching the folder
    // "/data/abc".
    const QString inside = QFileInfo(aFolder).canonicalFilePath() + QLatin1Char('/');
    QStringList files;
    for (const QString& path : found) {
        // A link may point anywhere: only what really lies in the folder goes.
        const QString target = QFileInfo(path).canonicalFilePath();
        // For example, with the folder /home/u/pics, a link inside it that resolves to /etc/x is
        // dropped; a path whose canonical form is empty, such as a broken link, is dropped too.
        if (target.isEmpty() || !target.startsWith(inside)) {
            continue;
        }
        // The found path, not its resolved target, is checked and listed.
        if (TuUpload::UP_AcceptUploadPath(path)) {
            files.append(path);
        }
    }
    return files;
}

void TfrmAddUpload::p_AddFilesToList() {
    const QIcon accepted = QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
    const QIcon rejected = QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
    for (const QString& path : fvTmpFiles) {
        // Strictly greater: a file exactly at the limit is accepted.
        const bool tooLarge = s_GetFileSize(path) > fvFileSizeLimit;
        if (tooLarge) {
            // Once shown, the warning stays visible even if the too-large items are the only
            // reason and later picks are fine.
            ImgERR->show();
            lblLargeFile->show();
        }
        auto* item = new QListWidgetItem(tooLarge ? rejected : accepted, path, FilesList);
        item->setData(cEntryRole, (tooLarge ? cMarkTooLarge : cMarkAccepted) + path);
    }
}

// Entries come back in list order, one per item.
QStringList TfrmAddUpload::Entries() const {
    QStringList entries;
    for (int i = 0; i < FilesList->count(); ++i) {
        entries.append(FilesList->item(i)->data(cEntryRole).toString());
    }
    return entries;
}

// The size is saved on every close attempt; a refused OK returns before the base done, so the
// dialog stays open.
void TfrmAddUpload::done(int r) {
    p_SaveSize();
    if (r == QDialog::Accepted) {
        if (FilesList->count() == 0) {
            s_ShowMessage(s_LangText(182));
            return;
        }
        // Only an empty combo fails here; an entry with empty data passes, and p_CreateUploads
        // then sets an empty target account.
        if (cmbUsers->currentIndex() < 0) {
            s_ShowMessage(s_LangText(181));
            return;
        }
        // Runs before the dialog closes, whatever number of uploads the view ends up taking.
        p_CreateUploads();
    }
    TfrmQDVBase<QDialog>::done(r);
}

void TfrmAddUpload::p_CreateUploads() {
    const QString login = cmbUsers->currentData().toString();
    const TUserParamsPtr account = login.isEmpty() ? nullptr : GetAccounts()->p_GetUserParams(login, 0);
    TUploadOptionsRecord options;
    options.uoptTargetAccount = account ? account->Username() : QString();
    options.uoptTargetFolder = frameSelFolder->CurrSelectedPath();
    if (account) {
        // The folder goes into the account's history even when no entry is accepted.
        account->AddFolderToHistory(options.uoptTargetFolder);
    }
    options.SetPrivacy(static_cast<VirtualItemVisibilityEnum>(std::max(0, cmbVisibility->currentIndex())));
    options.uoptPornByUploader = cbAdultContent->isChecked();
    int added = 0;
    for (const QString& entry : Entries()) {
        // Too-large entries stay listed but create no upload.
        if (entry.isEmpty() || entry.front() != cMarkAccepted) {
            continue;
        }
        // Each upload is a new object; all of them get the same options record.
        auto upload = std::make_shared<TUploadClass>();
        upload->fvStatus.store(TUploadStatus::usNew);
        upload->upFileInfo.ufiDateAdded.Set(QDate::currentDate());
        upload->upFileInfo.ufiTimeAdded.Set(QTime::currentTime());
        upload->SetUpOptions(options);
        // mid(1) strips the one-character mark, leaving the path.
        upload->upFileInfo.ufiFilePath.Set(entry.mid(1));
        upload->upFileInfo.ufiServerURL.Set(QString());
        // The size is read from the file itself here, after the path is set.
        upload->upFileInfo.UpdateFileSize();
        // Only uploads the view actually took are counted.
        if (TuUploadViews::UPW_AddItemToUploadView(upload)) {
            ++added;
        }
    }
    // Sort icons, list save and groups are updated only when at least one upload was added.
    if (added > 0) {
        TuUploadViews::UPW_ShowUpSortIcons(true);
        TuUploadViews::UPW_RequestListSave();
        TuUploadViews::UPW_UpdateListGroups();
    }
}

// Entry point that opens the dialog through Show.
void ShowAddUploadDialog() {
    TfrmAddUpload::Show();
}
