/*
 * Shows a modal dialog that lists the name, size and link of the selected downloads or uploads,
 * either as aligned lines or as one value per line, and saves that text to a file or the
 * clipboard. Selected rows come from the callbacks in SaveURLsSources. CollectRows turns them into
 * three parallel lists, LayOut formats these, and ShowData redraws the memo whenever an option
 * button is clicked. The options and window size are read from the setup INI in the constructor
 * and written back in done.
 */
#include "fSaveURLs.h"

#include "uDownload.Views.h"
#include "uSettings.Folders.h"
#include "uSettings.h"
#include "uShared.Clipboard.h"
#include "uShared.FileDialog.h"
#include "uShared.Format.h"
#include "uShared.Forms.h"
#include "uShared.Messages.h"
#include "uUpload.Batch.h"
#include "uUpload.Hooks.h"
#include "uUpload.Views.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

const QString cSection = QStringLiteral("frmsaveurls");
const QString cBlanks = QStringLiteral("   ");

// Gives 0 for an empty list; LayOut pads every entry of a column to this width.
qsizetype LongestOf(const QStringList& aTexts) {
    qsizetype longest = 0;
    for (const QString& text : aTexts) {
        longest = std::max(longest, text.size());
    }
    return longest;
}

// Sorts the rows and drops duplicates so each item is listed once, in row order, and an unset
// source gives no rows. Example: {4, 1, 4} becomes {1, 4}.
QList<int> RowsInOrder(const std::function<QList<int>()>& aSource) {
    QList<int> rows = aSource ? aSource() : QList<int>();
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

QString SizeText(qint64 aSize) {
    return s_FormatSize(aSize, 1000);
}

} // namespace

// A function-local static, so the row callbacks last for the whole program and stay empty until
// assigned.
TSaveURLsSources& SaveURLsSources() {
    static TSaveURLsSources sources;
    return sources;
}

// exec blocks until the dialog closes, and the unique_ptr then deletes it, so the dialog does not
// outlive this call.
void TfrmSaveURLs::Show(TActionType pAction) {
    const auto form = std::make_unique<TfrmSaveURLs>(pAction, s_DialogOwner());
    form->exec();
}

void InstallSaveURLsDialog() {
    // Only the upload side is hooked here; each time the hook fires, a new dialog opens in upload
    // mode.
    UploadHooks().SaveURLsOfUploaded = [] { TfrmSaveURLs::Show(TActionType::atUpload); };
}

