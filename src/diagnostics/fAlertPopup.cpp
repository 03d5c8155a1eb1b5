/*
 * A frameless, always-on-top tool window that lists alert messages a page at a time in the
 * bottom-right corner of the primary screen. AddMessage only stores a message in FAll. Widgets are
 * built by ShowPage for the page shown: it rebuilds the message area, updates the pager, and
 * refits and moves the window. ShowInCorner shows page 0 and then the window. The pager buttons
 * turn pages and emit PageTurned, and clicking a message's link emits LinkClicked with that
 * message's key.
 */
#include "fAlertPopup.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The gap in pixels kept between the window and the right and bottom edges of the screen's
// available area.
constexpr int cScreenMargin = 5;

// Plain text, so a title or name containing markup is shown literally and not rendered as rich
// text.
QLabel* PlainLabel(const QString& aText, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(aText);
    return label;
}

// Picks the standard picture for a message kind: both download kinds share the down arrow, and any
// kind not listed keeps the information picture. The pixmap is sized to the style's small-icon
// metric.
QPixmap PictureOf(tQDVAlertMsgType aKind, const QStyle* aStyle) {
    QStyle::StandardPixmap picture = QStyle::SP_MessageBoxInformation;
    switch (aKind) {
    case tQDVAlertMsgType::amtWarning:
        picture = QStyle::SP_MessageBoxWarning;
        break;
    case tQDVAlertMsgType::amtDownload:
    case tQDVAlertMsgType::amtAutoDownload:
        picture = QStyle::SP_ArrowDown;
        break;
    case tQDVAlertMsgType::amtUpload:
        picture = QStyle::SP_ArrowUp;
        break;
    default:
        break;
    }
    const int size = aStyle->pixelMetric(QStyle::PM_SmallIconSize);
    return aStyle->standardIcon(picture).pixmap(size, size);
}

// A button text shows "&" as a mnemonic mark unless it is doubled.
QString ButtonText(const QString& aText) {
    // For example "A&B" becomes "A&&B", which the button shows as "A&B" with no mnemonic.
    QString text = aText;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

// The flags, together with WA_ShowWithoutActivating, let the popup appear without taking focus
// from the window the user is working in. The object names let code and style sheets find the
// parts.
TfrmAlertPopup::TfrmAlertPopup(QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("fTMSAlertWindow"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);

    auto* layout = new QVBoxLayout(frame);
    auto* header = new QHBoxLayout;
    QLabel* product = PlainLabel(QString::fromLatin1(cAlertProductTitle), frame);
    product->setObjectName(QStringLiteral("lblProduct"));
    auto* close = new QToolButton(frame);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setText(QStringLiteral("\u00D7"));
    close->setAutoRaise(true);
    // Close only hides the window. The stored messages stay, so the next ShowInCorner shows them
    // again.
    connect(close, &QToolButton::clicked, this, &QWidget::hide);
    header->addWidget(product, 1);
    header->addWidget(close);
    layout->addLayout(header);
    // Starts empty; ShowPage fills it with the current page's message widgets.
    FMessages = new QVBoxLayout;
    layout->addLayout(FMessages);

    FPager = new QWidget(frame);
    FPager->setObjectName(QStringLiteral("pager"));
    auto* pager = new QHBoxLayout(FPager);
    pager->setContentsMargins(0, 0, 0, 0);
    FPrevious = new QToolButton(FPager);
    FPrevious->setObjectName(QStringLiteral("btnPrevious"));
    FPrevious->setText(QStringLiteral("\u2039"));
    FPrevious->setAutoRaise(true);
    FPageLabel = PlainLabel(QString(), FPager);
    FPageLabel->setObjectName(QStringLiteral("lblPage"));
    FPageLabel->setAlignment(Qt::AlignCenter);
    FNext = new QToolButton(FPager);
    FNext->setObjectName(QStringLiteral("btnNext"));
    FNext->setText(QStringLiteral("\u203A"));
    FNext->setAutoRaise(true);
    // The window takes no focus, so its buttons take none either.
    for (QToolButton* button : {FPrevious, FNext}) {
        button->setFocusPolicy(Qt::NoFocus);
    }
    // ShowPage clamps the page number, so a click at either end cannot leave the valid range.
    connect(FPrevious, &QToolButton::clicked, this, [this] {
        ShowPage(FPage - 1);
        emit PageTurned();
    });
    connect(FNext, &QToolButton::clicked, this, [this] {
        ShowPage(FPage + 1);
        emit PageTurned();
    });
    pager->addWidget(FPrevious);
    pager->addWidget(FPageLabel, 1);
    pager->addWidget(FNext);
    // Hidden until ShowPage finds more than one page.
    FPager->hide();
    layout->addWidget(FPager);
}

void TfrmAlertPopup::AddMessage(tQDVAlertMsgType aKind, const QString& aTitle, const QString& aShownName,
                                int aLinkKey) {
    // Only stores the message; nothing on screen changes until ShowPage or ShowInCorner runs.
    FAll.append({aKind, aTitle, aShownName, aLinkKey});
}

// Builds one message: a dividing rule, then the picture and the title, then either a link button
// or a plain line below them. The widget is owned by the popup and is deleted by
// RemovePageWidgets.
QWidget* TfrmAlertPopup::MessageWidget(const TMessage& aMessage) {
    auto* message = new QWidget(this);
    message->setObjectName(QStringLiteral("message"));
    auto* layout = new QVBoxLayout(message);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* rule = new QFrame(message);
    rule->setFrameShape(QFrame::HLine);
    layout->addWidget(rule);
    auto* heading = new QHBoxLayout;
    auto* picture = new QLabel(message);
    picture->setPixmap(PictureOf(aMessage.Kind, style()));
    heading->addWidget(picture);
    heading->addWidget(PlainLabel(aMessage.Title, message), 1);
    layout->addLayout(heading);
    // A negative key means the message has no link. The key is captured by value so that each
    // button emits its own key.
    if (aMessage.LinkKey >= 0) {
        auto* link = new QPushButton(ButtonText(aMessage.ShownName), message);
        link->setObjectName(QStringLiteral("link"));
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        link->setFocusPolicy(Qt::NoFocus);
        link->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); font-style: italic;"
                                           " text-align: left; border: none; }"));
        connect(link, &QPushButton::clicked, this, [this, key = aMessage.LinkKey] { emit LinkClicked(key); });
        layout->addWidget(link);
    } else {
        QLabel* line = PlainLabel(aMessage.ShownName, message);
        line->setObjectName(QStringLiteral("line"));
        // Only the plain line of a warning is drawn in red; a warning with a link keeps the link
        // style.
        if (aMessage.Kind == tQDVAlertMsgType::amtWarning) {
            line->setStyleSheet(QStringLiteral("color: #FF0000;"));
        }
        layout->addWidget(line);
    }
    return message;
}

