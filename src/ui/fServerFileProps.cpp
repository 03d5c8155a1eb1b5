/*
 * A property dialog for a file on the service. It edits the description, download-count limit,
 * expiry date and visibility, and shows read-only facts and the file's link. LoadFromServerFile
 * fills every control from a TServerFile with FLoading set and resets all modified state. After
 * that, edits go through Changed to ActionList1Update, which enables Apply (only when an actions
 * object is set) and Clear. Apply turns the differences into update objects in CollectChanges,
 * hands them to IfrmServerFilePropsActions::ApplyFileUpdates, and reloads the file whether that
 * succeeded or not; Clear only reloads. The body scrolls above the buttons, and the dialog sizes
 * itself when shown and places itself again once framed.
 */
#include "fServerFileProps.h"

#include "uGlobalQDVLog.h"
#include "uServerFiles.h"
#include "uSettings.Params.h"
#include "uSettings.h"
#include "uShared.DialogParts.h"
#include "uShared.Format.h"
#include "uShared.Forms.h"
#include "uShared.Links.h"
#include "uShared.MessageString.h"
#include "uShared.Messages.h"
#include "uShared.System.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A read-only value: centred, bold, blue (red for a bad rating).
QString ValueHtml(const QString& aValue, int aSize = 9, const QString& aColor = QStringLiteral("#0080FF")) {
    // Point sizes and no paragraph spacing: Qt reads a FONT size on HTML's
    // 1..7 scale and gives a paragraph a margin, which made values huge.
    return QStringLiteral("<p align=\"center\" style=\"margin-top:0; margin-bottom:0\"><span "
                          "style=\"font-family:Verdana; "
                          "font-size:%1pt; color:%2\"><b>%3</b></span></p>")
        .arg(aSize)
        .arg(aColor, aValue.toHtmlEscaped());
}

QString YesNo(bool aValue) {
    return s_LangText(aValue ? 1 : 2);
}

// The least size of the dialog, at least aWidth wide, at which the body
// s_ScrollAllButLast made needs no scrolling: the body's least size (its
// height at that width) in place of the scroll area's.
QSize UnscrolledSize(const QWidget* aWindow, int aWidth) {
    QLayout* layout = aWindow->layout();
    // The scroll area is found by the name built from the window's object name, among direct
    // children only.
    const auto* scroller = aWindow->findChild<QScrollArea*>(
        aWindow->objectName() + QStringLiteral("Scroller"), Qt::FindDirectChildrenOnly);
    // Without that scroll area, or with nothing in it, the dialog's own least size is used.
    if (!layout || !scroller || !scroller->widget()) {
        return aWindow->minimumSizeHint();
    }
    QWidget* body = scroller->widget();
    // Polishing and activating first makes the size hints below reflect the current fonts and
    // texts before the first show.
    body->ensurePolished();
    if (body->layout()) {
        body->layout()->activate();
    }
    const QMargins margins = layout->contentsMargins();
    const QSize least = layout->totalMinimumSize();
    QSize bodyLeast = body->minimumSizeHint();
    // The width is the largest of the requested width, the layout's least width and the body's
    // least width plus the side margins.
    const int width = std::max({aWidth, least.width(), bodyLeast.width() + margins.left() + margins.right()});
    // A body with word-wrapped lines, such as the link, can need more height at that width than
    // its plain hint says.
    if (body->hasHeightForWidth()) {
        bodyLeast.setHeight(
            std::max(bodyLeast.height(), body->heightForWidth(width - margins.left() - margins.right())));
    }
    // Example: a layout least height of 300 that counts a scroll area of 80, with a body of 420,
    // gives 300 - 80 + 420 = 640.
    return {width, least.height() - scroller->minimumSizeHint().height() + bodyLeast.height()};
}

QLabel* NewLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    // Every label gets rich text because the captions and values set on them are HTML.
    label->setTextFormat(Qt::RichText);
    return label;
}

} // namespace