TfrmSaveURLs::TfrmSaveURLs(TActionType pAction, QWidget* parent)
    : TfrmQDVBase<QDialog>(parent), fvAction(pAction), LabelHeader(new QLabel(this)),
      GroupBox1(new QGroupBox(this)), checkFileName(new QCheckBox(GroupBox1)),
      checkFileSize(new QCheckBox(GroupBox1)), checkFileURL(new QCheckBox(GroupBox1)),
      GroupBox3(new QGroupBox(this)), radioLines(new QRadioButton(GroupBox3)),
      radioColumn(new QRadioButton(GroupBox3)), checkSpace(new QCheckBox(GroupBox3)),
      MemoURLs(new QPlainTextEdit(this)), btnSave(new QPushButton(this)),
      btnCopyToClipboard(new QPushButton(this)), btnClose(new QPushButton(this)) {
    setObjectName(QStringLiteral("frmSaveURLs"));
    setModal(true);
    // cMinWidth and cMinHeight are also the fallback size in ReadSettings.
    setMinimumSize(cMinWidth, cMinHeight);
    const std::pair<QWidget*, const char*> names[] = {{LabelHeader, "LabelHeader"},
                                                      {GroupBox1, "GroupBox1"},
                                                      {checkFileName, "checkFileName"},
                                                      {checkFileSize, "checkFileSize"},
                                                      {checkFileURL, "checkFileURL"},
                                                      {GroupBox3, "GroupBox3"},
                                                      {radioLines, "radioLines"},
                                                      {radioColumn, "radioColumn"},
                                                      {checkSpace, "checkSpace"},
                                                      {MemoURLs, "MemoURLs"},
                                                      {btnSave, "btnSave"},
                                                      {btnCopyToClipboard, "btnCopyToClipboard"},
                                                      {btnClose, "btnClose"}};
    for (const auto& [widget, name] : names) {
        widget->setObjectName(QLatin1String(name));
    }
    LabelHeader->setWordWrap(true);
    // If the INI cannot be opened, this stays the only checked box and neither radio button is
    // checked; ShowData then checks radioLines.
    checkFileURL->setChecked(true);
    // A fixed-pitch font is needed so the padded columns that LayOut builds line up.
    QFont fixed(QStringLiteral("Courier New"));
    fixed.setStyleHint(QFont::Monospace);
    fixed.setFixedPitch(true);
    MemoURLs->setFont(fixed);
    MemoURLs->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoURLs->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    for (QPushButton* button : {btnSave, btnCopyToClipboard, btnClose}) {
        // With autoDefault off, Enter in the memo or a checkbox does not press Save, Copy or
        // Close.
        button->setAutoDefault(false);
    }

    auto* values = new QVBoxLayout(GroupBox1);
    values->addWidget(checkFileName);
    values->addWidget(checkFileSize);
    values->addWidget(checkFileURL);
    auto* layoutBox = new QVBoxLayout(GroupBox3);
    layoutBox->addWidget(radioLines);
    layoutBox->addWidget(radioColumn);
    layoutBox->addWidget(checkSpace);
    // The two boxes share the width equally.
    auto* boxes = new QHBoxLayout;
    boxes->addWidget(GroupBox1, 1);
    boxes->addWidget(GroupBox3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnSave);
    buttons->addWidget(btnCopyToClipboard);
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LabelHeader);
    layout->addLayout(boxes);
    layout->addWidget(MemoURLs, 1);
    layout->addLayout(buttons);

    p_SetStrings();
    ReadSettings();
    // ShowData runs after ReadSettings, so the first listing uses the stored options.
    ShowData();
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             checkFileName, checkFileSize, checkFileURL, radioLines, radioColumn, checkSpace}) {
        // clicked fires only on user action, not on setChecked, so the setChecked calls in
        // ReadSettings and ShowData never re-enter ShowData.
        connect(button, &QAbstractButton::clicked, this, &TfrmSaveURLs::ShowData);
    }
    connect(btnSave, &QPushButton::clicked, this, &TfrmSaveURLs::btnSaveClick);
    connect(btnCopyToClipboard, &QPushButton::clicked, this, &TfrmSaveURLs::btnCopyToClipboardClick);
    // Close goes through reject and therefore through done, which saves the settings.
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmSaveURLs::p_SetStrings() {
    TfrmQDVBase<QDialog>::p_SetStrings();
    setWindowTitle(s_LangText(292));
    LabelHeader->setText(s_LangText(295));
    btnSave->setText(s_LangText(293));
    btnClose->setText(s_LangText(4));
    btnCopyToClipboard->setText(s_LangText(296));
    checkFileName->setText(s_LangText(120));
    checkFileSize->setText(s_LangText(36));
    checkFileURL->setText(s_LangText(215));
    GroupBox1->setTitle(QLatin1Char(' ') + s_LangText(324) + QLatin1Char(' '));
    GroupBox3->setTitle(QLatin1Char(' ') + s_LangText(326) + QLatin1Char(' '));
    radioLines->setText(s_LangText(327));
    radioColumn->setText(s_LangText(328));
    checkSpace->setText(s_LangText(329));
}

