/*
 * Asks the user what to do when a download's target file already exists: cancel, overwrite,
 * resume, or save under a new name. The choice is returned as a TFileExistsAction.
 * InstallFileExistsDialog puts Show into the download hooks; Show builds a modal dialog for the
 * download, runs it, and reads the stored answer. The constructor lays out one button per answer
 * beside its explanation, and p_SetStrings fills the texts. It names the folder when that is not
 * the default save folder, and it shows the free name the rename answer would use. Each button
 * ends the dialog through Answer, but overwrite first needs a Yes to a confirmation.
 */
#include "fFileExists.h"

#include "fBoxInfo.h"
#include "uDownload.Hooks.h"
#include "uGlobalQDVLog.h"
#include "uSettings.Folders.h"
#include "uSettings.h"
#include "uShared.Forms.h"
#include "uShared.Messages.h"
#include "uShared.System.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// Every answer button has this width, so the explanation texts line up in the second grid column.
constexpr int cButtonWidth = 130;

// The name the "new name" answer would take now; the answer reserves its own
// when it is applied, so nothing is created here.
QString ProposedName(const QString& aSavePath) {
    // An empty path gives an empty name.
    if (aSavePath.isEmpty()) {
        return {};
    }
    try {
        return QFileInfo(s_GetUniqueFileName(aSavePath, false)).fileName();
    } catch (const Exception& e) {
        GetGlobalLogger()->qdvSendDebugError(
            QStringLiteral("No free name beside \"%1\": %2").arg(aSavePath, e.Message()));
        return {};
    }
}

} // namespace

TFileExistsAction TfrmFileExists::Show(const TDownloadPtr& aDownload) {
    // A null download answers cancel without showing anything.
    if (!aDownload) {
        return TFileExistsAction::feaCancel;
    }
    // The unique_ptr deletes the dialog once its result has been read.
    const auto form = std::make_unique<TfrmFileExists>(aDownload, s_DialogOwner());
    form->exec();
    return form->ShowResult();
}

// Each button is made with its label already built, because NewButton sets that label's buddy.
TfrmFileExists::TfrmFileExists(const TDownloadPtr& aDownload, QWidget* parent)
    : TfrmQDVBase<QDialog>(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), fDownload(aDownload),
      lblHeader(new QLabel(this)), lblFileCaption(new QLabel(this)), lblFileName(new QLabel(this)),
      lblCancel(new QLabel(this)), lblOverwrite(new QLabel(this)), lblResume(new QLabel(this)),
      lblWarning(new QLabel(this)), lblMakeSure(new QLabel(this)), lblChangeName(new QLabel(this)),
      btnCancel(NewButton("btnCancel", lblCancel)), btnOverwrite(NewButton("btnOverwrite", lblOverwrite)),
      btnResume(NewButton("btnResume", lblResume)), btnChangeName(NewButton("btnChangeName", lblChangeName)) {
    setObjectName(QStringLiteral("frmFileExists"));
    setModal(true);
    const std::pair<QLabel*, const char*> names[] = {
        {lblHeader, "lblHeader"},   {lblFileCaption, "lblFileCaption"}, {lblFileName, "lblFileName"},
        {lblCancel, "lblCancel"},   {lblOverwrite, "lblOverwrite"},     {lblResume, "lblResume"},
        {lblWarning, "lblWarning"}, {lblMakeSure, "lblMakeSure"},       {lblChangeName, "lblChangeName"}};
    for (const auto& [label, name] : names) {
        label->setObjectName(QLatin1String(name));
        // Names of files and language texts are shown as they are.
        label->setTextFormat(Qt::PlainText);
    }
    // The header, the file caption and the file name stay on one line each.
    for (QLabel* label : {lblCancel, lblOverwrite, lblResume, lblWarning, lblMakeSure, lblChangeName}) {
        label->setWordWrap(true);
    }
    QFont bold = lblHeader->font();
    bold.setBold(true);
    lblHeader->setFont(bold);
    lblFileName->setFont(bold);
    lblWarning->setFont(bold);

    auto* buttons = new QGridLayout;
    // Column 1 stretches, so the texts take the free width while the buttons keep their fixed
    // width.
    buttons->setColumnStretch(1, 1);
    buttons->addWidget(btnCancel, 0, 0);
    buttons->addWidget(lblCancel, 0, 1);
    buttons->addWidget(btnOverwrite, 1, 0);
    buttons->addWidget(lblOverwrite, 1, 1);
    buttons->addWidget(btnResume, 2, 0);
    // The resume row stacks three texts beside one button.
    auto* resumeTexts = new QVBoxLayout;
    resumeTexts->addWidget(lblResume);
    resumeTexts->addWidget(lblWarning);
    resumeTexts->addWidget(lblMakeSure);
    buttons->addLayout(resumeTexts, 2, 1);
    buttons->addWidget(btnChangeName, 3, 0);
    buttons->addWidget(lblChangeName, 3, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblHeader);
    layout->addWidget(lblFileCaption);
    layout->addWidget(lblFileName);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // The dialog takes its layout's size and cannot be resized by the user; its width is at least
    // 520.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumWidth(520);

    connect(btnCancel, &QPushButton::clicked, this, [this] { Answer(TFileExistsAction::feaCancel); });
    connect(btnResume, &QPushButton::clicked, this, [this] { Answer(TFileExistsAction::feaResume); });
    connect(btnChangeName, &QPushButton::clicked, this, [this] { Answer(TFileExistsAction::feaChangeName); });
    // Overwrite goes through a confirmation first; the other buttons answer at once.
    connect(btnOverwrite, &QPushButton::clicked, this, &TfrmFileExists::btnOverwriteClick);
    p_SetStrings();
    // Focus starts on Cancel.
    btnCancel->setFocus();
}