TfrmServerFileProps::TfrmServerFileProps(QWidget* parent) : TfrmQDVBase<QDialog>(parent, Qt::Tool) {
    setObjectName(QStringLiteral("frmServerFileProps"));
    setModal(true);
    resize(cClientWidth, cClientHeight);

    Panel = NewPanelHeading(this);

    lblDescription = NewLabel(this, "lblDescription");
    memoDescription = new QPlainTextEdit(this);
    memoDescription->setObjectName(QStringLiteral("memoDescription"));
    memoDescription->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memoDescription->setFont(QFont(QStringLiteral("Verdana")));
    lblExpire_download = NewLabel(this, "lblExpire_download");
    edExpire_download = new QLineEdit(this);
    edExpire_download->setObjectName(QStringLiteral("edExpire_download"));
    lblExpire_time = NewLabel(this, "lblExpire_time");
    // Qt's date edit has no check box of its own: unticked means no expiry.
    chkExpire_time = new QCheckBox(this);
    chkExpire_time->setObjectName(QStringLiteral("chkExpire_time"));
    edExpire_time = new QDateEdit(this);
    edExpire_time->setObjectName(QStringLiteral("edExpire_time"));
    edExpire_time->setDisplayFormat(QLocale().dateFormat(QLocale::LongFormat));
    edExpire_time->setCalendarPopup(true);
    lblVisibility = NewLabel(this, "lblVisibility");
    cmbVisibility = new QComboBox(this);
    cmbVisibility->setObjectName(QStringLiteral("cmbVisibility"));
    auto* Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    lblSize = NewLabel(this, "lblSize");
    lblSizeValue = NewLabel(this, "lblSizeValue");
    lblContent_type = NewLabel(this, "lblContent_type");
    lblContent_typeValue = NewLabel(this, "lblContent_typeValue");
    lblPassword_protected_file = NewLabel(this, "lblPassword_protected_file");
    lblPassword_protected_fileValue = NewLabel(this, "lblPassword_protected_fileValue");
    lblIs_Porn = NewLabel(this, "lblIs_Porn");
    lblIs_Porn_Value = NewLabel(this, "lblIs_Porn_Value");
    lblIs_Porn_by_uploader = NewLabel(this, "lblIs_Porn_by_uploader");
    lblIs_Porn_by_uploader_Value = NewLabel(this, "lblIs_Porn_by_uploader_Value");
    lblFileRating = NewLabel(this, "lblFileRating");
    lblFileRatingValue = NewLabel(this, "lblFileRatingValue");
    lblFileURL = NewLabel(this, "lblFileURL");
    llFileURL = NewLabel(this, "llFileURL");
    // Only link activation is enabled; the link is opened through the linkActivated handler below.
    llFileURL->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    llFileURL->setWordWrap(true);
    // The address came from the service: only a web link is opened.
    connect(llFileURL, &QLabel::linkActivated, this, [](const QString& aLink) { s_OpenWebLink(aLink); });

    act_ApplyChanges = new QAction(this);
    act_ApplyChanges->setObjectName(QStringLiteral("act_ApplyChanges"));
    act_ClearChanges = new QAction(this);
    act_ClearChanges->setObjectName(QStringLiteral("act_ClearChanges"));
    connect(act_ApplyChanges, &QAction::triggered, this, [this] { act_ApplyChangesExecute(); });
    connect(act_ClearChanges, &QAction::triggered, this, [this] { act_ClearChangesExecute(); });
    btnApply = NewDialogButton(this, "btnApply", true);
    btnClearChanges = NewDialogButton(this, "btnClearChanges", false);
    btnClose = NewDialogButton(this, "btnClose", false);
    // The buttons trigger the actions, and the handlers below copy each action's enabled state and
    // text back onto its button.
    connect(btnApply, &QPushButton::clicked, act_ApplyChanges, &QAction::trigger);
    connect(btnClearChanges, &QPushButton::clicked, act_ClearChanges, &QAction::trigger);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(act_ApplyChanges, &QAction::changed, this, [this] {
        btnApply->setEnabled(act_ApplyChanges->isEnabled());
        btnApply->setText(act_ApplyChanges->text());
    });
    connect(act_ClearChanges, &QAction::changed, this, [this] {
        btnClearChanges->setEnabled(act_ClearChanges->isEnabled());
        btnClearChanges->setText(act_ClearChanges->text());
    });

    auto* editable = new QGridLayout;
    editable->addWidget(lblDescription, 0, 0, Qt::AlignTop);
    editable->addWidget(memoDescription, 0, 1, 1, 2);
    editable->addWidget(lblExpire_download, 1, 0);
    editable->addWidget(edExpire_download, 1, 1, 1, 2);
    editable->addWidget(lblExpire_time, 2, 0);
    editable->addWidget(chkExpire_time, 2, 1);
    editable->addWidget(edExpire_time, 2, 2);
    editable->addWidget(lblVisibility, 3, 0);
    editable->addWidget(cmbVisibility, 3, 1, 1, 2);
    editable->setColumnStretch(2, 1);
    auto* facts = new QGridLayout;
    // Row i holds caption and value side by side, in this order.
    const QList<std::pair<QLabel*, QLabel*>> rows{
        {lblSize, lblSizeValue},
        {lblContent_type, lblContent_typeValue},
        {lblPassword_protected_file, lblPassword_protected_fileValue},
        {lblIs_Porn, lblIs_Porn_Value},
        {lblIs_Porn_by_uploader, lblIs_Porn_by_uploader_Value},
        {lblFileRating, lblFileRatingValue},
        {lblFileURL, llFileURL}};
    for (int i = 0; i < rows.size(); ++i) {
        facts->addWidget(rows[i].first, i, 0);
        facts->addWidget(rows[i].second, i, 1);
    }
    facts->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnApply);
    buttons->addWidget(btnClearChanges);
    buttons->addStretch();
    buttons->addWidget(btnClose);
    auto* form = new QVBoxLayout(this);
    form->addWidget(Panel);
    form->addLayout(editable);
    form->addWidget(Bevel1);
    form->addLayout(facts);
    form->addStretch();
    form->addLayout(buttons);
    // On a screen lower than the dialog (a large scale factor) its lines
    // scroll above the buttons instead of being squeezed.
    s_ScrollAllButLast(this);

    // The memo and the count edit keep their own modified flags.
    connect(memoDescription, &QPlainTextEdit::textChanged, this, [this] { Changed(false); });
    connect(edExpire_download, &QLineEdit::textChanged, this, [this] { Changed(false); });
    // Controls without a modified flag of their own set flag_Modified.
    connect(cmbVisibility, &QComboBox::currentIndexChanged, this, [this] { Changed(true); });
    connect(edExpire_time, &QDateEdit::dateChanged, this, [this] { Changed(true); });
    connect(chkExpire_time, &QCheckBox::toggled, this, [this](bool aChecked) {
        edExpire_time->setEnabled(aChecked);
        // Ticking while the date is the minimum ("no date") moves it to today, so ticking never
        // leaves an empty choice.
        if (aChecked && edExpire_time->date() == edExpire_time->minimumDate()) {
            edExpire_time->setDate(QDate::currentDate());
        }
        Changed(true);
    });
    p_SetStrings();
    // Enables the actions from the state before any file is loaded.
    ActionList1Update();
}