void TfrmSaveURLs::ReadSettings() {
    TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, false);
    if (!ini) {
        return;
    }
    resize(ini->ReadInteger(cSection, QStringLiteral("width"), cMinWidth),
           ini->ReadInteger(cSection, QStringLiteral("height"), cMinHeight));
    // The radio buttons are auto-exclusive within GroupBox3. If both keys are true, column wins
    // because it is applied second; if both are false, neither is checked and ShowData falls back
    // to lines.
    radioLines->setChecked(ini->ReadBool(cSection, QStringLiteral("lines"), true));
    radioColumn->setChecked(ini->ReadBool(cSection, QStringLiteral("column"), false));
    checkSpace->setChecked(ini->ReadBool(cSection, QStringLiteral("space"), false));
    checkFileName->setChecked(ini->ReadBool(cSection, QStringLiteral("filename"), false));
    checkFileSize->setChecked(ini->ReadBool(cSection, QStringLiteral("filesize"), false));
    checkFileURL->setChecked(ini->ReadBool(cSection, QStringLiteral("fileurl"), true));
    // The blank-line option only affects the one-value-per-line layout, so it is enabled only with
    // radioColumn.
    checkSpace->setEnabled(radioColumn->isChecked());
}

void TfrmSaveURLs::SaveSettings() const {
    TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, true);
    if (!ini) {
        return;
    }
    ini->WriteInteger(cSection, QStringLiteral("width"), width());
    ini->WriteInteger(cSection, QStringLiteral("height"), height());
    ini->WriteBool(cSection, QStringLiteral("lines"), radioLines->isChecked());
    ini->WriteBool(cSection, QStringLiteral("column"), radioColumn->isChecked());
    ini->WriteBool(cSection, QStringLiteral("space"), checkSpace->isChecked());
    ini->WriteBool(cSection, QStringLiteral("filename"), checkFileName->isChecked());
    ini->WriteBool(cSection, QStringLiteral("filesize"), checkFileSize->isChecked());
    ini->WriteBool(cSection, QStringLiteral("fileurl"), checkFileURL->isChecked());
}

void TfrmSaveURLs::done(int aResult) {
    // Saved before the base done, whatever the result, so closing with Close or Escape both keep
    // the options and size.
    SaveSettings();
    TfrmQDVBase<QDialog>::done(aResult);
}

// Fills three lists of equal length with one entry per listed item that has a non-empty URL.
// Values whose box is unchecked are stored as empty strings so the positions stay aligned. Rows
// with no item behind them are skipped.
void TfrmSaveURLs::CollectRows(QStringList& aNames, QStringList& aSizes, QStringList& aLinks) const {
    const bool name = checkFileName->isChecked();
    const bool size = checkFileSize->isChecked();
    const bool link = checkFileURL->isChecked();
    const auto take = [&](const QString& aName, qint64 aSize, const QString& aLink) {
        aNames.append(name ? aName : QString());
        aSizes.append(size ? SizeText(aSize) : QString());
        aLinks.append(link ? aLink : QString());
    };
    if (fvAction == TActionType::atDownload) {
        for (int row : RowsInOrder(SaveURLsSources().SelectedDownloadRows)) {
            const TDownloadPtr download = TuDownloadViews::GetListedDownload(row);
            const QString url = download ? download->fvURL.Get() : QString();
            if (!url.isEmpty()) {
                // Example: name unchecked, size and URL checked gives the entries (empty, size
                // text, URL).
                take(download->fvFileName.Get(), download->fvFileLength.load(), url);
            }
        }
    } else if (fvAction == TActionType::atUpload) {
        for (int row : RowsInOrder(SaveURLsSources().SelectedUploadRows)) {
            const TUploadPtr upload = TuUploadViews::GetListedUpload(row);
            const QString url = upload ? upload->upFileInfo.ufiServerURL.Get() : QString();
            if (!url.isEmpty()) {
                take(upload->upFileInfo.fnFileName(), upload->upFileInfo.ufiFileSize.load(), url);
            }
        }
    }
}