void TfrmAlertPopup::ClearMessages() {
    FAll.clear();
    // Resets to the first page and deletes the shown widgets; the pager is not updated until the
    // next ShowPage.
    FPage = 0;
    RemovePageWidgets();
}

void TfrmAlertPopup::RemovePageWidgets() {
    // takeAt(0) returns null once the layout is empty, which ends the loop. A non-widget item
    // gives a null widget, and deleting null does nothing.
    while (QLayoutItem* item = FMessages->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

int TfrmAlertPopup::MessageCount() const {
    return static_cast<int>(FAll.size());
}

int TfrmAlertPopup::PageCount() const {
    // Ceiling division with a floor of 1. No messages still gives one page, and cPageSize + 1
    // messages give two.
    return std::max(1, static_cast<int>((FAll.size() + cPageSize - 1) / cPageSize));
}

void TfrmAlertPopup::ShowPage(int aPage) {
    // Out-of-range requests are clamped: -1 becomes 0, and with no messages the page is 0 and
    // shows nothing.
    FPage = std::clamp(aPage, 0, PageCount() - 1);
    RemovePageWidgets();
    // The index of the page's first message. The loop stops at whichever comes first, the end of
    // the page or the end of FAll, so the last page may be short.
    const qsizetype first = qsizetype(FPage) * cPageSize;
    for (qsizetype i = first; i < std::min(first + cPageSize, FAll.size()); ++i) {
        QWidget* message = MessageWidget(FAll.at(i));
        FMessages->addWidget(message);
        // Counted by the layout at once, though the window may be hidden:
        // the size worked out before showing is the one shown.
        message->show();
    }
    FPager->setVisible(PageCount() > 1);
    FPrevious->setEnabled(FPage > 0);
    FNext->setEnabled(FPage + 1 < PageCount());
    // One-based for display; page index 1 of 3 shows "2/3".
    FPageLabel->setText(QStringLiteral("%1/%2").arg(FPage + 1).arg(PageCount()));
    // Runs after every rebuild, since the page's height changes with its number of messages.
    FitInCorner();
}

void TfrmAlertPopup::ShowInCorner() {
    // Always starts from the first page, whichever page was shown before.
    ShowPage(0);
    show();
}

void TfrmAlertPopup::FitInCorner() {
    // The messages of the page before are gone and the new ones in.  A
    // hidden window's layouts wait for it to show, which would show it at
    // the former page's size first: they are worked out now, inner first.
    QWidget* box = FMessages->parentWidget();
    // The frame's layout goes first, then the window's, so the outer layout sees the inner size
    // hint already updated.
    for (QLayout* inner : {box->layout(), layout()}) {
        inner->invalidate();
        inner->activate();
        box->updateGeometry();
    }
    adjustSize();
    QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen the window is resized but not moved.
    if (screen != nullptr) {
        const QRect area = screen->availableGeometry();
        // QRect's right() and bottom() give the last pixel inside the area, hence the +1. For an
        // area spanning 0–1919 and a width of 300, x = 1919 − 300 − 5 + 1 = 1615, so the window
        // covers 1615–1914 and leaves 5 pixels free.
        move(area.right() - width() - cScreenMargin + 1, area.bottom() - height() - cScreenMargin + 1);
    }
}