void TfrmServerFileProps::showEvent(QShowEvent* event) {
    // Only a show requested by the program resizes; a show from the window system keeps the size
    // the user gave it.
    if (!event->spontaneous()) {
        // Its own size, or what its content needs; the base then takes away
        // what the screen lacks.
        resize(QSize(cClientWidth, cClientHeight).expandedTo(UnscrolledSize(this, cClientWidth)));
    }
    TfrmQDVBase<QDialog>::showEvent(event);
}

bool TfrmServerFileProps::event(QEvent* event) {
    const bool result = TfrmQDVBase<QDialog>::event(event);
    // Placed once more as soon as the window manager has framed it: the
    // real frame, not a guess, keeps its title bar on the screen.
    const QEvent::Type type = event->type();
    // Runs once: a frame geometry that differs from the geometry means the window manager has
    // added decorations.
    if (!FPlacedInFrame && isVisible() && frameGeometry() != geometry() &&
        (type == QEvent::WindowActivate || type == QEvent::Move || type == QEvent::Resize)) {
        FPlacedInFrame = true;
        s_FitToScreen(this);
    }
    return result;
}

void TfrmServerFileProps::p_SetStrings() {
    TfrmQDVBase<QDialog>::p_SetStrings();
    setWindowTitle(s_LangText(459));
    btnClose->setText(s_LangText(471));
    act_ApplyChanges->setText(s_LangText(493));
    act_ClearChanges->setText(s_LangText(494));
    lblDescription->setText(s_VerdanaLabelHtml(s_LangText(460)));
    lblExpire_download->setText(s_VerdanaLabelHtml(s_LangText(461)));
    lblExpire_time->setText(s_VerdanaLabelHtml(s_LangText(463)));
    lblSize->setText(s_VerdanaLabelHtml(s_LangText(36)));
    lblContent_type->setText(s_VerdanaLabelHtml(s_LangText(464)));
    lblPassword_protected_file->setText(s_VerdanaLabelHtml(s_LangText(466)));
    lblIs_Porn->setText(s_VerdanaLabelHtml(s_LangText(467)));
    lblVisibility->setText(s_VerdanaLabelHtml(s_LangText(QStringLiteral("mprops01"))));
    lblFileURL->setText(s_VerdanaLabelHtml(s_LangText(244)));
    lblFileRating->setText(s_VerdanaLabelHtml(s_LangText(476)));
    lblIs_Porn_by_uploader->setText(s_VerdanaLabelHtml(s_LangText(565), 8));
    edExpire_download->setPlaceholderText(s_LangText(462));
    // The minimum date stands for "no date" and shows the prompt instead.
    edExpire_time->setSpecialValueText(s_LangText(462));
    {
        // clear() moves the current index; the blocker keeps a language change from counting as an
        // edit, and the former choice is restored.
        const QSignalBlocker blocker(cmbVisibility);
        const int selected = cmbVisibility->currentIndex();
        cmbVisibility->clear();
        cmbVisibility->addItems({s_LangText(QStringLiteral("mprops02")),
                                 s_LangText(QStringLiteral("mprops03")),
                                 s_LangText(QStringLiteral("mprops04"))});
        if (selected >= 0) {
            cmbVisibility->setCurrentIndex(selected);
        }
    }
    // ActionList1Update shows this as the date's tooltip while the expiry box is ticked.
    Clear_Expire_time_Hint = s_LangText(496);
}

