#pragma once

#include "fQDVBase.h"
#include "uGlobals.h"

#include <QDialog>
#include <QList>
#include <QStringList>

#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

// Where the save-links dialog finds the selected rows of the download and
// upload lists: the list frames set these; unset, nothing is selected.
struct TSaveURLsSources {
    std::function<QList<int>()> SelectedDownloadRows;
    std::function<QList<int>()> SelectedUploadRows;
};
TSaveURLsSources& SaveURLsSources();

// The names, sizes and links of the selected downloads or uploads as text,
// one row a line or one value a line, to copy or save in a text file.
class TfrmSaveURLs : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    // Creates, shows and frees the dialog for atDownload or atUpload.
    static void Show(TActionType pAction);

    explicit TfrmSaveURLs(TActionType pAction, QWidget* parent = nullptr);

    void p_SetStrings() override;

    // The values of the rows laid out: with aColumn each non-empty value on
    // a line of its own (and an empty line after each row with aSpace);
    // otherwise one line a row, names and links padded on the right, sizes
    // on the left, to the longest of their kind.
    static QStringList LayOut(const QStringList& aNames, const QStringList& aSizes, const QStringList& aLinks,
                              bool aColumn, bool aSpace);

    static constexpr int cMinWidth = 500;
    static constexpr int cMinHeight = 400;

protected:
    void done(int aResult) override;

private:
    void ReadSettings();
    void SaveSettings() const;
    void ShowData();
    void CollectRows(QStringList& aNames, QStringList& aSizes, QStringList& aLinks) const;
    void btnSaveClick();
    void btnCopyToClipboardClick();

    TActionType fvAction;

    QLabel* LabelHeader;
    QGroupBox* GroupBox1;
    QCheckBox* checkFileName;
    QCheckBox* checkFileSize;
    QCheckBox* checkFileURL;
    QGroupBox* GroupBox3;
    QRadioButton* radioLines;
    QRadioButton* radioColumn;
    QCheckBox* checkSpace;
    QPlainTextEdit* MemoURLs;
    QPushButton* btnSave;
    QPushButton* btnCopyToClipboard;
    QPushButton* btnClose;
};

// Makes the dialog what the upload side's "save links" opens.
void InstallSaveURLsDialog();