QPushButton* TfrmFileExists::NewButton(const char* aName, QLabel* aLabel) {
    auto* button = new QPushButton(this);
    button->setObjectName(QLatin1String(aName));
    // No button becomes the dialog's default button when it takes focus.
    button->setAutoDefault(false);
    button->setFixedWidth(cButtonWidth);
    // The label's mnemonic moves focus to its button.
    aLabel->setBuddy(button);
    return button;
}

void TfrmFileExists::p_SetStrings() {
    TfrmQDVBase<QDialog>::p_SetStrings();
    setWindowTitle(s_LangText(149));
    // Show has already returned for a null download, so fDownload is set when the dialog is built
    // through Show.
    const QString savePath = fDownload->fvSavePath.Get();
    lblFileName->setText(QFileInfo(savePath).fileName());
    // The question says "in the save folder": a file kept elsewhere (a
    // download's own file from an earlier save folder) is named with its
    // folder, so the user knows which file the answer touches.
    const QString folder = QFileInfo(savePath).absolutePath();
    // Comparing the paths as QDir objects lets two spellings of the same folder count as equal.
    if (QDir(folder) == QDir(GetSettings()->Folders()->DefaultSaveDir())) {
        lblHeader->setText(s_LangText(150));
    } else {
        // The folder is shown with the platform's own separators.
        lblHeader->setText(FormatLogPattern(s_LangText(QStringLiteral("fileexistsinfolder")),
                                            {QDir::toNativeSeparators(folder)}));
    }
    lblFileCaption->setText(s_LangText(151));
    lblCancel->setText(s_LangText(155));
    lblOverwrite->setText(s_LangText(156));
    lblResume->setText(s_LangText(157));
    lblWarning->setText(s_LangText(158));
    lblMakeSure->setText(s_LangText(159));
    btnCancel->setText(s_LangText(152));
    btnOverwrite->setText(s_LangText(153));
    btnResume->setText(s_LangText(154));
    btnChangeName->setText(s_LangText(592));
    // The proposed name goes on a second line and is empty when ProposedName failed.
    lblChangeName->setText(s_LangText(591) + QLatin1Char('\n') + ProposedName(savePath));
}

void TfrmFileExists::Answer(TFileExistsAction aAction) {
    // The answer is stored before accept, so Show reads it after exec returns.
    fShowResult = aAction;
    accept();
}

void TfrmFileExists::btnOverwriteClick() {
    // Overwriting loses the file's bytes for good: only a Yes does it.
    if (s_ShowQuestion(s_LangText(179)) == mrYes) {
        Answer(TFileExistsAction::feaOverwrite);
    }
}

void InstallFileExistsDialog() {
    // Replaces whatever dialog hook was set before; the download code gets the dialog's answer
    // back.
    DownloadHooks().ShowFileExistsDialog = [](const TDownloadPtr& aDownload) {
        return TfrmFileExists::Show(aDownload);
    };
}
