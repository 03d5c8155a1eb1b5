#pragma once

#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

// Pieces the small dialogs share: buttons, the centred button row, the
// heading and the HTML label texts.  Main thread only.

// A named push button; the default button answers Enter, the others do not.
QPushButton* NewDialogButton(QWidget* parent, const char* aName, bool aDefault);
// The two buttons side by side in the middle of a row.
QHBoxLayout* NewCentredButtonRow(QPushButton* aFirst, QPushButton* aSecond);
// A bold heading in a panel; plain text, so a name from the service adds no markup.
QLabel* NewPanelHeading(QWidget* parent);
// A picture and a rich-text heading beside it.
QWidget* NewHeadingPanel(QWidget* parent, QLabel*& aPicture, QLabel*& aHeading);
// A label text in the dialogs' Verdana font of that HTML size, escaped.
QString s_VerdanaLabelHtml(const QString& aText, int aSize = 9);
