/*
 * Shows the program's message box and remembers answers. Show first looks up a remembered answer
 * for the key in the settings and returns it without showing anything when it is a whole number in
 * int range. Otherwise it builds the box, runs it modally and, when the box is ticked, stores the
 * answer. The constructor sets the texts first and then lays out. FormShowLayout grows the window
 * by the message's extra wrapped lines, caps it at the screen height and places the picture, the
 * scroll area, the buttons and the box. Clicked links go to OpenClickedLink, and Esc and the close
 * box become answers through reject and closeEvent.
 */
#include "fBoxInfo.h"

#include "uGlobalQDVLog.h"
#include "uSettings.Language.h"
#include "uSettings.h"
#include "uShared.Format.h"
#include "uShared.Forms.h"
#include "uShared.System.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTextDocumentFragment>
#include <QUrl>

#include <limits>
#include <memory>

namespace {

// Splits on CRLF, CR or LF; "\r\n" comes first in the alternation, so a CRLF pair gives one break
// and not an empty line between. Text with no break yields a single element, so the result is
// never empty.
QStringList MessageLines(const QString& aMsg) {
    return aMsg.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
}

// The warning and yes/no warning kinds, and any value outside the listed cases, get the warning
// picture.
QStyle::StandardPixmap KindPicture(TBOXFormType kind) {
    switch (kind) {
    case TBOXFormType::bftMsg:
        return QStyle::SP_MessageBoxInformation;
    case TBOXFormType::bftYesNo:
        return QStyle::SP_MessageBoxQuestion;
    case TBOXFormType::bftError:
        return QStyle::SP_MessageBoxCritical;
    case TBOXFormType::bftWarning:
    case TBOXFormType::bftYesNoWarn:
        break;
    }
    return QStyle::SP_MessageBoxWarning;
}

// Only these two kinds get two buttons, the question texts and the centring of both buttons.
bool IsQuestion(TBOXFormType kind) {
    return kind == TBOXFormType::bftYesNo || kind == TBOXFormType::bftYesNoWarn;
}

// The remembered answer of the key, when it is a whole number.
std::optional<int> RememberedAnswer(const QString& key) {
    // A value that does not parse, or lies outside int range (for example "3000000000"), gives no
    // answer, so the box is shown again.
    qint64 value = 0;
    if (!s_TryStrToInt64(GetSettings()->lastBoxInfoResults().Values(key), value) ||
        value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

void RememberAnswer(const QString& key, int answer, bool persist) {
    TStringList& results = GetSettings()->lastBoxInfoResults();
    // Setting the object each time means a later answer that is not persisted clears the
    // persistence mark of an earlier one under the same key.
    results.SetValue(key, QString::number(answer));
    // The object only marks an entry that is written to "setup.ini" at exit.
    results.SetObject(results.IndexOfName(key), persist ? static_cast<void*>(GetSettings()) : nullptr);
}

} // namespace

int TfrmBoxInfo::Show(const QString& pMsg, const QString& pCaption, TBOXFormType pBOXFormType,
                      const QString& lastResultID, bool DoPersistlastResultID) {
    // hasKey also decides whether the box is shown, so a call without a key can neither read nor
    // store an answer.
    const bool hasKey = !lastResultID.isEmpty();
    if (hasKey) {
        if (const std::optional<int> remembered = RememberedAnswer(lastResultID)) {
            return *remembered;
        }
    }
    // Freed on every way out, also when showing it raises.
    const auto box = std::make_unique<TfrmBoxInfo>(pMsg, pCaption, pBOXFormType, hasKey, s_DialogOwner());
    const int answer = box->exec();
    // mrCancel is stored too when the box is ticked and the window is closed. For example, a
    // ticked No makes later calls with the same key return 7 at once.
    if (hasKey && box->DontAskChecked()) {
        RememberAnswer(lastResultID, answer, DoPersistlastResultID);
    }
    return answer;
}

TfrmBoxInfo::TfrmBoxInfo(const QString& pMsg, const QString& pCaption, TBOXFormType pBOXFormType,
                         bool showDontAsk, QWidget* parent)
    : TfrmQDVBase<QDialog>(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), fvCaption(pCaption),
      fvBoxFormType(pBOXFormType), fvMsg(pMsg), AdvSmoothPanel1(new QWidget(this)),
      imgKind(new QLabel(AdvSmoothPanel1)), scrMessage(new QScrollArea(AdvSmoothPanel1)),
      lblMessage(new QLabel), btnOK(new QPushButton(this)), btnNo(new QPushButton(this)),
      cbDontAsk(new QCheckBox(this)) {
    setObjectName(QStringLiteral("frmBoxInfo"));
    setModal(true);
    AdvSmoothPanel1->setObjectName(QStringLiteral("AdvSmoothPanel1"));
    AdvSmoothPanel1->setAutoFillBackground(true);
    imgKind->setObjectName(QStringLiteral("imgKind"));
    scrMessage->setObjectName(QStringLiteral("scrMessage"));
    scrMessage->setFrameShape(QFrame::NoFrame);
    scrMessage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrMessage->setWidgetResizable(true);
    scrMessage->setWidget(lblMessage);
    lblMessage->setObjectName(QStringLiteral("lblMessage"));
    lblMessage->setTextFormat(Qt::RichText);
    lblMessage->setWordWrap(true);
    lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblMessage->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Links never go to Qt's own opener: only ours knows which are safe.
    lblMessage->setOpenExternalLinks(false);
    connect(lblMessage, &QLabel::linkActivated, this, &TfrmBoxInfo::OpenClickedLink);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, [this] { done(mrYes); });
    btnNo->setObjectName(QStringLiteral("btnNo"));
    btnNo->setAutoDefault(false);
    connect(btnNo, &QPushButton::clicked, this, [this] { done(mrNo); });
    cbDontAsk->setObjectName(QStringLiteral("cbDontAsk"));
    cbDontAsk->setVisible(showDontAsk);
    // Texts come before the layout, because FormShowLayout sizes the box from its text with
    // adjustSize and uses that width when centring the buttons.
    p_SetStrings();
    FormShowLayout();
    btnOK->setFocus();
}

bool TfrmBoxInfo::DontAskChecked() const {
    // isHidden and not isVisible: this is called after exec, when the closed dialog's children are
    // no longer visible, yet the box still reports the setVisible call it got.
    return !cbDontAsk->isHidden() && cbDontAsk->isChecked();
}

void TfrmBoxInfo::p_SetStrings() {
    TfrmQDVBase<QDialog>::p_SetStrings();
    const TLanguageManager* language = GetLanguageManager();
    QString caption;
    // These are the one-button defaults, and the question kinds replace all three below;
    // secondButton stays empty because btnNo is hidden then.
    QString firstButton = language->GetTranslatedText(370);
    QString secondButton;
    QString dontAsk = language->GetTranslatedText(453);
    switch (fvBoxFormType) {
    case TBOXFormType::bftMsg:
        caption = language->GetTranslatedText(369);
        break;
    case TBOXFormType::bftYesNo:
        caption = language->GetTranslatedText(371);
        break;
    case TBOXFormType::bftYesNoWarn:
        caption = language->GetTranslatedText(568);
        break;
    case TBOXFormType::bftWarning:
        caption = language->GetTranslatedText(568);
        break;
    case TBOXFormType::bftError:
        caption = language->GetTranslatedText(89);
        break;
    }
    if (IsQuestion(fvBoxFormType)) {
        firstButton = language->GetTranslatedText(472);
        secondButton = language->GetTranslatedText(473);
        dontAsk = language->GetTranslatedText(421);
    }
    // A non-empty caption from the caller wins over the kind's text.
    setWindowTitle(fvCaption.isEmpty() ? caption : fvCaption);
    btnOK->setText(firstButton);
    btnNo->setText(secondButton);
    cbDontAsk->setText(QStringLiteral("  ") + dontAsk);
}

int TfrmBoxInfo::ExtraLineCount(const QString& aMsg, const QFontMetrics& aMetrics, int aPanelWidth) {
    // The floor of 1 keeps the division below from dividing by zero when the panel is no wider
    // than its two margins.
    const int textWidth = qMax(1, aPanelWidth - 2 * cCaptionLeft);
    int lines = 0;
    for (const QString& line : MessageLines(aMsg)) {
        if (line.isEmpty()) {
            ++lines;
            continue;
        }
        // Measured as shown: markup takes no room.
        const QString shown = QTextDocumentFragment::fromHtml(line).toPlainText();
        // This is the wrapped line count rounded up, with at least one line. With textWidth 389
        // (469 − 2·40): 800 px gives 799/389+1 = 3, 389 px gives 1, and a line that shows nothing
        // gives 0/389+1 = 1.
        lines += qMax(0, aMetrics.horizontalAdvance(shown) - 1) / textWidth + 1;
    }
    // The first line fits the base height. For example, two short lines and one "<li>" give 2 − 1
    // + 1 = 2 extra lines.
    return lines - 1 + s_CountOccurrences(QStringLiteral("<li>"), aMsg, false);
}

void TfrmBoxInfo::FormShowLayout() {
    constexpr int buttonHeight = 25;
    constexpr int bottomMargin = 12;
    const QFontMetrics metrics(lblMessage->font());
    const int extraLines = ExtraLineCount(fvMsg, metrics, cClientWidth);
    // With 2 extra lines and a font height of 16 the window grows by 32 px, to 171.
    const int extraHeight = extraLines > 0 ? metrics.height() * extraLines : 0;
    // Beyond the screen cap the height stops growing and the message scrolls inside scrMessage.
    const int height = qMin(cClientHeight + extraHeight, MaxClientHeight());
    setFixedSize(cClientWidth, height);
    AdvSmoothPanel1->setGeometry(0, 0, cClientWidth, height);

    const int pictureSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    imgKind->setPixmap(style()->standardIcon(KindPicture(fvBoxFormType), nullptr, this).pixmap(pictureSize));
    // The picture is centred in the left margin and is at most cCaptionLeft square; a 32 px
    // picture sits at x = (40 − 32)/2 = 4.
    imgKind->setGeometry((cCaptionLeft - qMin(pictureSize, cCaptionLeft)) / 2, cCaptionTop,
                         qMin(pictureSize, cCaptionLeft), qMin(pictureSize, cCaptionLeft));
    const int buttonTop = height - bottomMargin - buttonHeight;
    // At the base height, buttonTop = 139 − 12 − 25 = 102, so the message area is 102 − 30 − 6 =
    // 66 px tall.
    scrMessage->setGeometry(cCaptionLeft, cCaptionTop, cClientWidth - 2 * cCaptionLeft,
                            buttonTop - cCaptionTop - 6);
    // Line breaks of the text are line breaks on the panel, as the line count
    // above assumes.
    lblMessage->setText(MessageLines(fvMsg).join(QStringLiteral("<br>")));

    // Both buttons get the same row and size; s_CenterButtons sets their horizontal places.
    btnOK->setGeometry(0, buttonTop, 85, buttonHeight);
    btnNo->setGeometry(0, buttonTop, 85, buttonHeight);
    cbDontAsk->adjustSize();
    cbDontAsk->move(bottomMargin, buttonTop + (buttonHeight - cbDontAsk->height()) / 2);
    // s_CenterButtons gets half the box's width when the box is shown, else 0.
    const int offset = cbDontAsk->isHidden() ? 0 : cbDontAsk->width() / 2;
    if (IsQuestion(fvBoxFormType)) {
        s_CenterButtons(btnOK, btnNo, cClientWidth, offset);
        // Showing btnNo here is what makes reject answer mrNo.
        btnNo->show();
    } else {
        s_CenterButtons(btnOK, nullptr, cClientWidth, offset);
        btnNo->hide();
    }
}

int TfrmBoxInfo::MaxClientHeight() const {
    // Room for the window's title bar and frame.
    constexpr int frameAllowance = 64;
    const QScreen* screen = this->screen();
    if (!screen) {
        // Without a screen the height has no cap.
        return std::numeric_limits<int>::max();
    }
    // Never less than the base height. With 160 px available, 160 − 64 = 96 gives 139.
    return qMax(cClientHeight, screen->availableGeometry().height() - frameAllowance);
}

void TfrmBoxInfo::OpenClickedLink(const QString& aLink) {
    // The message may hold addresses from the service: only web and mail
    // links open, never a local path or another kind of address.
    if (!s_OpenWebLink(aLink)) {
        // Only the kind of address: the rest may carry a token.
        GetGlobalLogger()->qdvSendDebugWarning(QStringLiteral("Link in a message box not opened, scheme: ") +
                                               QUrl(aLink).scheme());
    }
}

void TfrmBoxInfo::reject() {
    // Esc answers No while the second button is shown; in a box with one
    // button it closes the box like its close box.
    done(btnNo->isHidden() ? mrCancel : mrNo);
}

void TfrmBoxInfo::closeEvent(QCloseEvent* event) {
    // Setting the result before accepting makes exec return mrCancel for the close box.
    done(mrCancel);
    event->accept();
}