QStringList TfrmSaveURLs::LayOut(const QStringList& aNames, const QStringList& aSizes,
                                 const QStringList& aLinks, bool aColumn, bool aSpace) {
    QStringList lines;
    // The minimum guards against lists of different lengths.
    const qsizetype rows = std::min({aNames.size(), aSizes.size(), aLinks.size()});
    if (aColumn) {
        for (qsizetype i = 0; i < rows; ++i) {
            // Each value is trimmed and empty ones (unchecked boxes) are dropped. A row with only
            // the URL checked therefore gives one line, and aSpace adds a blank line after every
            // row.
            for (const QString& value : {aNames[i].trimmed(), aSizes[i].trimmed(), aLinks[i].trimmed()}) {
                if (!value.isEmpty()) {
                    lines.append(value);
                }
            }
            if (aSpace) {
                lines.append(QString());
            }
        }
        return lines;
    }
    // Widths are taken over the whole list. An unchecked column has width 0, so its padded text
    // stays empty and both the column and its three-blank separator drop out.
    const qsizetype nameWidth = LongestOf(aNames);
    const qsizetype sizeWidth = LongestOf(aSizes);
    const qsizetype linkWidth = LongestOf(aLinks);
    for (qsizetype i = 0; i < rows; ++i) {
        const QString name = aNames[i].leftJustified(nameWidth);
        // Sizes are right-aligned. Example: sizes "9" and "10" give width 2, so "9" becomes " 9"
        // and lines up with "10".
        const QString size = aSizes[i].rightJustified(sizeWidth);
        // Links are padded as well, so lines with shorter links keep trailing spaces.
        const QString link = aLinks[i].leftJustified(linkWidth);
        QString line;
        if (!name.isEmpty()) {
            line += name + cBlanks;
        }
        if (!size.isEmpty()) {
            line += size + cBlanks;
        }
        if (!link.isEmpty()) {
            line += link;
        }
        lines.append(line);
    }
    return lines;
}

void TfrmSaveURLs::ShowData() {
    checkSpace->setEnabled(radioColumn->isChecked());
    MemoURLs->clear();
    // Neither button can be checked only after the settings left both unchecked; lines is then
    // chosen before the layout is read below.
    if (!radioLines->isChecked() && !radioColumn->isChecked()) {
        radioLines->setChecked(true);
    }
    QStringList names;
    QStringList sizes;
    QStringList links;
    CollectRows(names, sizes, links);
    // When nothing is selected or no item has a URL, the memo stays empty.
    if (names.isEmpty()) {
        return;
    }
    MemoURLs->setPlainText(LayOut(names, sizes, links, radioColumn->isChecked(), checkSpace->isChecked())
                               .join(QLatin1Char('\n')));
}

void TfrmSaveURLs::btnSaveClick() {
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("SaveDialog1"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDirectory(GetSettings()->Folders()->DefaultSaveDir());
    dialog.setNameFilters({QStringLiteral("(*.*) (*)"), QStringLiteral("TXT (*.txt)")});
    // txt is appended when the chosen name has no suffix.
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    s_PrepareFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    // A new file replaces the old one only once it is written whole.
    QSaveFile file(dialog.selectedFiles().constFirst());
    QString text = MemoURLs->toPlainText();
    // The trailing newline ends the file with a line break; an empty memo writes an empty file.
    if (!text.isEmpty()) {
        text += QLatin1Char('\n');
    }
    const QByteArray bytes = text.toUtf8();
    // A failed open, a short write or a failed commit all show text 294. Without a commit,
    // QSaveFile discards its temporary file and the existing file stays untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        s_ShowError(s_LangText(294));
    }
}

void TfrmSaveURLs::btnCopyToClipboardClick() {
    try {
        TuSharedClipboard::QDVSetCliboardAsText(MemoURLs->toPlainText());
    } catch (const Exception& e) {
        // The message is HTML-escaped so its text is not read as rich text in the error box.
        s_ShowError(e.Message().toHtmlEscaped());
    }
}