QString TfrmServerFileProps::PanelCaption(const QString& aName) {
    // Names longer than cMaxCaptionName characters are cut to that many and get " ..." added.
    return aName.size() > cMaxCaptionName ? aName.left(cMaxCaptionName) + QStringLiteral(" ...") : aName;
}

void TfrmServerFileProps::SetExpiryDate(const std::optional<QDateTime>& aExpiry) {
    // Both signals are blocked so setting the date from the file is not an edit; no expiry gives
    // an unticked box and a disabled edit at the minimum date, which shows the special text.
    const QSignalBlocker blockDate(edExpire_time);
    const QSignalBlocker blockCheck(chkExpire_time);
    chkExpire_time->setChecked(aExpiry.has_value());
    edExpire_time->setEnabled(aExpiry.has_value());
    edExpire_time->setDate(aExpiry ? aExpiry->toLocalTime().date() : edExpire_time->minimumDate());
}

void TfrmServerFileProps::LoadFromServerFile(const TServerFile* aFile) {
    if (!aFile) {
        return;
    }
    // Makes Changed ignore the signals that the following setters emit.
    FLoading = true;
    // The heading is plain text: a name from the service adds no markup.
    Panel->setText(PanelCaption(aFile->name()));
    memoDescription->setPlainText(aFile->description().value_or(QString()));
    const std::optional<qint32> count = aFile->expire_download();
    // No limit leaves the edit empty, so its placeholder text shows.
    edExpire_download->setText(count ? QString::number(*count) : QString());
    SetExpiryDate(aFile->expire_time());
    lblSizeValue->setText(ValueHtml(s_FormatSize(aFile->filesize(), 1000)));
    lblContent_typeValue->setText(
        ValueHtml(TuServerFilesManager::ServerFileContentTypeToString(aFile->content_type())));
    lblPassword_protected_fileValue->setText(ValueHtml(YesNo(aFile->password_protected_file())));
    lblIs_Porn_Value->setText(ValueHtml(YesNo(aFile->is_porn())));
    lblIs_Porn_by_uploader_Value->setText(ValueHtml(YesNo(aFile->is_porn_by_uploader()), 8));
    const QString url = aFile->url();
    if (url.isEmpty()) {
        // Escaped because the label shows rich text.
        llFileURL->setText(s_LangText(266).toHtmlEscaped());
    } else {
        // The file's address is appended to the program's homepage and turned into a link.
        llFileURL->setText(s_LinkifyURLs(GetSettings()->ProgramParams()->Homepage() + url));
    }
    const qint32 rating = aFile->rating();
    // Example: a rating of -3 shows "-3" in red; 5 shows "+5" and 0 shows "+0" in blue.
    lblFileRatingValue->setText(rating < 0 ? ValueHtml(QString::number(rating), 9, QStringLiteral("#FF0000"))
                                           : ValueHtml(QLatin1Char('+') + QString::number(rating)));
    // The combo box items are in VirtualItemVisibilityEnum order, so the converted privacy is the
    // index.
    cmbVisibility->setCurrentIndex(
        static_cast<int>(tQDVAPISEnumLib::ItemPrivacyToVirtualItemVisibility(aFile->privacy())));
    // All three sources of IsModified are reset, and the undo history is dropped so undo cannot
    // bring back text from before the load.
    memoDescription->document()->setModified(false);
    memoDescription->document()->clearUndoRedoStacks();
    edExpire_download->setModified(false);
    flag_Modified = false;
    FLoading = false;
    // Called after FLoading is cleared, so the buttons reflect the freshly loaded, unmodified
    // state.
    ActionList1Update();
}

