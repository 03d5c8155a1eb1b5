/*
 * Builds the widgets the small dialogs share, each with the given parent and an object name, plus
 * the escaped HTML for Verdana label texts; the caller adds the returned pieces to its own
 * layouts.
 */
#include "uShared.DialogParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

QPushButton* NewDialogButton(QWidget* parent, const char* aName, bool aDefault) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(aName));
    button->setDefault(aDefault);
    // Auto-default is off for the other buttons, so a focused button that is not the default does
    // not take Enter.
    button->setAutoDefault(aDefault);
    return button;
}

// The stretches on both sides split the spare width equally, which centres the pair; the row has
// no parent until the caller adds it to a layout.
QHBoxLayout* NewCentredButtonRow(QPushButton* aFirst, QPushButton* aSecond) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(aFirst);
    row->addWidget(aSecond);
    row->addStretch();
    return row;
}

QLabel* NewPanelHeading(QWidget* parent) {
    auto* heading = new QLabel(parent);
    heading->setObjectName(QStringLiteral("Panel"));
    heading->setTextFormat(Qt::PlainText);
    heading->setFrameShape(QFrame::StyledPanel);
    heading->setMinimumHeight(32);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    return heading;
}

QWidget* NewHeadingPanel(QWidget* parent, QLabel*& aPicture, QLabel*& aHeading) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("AdvSmoothPanel1"));
    aPicture = new QLabel(panel);
    aPicture->setObjectName(QStringLiteral("imgPanel"));
    // The picture is fixed at 27 by 27 and aligned to the top, so a heading that wraps grows
    // downward beside it.
    aPicture->setFixedSize(27, 27);
    aHeading = new QLabel(panel);
    aHeading->setObjectName(QStringLiteral("lblHeading"));
    // Rich text, so markup in the heading is rendered rather than shown as characters.
    aHeading->setTextFormat(Qt::RichText);
    aHeading->setWordWrap(true);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(aPicture, 0, Qt::AlignTop);
    layout->addWidget(aHeading, 1);
    return panel;
}

QString s_VerdanaLabelHtml(const QString& aText, int aSize) {
    // A point size: in Qt's rich text a FONT tag's size is HTML's 1..7 scale,
    // on which 9 is the largest font there is.
    return QStringLiteral("<span style=\"font-family:Verdana; font-size:%1pt\">%2</span>")
        .arg(aSize)
        .arg(aText.toHtmlEscaped());
}
