#include "uShared.DialogParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

QPushButton* NewDialogButton(QWidget* parent, const char* aName, bool aDefault) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(aName));
    button->setDefault(aDefault);
    button->setAutoDefault(aDefault);
    return button;
}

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
    aPicture->setFixedSize(27, 27);
    aHeading = new QLabel(panel);
    aHeading->setObjectName(QStringLiteral("lblHeading"));
    aHeading->setTextFormat(Qt::RichText);
    aHeading->setWordWrap(true);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(aPicture, 0, Qt::AlignTop);
    layout->addWidget(aHeading, 1);
    return panel;
}

QString s_VerdanaLabelHtml(const QString& aText, int aSize) {
    return QStringLiteral("<FONT  size=\"%1\" face=\"Verdana\">%2</FONT>")
        .arg(aSize)
        .arg(aText.toHtmlEscaped());
}