void TfrmServerFileProps::Changed(bool aSetFlag) {
    if (FLoading) {
        return;
    }
    if (aSetFlag) {
        flag_Modified = true;
    }
    ActionList1Update();
}

bool TfrmServerFileProps::IsModified() const {
    return memoDescription->document()->isModified() || edExpire_download->isModified() || flag_Modified;
}

void TfrmServerFileProps::ActionList1Update() {
    const bool modified = IsModified();
    // Clear works without an actions object; Apply needs one to send anything.
    act_ApplyChanges->setEnabled(useActions != nullptr && modified);
    act_ClearChanges->setEnabled(modified);
    btnApply->setEnabled(act_ApplyChanges->isEnabled());
    btnClearChanges->setEnabled(act_ClearChanges->isEnabled());
    edExpire_time->setToolTip(chkExpire_time->isChecked() ? Clear_Expire_time_Hint : QString());
}

std::optional<QDate> TfrmServerFileProps::ChosenExpiryDate() const {
    // An unticked box or the minimum date both mean no expiry.
    if (!chkExpire_time->isChecked() || edExpire_time->date() == edExpire_time->minimumDate()) {
        return std::nullopt;
    }
    return edExpire_time->date();
}

bool TfrmServerFileProps::CollectChanges(TObjectList<TAPIFileUpdate>& aUpdates) {
    // Compared after trimming: "  text " against a stored "text" yields no update. An empty result
    // sends an update with no description set.
    const QString description = memoDescription->toPlainText().trimmed();
    if (description != FuseServerFile->description().value_or(QString())) {
        auto update = std::make_shared<TAPIFileUpdateDescription>();
        if (!description.isEmpty()) {
            update->description = description;
        }
        aUpdates.Add(update);
    }

    const QString countText = edExpire_download->text().trimmed();
    std::optional<qint32> count;
    if (!countText.isEmpty()) {
        bool ok = false;
        const int value = countText.toInt(&ok);
        // A limit of 0 or less would make the file unreachable at once.
        if (!ok || value <= 0) {
            // Nothing is sent: the focus goes back to the count so it can be corrected.
            s_ShowMessageWithCaption(s_LangText(492), s_LangText(54));
            edExpire_download->setFocus();
            edExpire_download->selectAll();
            return false;
        }
        count = value;
    }
    // An empty edit and a file without a limit are both empty, so they give no update.
    if (count != FuseServerFile->expire_download()) {
        auto update = std::make_shared<TAPIFileUpdateExpire_download>();
        update->expire_download = count;
        aUpdates.Add(update);
    }

    // The picker holds a date only: the expiry is compared by its date, so
    // a time of day set on the service is kept while the date stays.
    const std::optional<QDate> expiry = ChosenExpiryDate();
    const std::optional<QDateTime> fileExpiry = FuseServerFile->expire_time();
    const std::optional<QDate> fileExpiryDate =
        fileExpiry ? std::optional<QDate>(fileExpiry->toLocalTime().date()) : std::nullopt;
    if (expiry != fileExpiryDate) {
        auto update = std::make_shared<TAPIFileUpdateExpire_time>();
        if (expiry) {
            // A new date is sent at midnight local time.
            update->expire_time = QDateTime(*expiry, QTime(0, 0));
        }
        aUpdates.Add(update);
    }

    // An empty combo box (-1) counts as the first visibility.
    const int visibility = std::max(0, cmbVisibility->currentIndex());
    const FilePrivacyEnum privacy = tQDVAPISEnumLib::VirtualItemVisibilityToItemPrivacy(
        static_cast<VirtualItemVisibilityEnum>(visibility));
    if (privacy != FuseServerFile->privacy()) {
        auto update = std::make_shared<TAPIFileUpdatePrivacy>();
        update->privacy = privacy;
        aUpdates.Add(update);
    }
    return true;
}

