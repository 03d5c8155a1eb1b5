// The main window's archive tab: its widgets, the handlers of the archive
// reader's events, of the entry list, the picture and the two commands.

#include "fMain.h"
#include "fMain.Menus.h"
#include "uDownload.Hooks.h"
#include "uDownload.Views.h"
#include "uListViewHelper.h"
#include "uRar.h"
#include "uSettings.h"
#include "uShared.Format.h"
#include "uShared.InputQuery.h"
#include "uShared.Messages.h"
#include "uShared.ProgramFile.h"
#include "uShared.System.h"

#include <QAction>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <array>

namespace {

// Hands one kind of event of a widget to a function; true from the
// function swallows the event.
class TEventTap : public QObject {
public:
    // The tap becomes a child of the watched object, so it is deleted along with that widget. This
    // is why callers can drop the pointer that `new` returns.
    TEventTap(QObject* aWatched, std::function<bool(QEvent*)> aTap)
        : QObject(aWatched), FTap(std::move(aTap)) {
        aWatched->installEventFilter(this);
    }

protected:
    // Every event of the watched object reaches the function, which must test the event type
    // itself. Returning true stops the event there; returning false lets the widget handle it as
    // usual.
    bool eventFilter(QObject*, QEvent* event) override { return FTap(event); }

private:
    std::function<bool(QEvent*)> FTap;
};

bool IsEnterKey(const QEvent* event) {
    // The cast assumes a key event, so callers test for KeyPress or KeyRelease before calling
    // this.
    const int key = static_cast<const QKeyEvent*>(event)->key();
    // Both the main Return key and the keypad Enter key count.
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The password prompt: the value echoes masked.
bool AskArchivePassword(QString& aPassword) {
    // The current password seeds the single field. If the prompt is cancelled, aPassword is left
    // as it was.
    QStringList values{aPassword};
    if (!s_InputQuery(s_LangText(72), {cPasswordPrompt + s_LangText(73)}, values)) {
        return false;
    }
    // value(0) gives an empty string rather than failing if the query hands back no values.
    aPassword = values.value(0);
    return true;
}

} // namespace

void TMainForm::BuildArchiveView() {
    auto* info = new QWidget(ScrollRarInfo);
    info->setObjectName(QStringLiteral("RarInfoBox"));
    auto* form = new QFormLayout(info);
    auto newValue = [info](const char* name) {
        auto* label = new QLabel(info);
        label->setObjectName(QLatin1String(name));
        // Plain text keeps values taken from an archive from being read as rich text.
        label->setTextFormat(Qt::PlainText);
        return label;
    };
    LabelRARFilesCount = newValue("LabelRARFilesCount");
    LabelRARLocked = newValue("LabelRARLocked");
    LabelRARRightPassword = newValue("LabelRARRightPassword");
    LabelRAREncrypted = newValue("LabelRAREncrypted");
    LabelRARUncompressed = newValue("LabelRARUncompressed");
    LabelRARMultivolume = newValue("LabelRARMultivolume");
    LabelRARSolid = newValue("LabelRARSolid");
    // Captions are appended in the same order as the value labels, with the comment caption
    // eighth. Index i of FRarCaptions therefore matches captions[i] in p_SetArchiveStrings.
    for (QLabel* value : {LabelRARFilesCount, LabelRARLocked, LabelRARRightPassword, LabelRAREncrypted,
                          LabelRARUncompressed, LabelRARMultivolume, LabelRARSolid}) {
        auto* caption = new QLabel(info);
        FRarCaptions.append(caption);
        form->addRow(caption, value);
    }
    auto* commentCaption = new QLabel(info);
    FRarCaptions.append(commentCaption);
    MemoComment = new QPlainTextEdit(info);
    MemoComment->setObjectName(QStringLiteral("MemoComment"));
    MemoComment->setReadOnly(true);
    MemoComment->setMaximumHeight(60);
    // The comment caption and the memo each take a whole row, so the memo spans the form's full
    // width.
    form->addRow(commentCaption);
    form->addRow(MemoComment);
    RARProgress = new QProgressBar(info);
    RARProgress->setObjectName(QStringLiteral("RARProgress"));
    RARProgress->setRange(0, 100);
    RARProgress->setValue(0);
    form->addRow(RARProgress);
    btnExtractAll = new QToolButton(info);
    btnExtractAll->setObjectName(QStringLiteral("btnExtractAll"));
    // Each button takes its text, enabled state and trigger from its action. Disabling
    // aSetPassword therefore disables btnSetPassword too.
    btnExtractAll->setDefaultAction(aExtractAll);
    btnSetPassword = new QToolButton(info);
    btnSetPassword->setObjectName(QStringLiteral("btnSetPassword"));
    btnSetPassword->setDefaultAction(aSetPassword);
    for (QToolButton* button : {btnExtractAll, btnSetPassword}) {
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        form->addRow(button);
    }
    ScrollRarInfo->setWidget(info);
    // Resizable, the info box follows the scroll area's width instead of keeping its first size.
    ScrollRarInfo->setWidgetResizable(true);

    // With sorting off, rows stay in the order they are added.
    RARView->setSortingEnabled(false);
    RARView->setSelectionMode(QAbstractItemView::SingleSelection);
    RARView->setAllColumnsShowFocus(true);
    // Columns refit only while the auto-width menu item exists and is checked. The toggle
    // connection asks for a refit whenever that option changes.
    KeepColumnsFitted(RARView, RARView->header(),
                      [this] { return menu_AutoColWidth && menu_AutoColWidth->isChecked(); });
    connect(menu_AutoColWidth, &QAction::toggled, RARView, [this] { RefitColumnsSoon(RARView); });
    ImageRAR = new QLabel(ImgFrame);
    ImageRAR->setObjectName(QStringLiteral("ImageRAR"));
    ImageRAR->setAlignment(Qt::AlignCenter);
    ImageRAR->setCursor(Qt::PointingHandCursor);
    auto* frameLayout = new QVBoxLayout(ImgFrame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->addWidget(ImageRAR);
}

void TMainForm::p_SetArchiveStrings() {
    // Entries 0 to 6 caption the seven value rows, and entry 7 captions the comment. The loop
    // reads captions[i] for each stored caption, so FRarCaptions must hold at most eight.
    const std::array<QString, 8> captions{
        s_LangText(38), s_LangText(39), s_LangText(40),  s_LangText(41),
        s_LangText(42), s_LangText(43), s_LangText(251), s_LangText(QStringLiteral("rarcomment"))};
    for (qsizetype i = 0; i < FRarCaptions.size(); ++i) {
        FRarCaptions[i]->setText(captions[i]);
    }
    RARView->setHeaderLabels({s_LangText(120), s_LangText(35), s_LangText(36), s_LangText(37)});
}

void TMainForm::ConnectArchivePreview() {
    // Each call makes a new reader. RAR1 keeps ownership, and the preview is handed only the raw
    // pointer.
    RAR1 = std::make_shared<TRarArchive>();
    TRarControls controls;
    controls.InfoPageControl = InfoPageControl;
    controls.tabRAR = tabRAR;
    controls.RARView = RARView;
    controls.LabelRARFilesCount = LabelRARFilesCount;
    controls.LabelRARLocked = LabelRARLocked;
    controls.LabelRARRightPassword = LabelRARRightPassword;
    controls.LabelRAREncrypted = LabelRAREncrypted;
    controls.LabelRARUncompressed = LabelRARUncompressed;
    controls.LabelRARMultivolume = LabelRARMultivolume;
    controls.LabelRARSolid = LabelRARSolid;
    controls.MemoComment = MemoComment;
    controls.RARProgress = RARProgress;
    controls.ImgFrame = ImgFrame;
    controls.ImageRAR = ImageRAR;
    TRarWindowCalls calls;
    calls.DownloadSelected = [this] { return SelectedDownload() != nullptr; };
    calls.AskYesNo = [](const QString& text) { return s_ShowQuestion(text) == 6; };
    calls.ShowMessage = [](const QString& text) { s_ShowMessage(text); };
    calls.Error = [this](int aCode, TRAROperation aOperation) { RAR1Error(aCode, aOperation); };
    // The lambda reads RarPreview only when it runs. Since the preview is created after this,
    // progress must not be reported before that construction.
    calls.Process = [this](const QString& aFileName, qint64 aArchiveTotal, qint64 aArchiveDone,
                           qint64 aFileTotal, qint64 aFileDone) {
        RarPreview->ShowProgress(aFileName, aArchiveTotal, aArchiveDone, aFileTotal, aFileDone);
    };
    RarPreview = new TRarPreview(controls, RAR1.get(), calls, this);

    // The reader's error and progress events use the same functions given to the preview, so both
    // paths share one handling.
    RAR1->OnError = calls.Error;
    RAR1->OnListFile = [this](const TRARFileItem& aItem) { RAR1ListFile(aItem); };
    RAR1->OnPasswordRequired = [this](bool aHeader, const QString& aName, QString& aPassword) {
        return RAR1PasswordRequired(aHeader, aName, aPassword);
    };
    // Other volumes of a multi-volume archive are never asked for.
    RAR1->OnNextVolumeRequired = [](const QString&, QString&) { return false; };
    RAR1->OnProcess = calls.Process;

    connect(RARView, &QTreeWidget::itemClicked, this, [this] { RarPreview->RarShowImagePreview(); });
    connect(RARView, &QTreeWidget::itemDoubleClicked, this, [this] { RARViewExtractSelected(); });
    // Enter extracts the current entry and is swallowed, so the tree does not act on it too.
    // Releasing any other key, such as an arrow that moved the current row, refreshes the picture
    // preview.
    new TEventTap(RARView, [this](QEvent* event) {
        if (event->type() == QEvent::KeyPress && IsEnterKey(event)) {
            RARViewExtractSelected();
            return true;
        }
        if (event->type() == QEvent::KeyRelease && !IsEnterKey(event)) {
            RarPreview->RarShowImagePreview();
        }
        return false;
    });
    // A left-button release opens the picture. The tap returns false, so the label still receives
    // the event.
    new TEventTap(ImageRAR, [this](QEvent* event) {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            ImageRARClick();
        }
        return false;
    });
    // Switching to the archive tab marks the refresh as asked for by the user. It then reruns the
    // click handling of the selected download row, which fills the tab again.
    connect(InfoPageControl, &QTabWidget::currentChanged, this, [this] {
        if (InfoPageControl->currentWidget() == tabRAR) {
            RarPreview->State().RarUserRefresh = true;
            RunDownloadSelection();
        }
    });

    TDownloadHooks& hooks = DownloadHooks();
    // The hooks are plain assignments, so connecting again replaces them. DisconnectArchivePreview
    // clears these same six hooks.
    hooks.ArchivePreviewShow = [this](const TDownloadPtr& aDownload, const QString& aPath) {
        return RarPreview->ShowArchiveOf(aDownload, aPath);
    };
    hooks.ArchiveClearView = [this] { RarPreview->RarClearView(); };
    hooks.DisableArchivePasswordAction = [this] { aSetPassword->setEnabled(false); };
    MainMenuHooks().SetArchivePassword = [this] { aSetPasswordExecute(); };
    MainMenuHooks().ExtractAll = [this] { aExtractAllExecute(); };
    MainFormHooks().RemoveArchiveTempFolder = [this] {
        RarPreview->StopExtraction();
        TRarPreview::RarDeleteTempFolder();
    };
}

// RarPreview is checked because it is only created in ConnectArchivePreview.
void TMainForm::DisconnectArchivePreview() {
    TDownloadHooks& hooks = DownloadHooks();
    hooks.ArchivePreviewShow = nullptr;
    hooks.ArchiveClearView = nullptr;
    hooks.DisableArchivePasswordAction = nullptr;
    MainMenuHooks().SetArchivePassword = nullptr;
    MainMenuHooks().ExtractAll = nullptr;
    MainFormHooks().RemoveArchiveTempFolder = nullptr;
    if (RarPreview) {
        RarPreview->StopExtraction();
    }
}

void TMainForm::RunDownloadSelection() {
    // -1 is passed when no row getter is set.
    TuDownloadViews::DOWNW_DownloadURLViewDoOnClick(FSelectedDownloadRow ? FSelectedDownloadRow() : -1);
}

// ---- the reader's events ------------------------------------------------------------

void TMainForm::RAR1Error(int aErrorCode, TRAROperation aOperation) {
    // Keeps the last, largest and smallest codes seen. For example, codes 3 then 1 leave last at 1
    // and largest at 3, and lower the smallest to at most 1.
    TRarState& state = RarPreview->State();
    state.RarLastError = aErrorCode;
    state.RarMaxError = std::max(state.RarMaxError, aErrorCode);
    state.RarMinError = std::min(state.RarMinError, aErrorCode);
    // Any nonzero code while loading the library marks it unavailable. A zero code from the load
    // changes nothing.
    if (aOperation == roLoadDLL && aErrorCode != 0) {
        state.RarLibraryAvailable = false;
    }
}

void TMainForm::RAR1ListFile(const TRARFileItem& aItem) {
    TRarState& state = RarPreview->State();
    // Entries reported while no listing is active are ignored.
    if (!state.RarListingActive) {
        return;
    }
    TRarListing& listing = state.RarListing;
    // Backslashes become slashes before QFileInfo reads the name, so "dir\pic.jpg" yields the
    // extension "JPG". The stored name keeps its original separators.
    const QString localName = QString(aItem.FileNameW).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The five lists grow together, so index i describes the same entry in each.
    listing.Names.append(aItem.FileNameW);
    listing.Extensions.append(QFileInfo(localName).suffix().remove(QLatin1Char('.')).toUpper());
    listing.Sizes.append(s_GroupThousands(QString::number(aItem.UnCompressedSize)));
    listing.Encrypted.append(s_IfThen(aItem.Encrypted, s_LangText(1), s_LangText(2)));
    // An encrypted entry always counts as locked here, as does one the reader reports as locked.
    listing.Locked.append(aItem.Encrypted || aItem.Locked);
}

bool TMainForm::RAR1PasswordRequired(bool, const QString&, QString& aNewPassword) {
    // A password was asked for, so the set-password command is enabled whether or not a password
    // is supplied.
    RarPreview->State().RarPasswordAsked = true;
    aSetPassword->setEnabled(true);
    const TDownloadPtr download = ArchiveDownload();
    // Without the archive's download there is nowhere to keep a password, and the reader gets
    // false.
    if (!download) {
        return false;
    }
    QString password = download->fvRARPassword.Get();
    // A stored password is handed over without asking; only an empty one prompts. The prompt's
    // result is stored even when cancelled, in which case the unchanged empty value is stored and
    // false is returned.
    if (password.isEmpty()) {
        const bool confirmed = AskArchivePassword(password);
        download->fvRARPassword.Set(password);
        if (!confirmed) {
            return false;
        }
    }
    aNewPassword = password;
    return true;
}

// ---- the list, the picture and the commands -----------------------------------------------

void TMainForm::RARViewExtractSelected() {
    // RarExtract reads the mode: "ONE" for the selected entry, "ALL" for the whole archive.
    RarPreview->State().RarExtractMode = QStringLiteral("ONE");
    RarPreview->RarExtract();
}

void TMainForm::aExtractAllExecute() {
    RarPreview->State().RarExtractMode = QStringLiteral("ALL");
    RarPreview->RarExtract();
}

// Unlike RAR1PasswordRequired, this asks even when a password is stored, offering it for editing.
void TMainForm::aSetPasswordExecute() {
    const TDownloadPtr download = ArchiveDownload();
    if (!download) {
        return;
    }
    QString password = download->fvRARPassword.Get();
    AskArchivePassword(password);
    download->fvRARPassword.Set(password);
    // The view is reread even after Cancel, which leaves the stored password unchanged.
    RarPreview->State().RarUserRefresh = true;
    RunDownloadSelection();
}

void TMainForm::ImageRARClick() {
    const QString picture = RarPreview->State().RarPreviewFile;
    // Only a non-empty path that passes IsSafeExtractedPath is opened.
    if (picture.isEmpty() || !RarPreview->IsSafeExtractedPath(picture)) {
        return;
    }
    // A picture by name may still be something the desktop would run.
    if (const QString question = s_OpenProgramQuestion(picture);
        !question.isEmpty() && s_ShowQuestion(question) != 6) {
        return;
    }
    // If the desktop cannot open the file, message 117 is shown instead.
    if (!s_ShellOpen(picture)) {
        s_ShowMessage(s_LangText(117));
    }
}
