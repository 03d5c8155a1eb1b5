#include "fAlertPopup.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int cScreenMargin = 5;

QLabel* PlainLabel(const QString& aText, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(aText);
    return label;
}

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
    QString text = aText;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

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
    connect(close, &QToolButton::clicked, this, &QWidget::hide);
    header->addWidget(product, 1);
    header->addWidget(close);
    layout->addLayout(header);
    FMessages = new QVBoxLayout;
    layout->addLayout(FMessages);
}

void TfrmAlertPopup::AddMessage(tQDVAlertMsgType aKind, const QString& aTitle, const QString& aShownName,
                                int aLinkKey) {
    auto* message = new QWidget(this);
    message->setObjectName(QStringLiteral("message"));
    auto* layout = new QVBoxLayout(message);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* rule = new QFrame(message);
    rule->setFrameShape(QFrame::HLine);
    layout->addWidget(rule);
    auto* heading = new QHBoxLayout;
    auto* picture = new QLabel(message);
    picture->setPixmap(PictureOf(aKind, style()));
    heading->addWidget(picture);
    heading->addWidget(PlainLabel(aTitle, message), 1);
    layout->addLayout(heading);
    if (aLinkKey >= 0) {
        auto* link = new QPushButton(ButtonText(aShownName), message);
        link->setObjectName(QStringLiteral("link"));
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        link->setFocusPolicy(Qt::NoFocus);
        link->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); font-style: italic;"
                                           " text-align: left; border: none; }"));
        connect(link, &QPushButton::clicked, this, [this, aLinkKey] { emit LinkClicked(aLinkKey); });
        layout->addWidget(link);
    } else {
        QLabel* line = PlainLabel(aShownName, message);
        line->setObjectName(QStringLiteral("line"));
        if (aKind == tQDVAlertMsgType::amtWarning) {
            line->setStyleSheet(QStringLiteral("color: #FF0000;"));
        }
        layout->addWidget(line);
    }
    FMessages->addWidget(message);
    // Counted by the layout at once, though the window is hidden: the size
    // worked out before showing is the one shown.
    message->show();
}

void TfrmAlertPopup::ClearMessages() {
    while (QLayoutItem* item = FMessages->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

int TfrmAlertPopup::MessageCount() const {
    return FMessages->count();
}

void TfrmAlertPopup::ShowInCorner() {
    // The messages of the batch before are gone and the new ones in.  A
    // hidden window's layouts wait for it to show, which would show it at
    // the former batch's size first: they are worked out now, inner first.
    QWidget* box = FMessages->parentWidget();
    for (QLayout* inner : {box->layout(), layout()}) {
        inner->invalidate();
        inner->activate();
        box->updateGeometry();
    }
    adjustSize();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QRect area = screen->availableGeometry();
        move(area.right() - width() - cScreenMargin + 1, area.bottom() - height() - cScreenMargin + 1);
    }
    show();
}
