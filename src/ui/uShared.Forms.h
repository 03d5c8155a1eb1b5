#pragma once

#include <QSize>
#include <QString>

class QAbstractItemModel;
class QAbstractItemView;
class QWidget;

// Small helpers for windows, lists and buttons.  Main thread only.

// True when the active window is showing modally.
bool s_IsModalFormActive();
// The window a dialog opens over: the main window when there is one, else
// the active window; none without either.
QWidget* s_DialogOwner();
// The caption of a list column.  The column's alignment stays as set; the
// header shows it as plain text.
void s_SetListColumnCaption(QAbstractItemModel* aModel, int aColumn, const QString& aText);
// Removes every row of the view's list with its painting held back, so the
// view draws once; nothing for no view.
void s_ClearListView(QAbstractItemView* aView);
// Both buttons 85 pixels wide; with two, the first's left edge is
// (width + left - 182) / 2 and the second sits 12 pixels to its right at the
// same height; a single button's left edge is (width + left - 85) / 2.
// Callers pass the client width and 0, which centres the buttons.
void s_CenterButtons(QWidget* aFirst, QWidget* aSecond, int aWidth, int aLeft);
// The largest size of a window's client area that, with its frame, stays on
// the available part of its screen (a large scale factor, a small screen).
QSize s_AvailableClientSize(const QWidget* aWindow);
// The nearest size to aSize, no larger than aMost where it can, that a
// window manager keeps as it is.  At a fractional scale Qt asks it to size
// windows in steps of whole device pixels (two at 1.5), and a size between
// steps loses a pixel of its content: a fixed-size window then scrolls
// content that fits.
QSize s_SizeInWholeSteps(const QWidget* aWindow, QSize aSize, QSize aMost);
// Shrinks a window to its screen's available area and moves it onto it.
void s_FitToScreen(QWidget* aWindow);
// Moves what a window's box layout holds, all but its last aKept items
// (the row of buttons), onto a body in a scroll area without a frame that
// takes their place.  Where the window is smaller than the body needs (a
// large scale factor, a small screen) the body scrolls, and the buttons stay
// in reach; where there is room the window looks as before.
void s_ScrollAllButLast(QWidget* aWindow, int aKept = 1);
