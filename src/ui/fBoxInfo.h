#pragma once

#include "fQDVBase.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;

enum class TBOXFormType { bftMsg, bftYesNo, bftWarning, bftError, bftYesNoWarn };

// The answers of the message box, as callers and "setup.ini" know them.
inline constexpr int mrCancel = 2; // closed with the close box
inline constexpr int mrYes = 6;    // the first button
inline constexpr int mrNo = 7;     // the second button, or Esc while it is shown

// The one message box of the program: an HTML text beside the picture of its
// kind, one or two buttons and, for a question with an answer key, a box
// that remembers the answer.
class TfrmBoxInfo : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    // Answers the remembered answer of lastResultID without showing
    // anything when it is a whole number; else shows the box modally and
    // answers mrYes, mrNo or mrCancel.  With the box ticked the answer is
    // remembered for lastResultID: stored in "setup.ini" when
    // DoPersistlastResultID is set, else only for this run.  pMsg is HTML:
    // text from the service or a file goes in escaped (s_BoxText).
    static int Show(const QString& pMsg, const QString& pCaption, TBOXFormType pBOXFormType,
                    const QString& lastResultID = QString(), bool DoPersistlastResultID = false);

    TfrmBoxInfo(const QString& pMsg, const QString& pCaption, TBOXFormType pBOXFormType, bool showDontAsk,
                QWidget* parent = nullptr);

    void p_SetStrings() override;
    bool DontAskChecked() const;

    // The client size before the message grows it.
    static constexpr int cClientWidth = 469;
    static constexpr int cClientHeight = 139;
    // The message's left and top margin on the panel.
    static constexpr int cCaptionLeft = 40;
    static constexpr int cCaptionTop = 30;

    // The tallest client height that still fits the screen, so the buttons
    // stay on it; a longer message scrolls.
    int MaxClientHeight() const;

    // How many text lines the message needs beyond the first: the wrapped
    // lines of every line of it, less one, plus one per "<li>".
    static int ExtraLineCount(const QString& aMsg, const QFontMetrics& aMetrics, int aPanelWidth);

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormShowLayout();
    void OpenClickedLink(const QString& aLink);

    QString fvCaption;
    TBOXFormType fvBoxFormType;
    QString fvMsg;

    QWidget* AdvSmoothPanel1;
    QLabel* imgKind;
    QScrollArea* scrMessage;
    QLabel* lblMessage;
    QPushButton* btnOK;
    QPushButton* btnNo;
    QCheckBox* cbDontAsk;
};