void TfrmServerFileProps::act_ApplyChangesExecute() {
    // Without an actions object or a file there is nothing to send to.
    if (!useActions || !FuseServerFile) {
        return;
    }
    TObjectList<TAPIFileUpdate> updates;
    // An invalid count has already been reported; no request is made.
    if (!CollectChanges(updates)) {
        return;
    }
    QString failure;
    // Both the program's own exceptions and standard ones are caught, and their message is shown
    // after the reload.
    try {
        useActions->ApplyFileUpdates(FuseServerFile, updates);
    } catch (const Exception& e) {
        failure = e.Message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // The file's state after a success; the edits dropped after a failure.
    LoadFromServerFile(FuseServerFile);
    if (failure.isEmpty()) {
        s_ShowMessage(s_LangText(495));
    } else {
        s_ShowError(s_BoxText(QStringLiteral("%s"), {failure}));
    }
}

void TfrmServerFileProps::act_ClearChangesExecute() {
    // Does nothing when no file is set, since LoadFromServerFile returns on null.
    LoadFromServerFile(FuseServerFile);
}

void ShowServerFileProps(TServerFile* aFile, IfrmServerFilePropsActions* aActions) {
    TfrmServerFileProps dialog(s_DialogOwner());
    // The actions are set before loading, so the ActionList1Update at the end of
    // LoadFromServerFile can enable Apply.
    dialog.SetActions(aActions);
    dialog.SetServerFile(aFile);
    dialog.LoadFromServerFile(aFile);
    dialog.exec();
}
