#pragma once

#include "fMain.h"
#include "uSettings.h"

#include <QKeySequence>
#include <QStyle>

#include <functional>

class QAction;
class QEvent;
class TAdvListView;

// What the download and upload pages share in driving their lists and
// commands.

// A command of a page, with its picture from the desktop's theme.
QAction* NewListAction(QWidget* aOwner, const char* aName, const char* aIcon,
                       QStyle::StandardPixmap aFallback, const QKeySequence& aShortcut = {});
// Sets an enabled state and notes whether it changed.
void SetActionEnabled(QAction* aAction, bool aEnabled, bool& aChanged);
// The page holding the frame is the shown one of its tabs (or the frame is
// visible, without tabs).
bool ListPageShown(const QWidget* aFrame);
// The sort setting after a click on a column: the sort column clicked again
// turns "DOWN" into "UP" and anything else into "DOWN"; another column keeps
// the kind.
TListViewSort NextListSort(TListViewSort aSort, int aColumn);

// The user's doings on a list view that a page answers.
struct TListViewEvents {
    std::function<void()> Open;           // Enter (and a double click)
    std::function<void()> Remove;         // Delete
    std::function<void()> RemoveFinished; // Ctrl+Delete
    std::function<void()> Click;          // a click, a key released other than Enter and Delete
    std::function<void(QPoint)> Menu;     // the right button released, at this screen point
};
// Watches the view for them.  Delete and Ctrl+Delete run the page's
// command when it is enabled (see TriggerWhenEnabled).
void WatchListViewEvents(TAdvListView* aView, TListViewEvents aEvents);

// How a page's commands learn that the state changed.
enum class TActionsWatch {
    // Any cell that changes, and every 250 ms while the page is visible.
    awPolled,
    // Only a change of a selected row's cells, and what the page asks for
    // itself (the returned request, say when a run starts or ends): a long
    // list whose rows change, or that sits idle, costs no looks.
    awSelectedRows,
};
// The page's commands look at the state again once the current events are
// handled (however often asked), when the selection or the rows change, and
// as aWatch says; the window's tool buttons then mirror them.  Returns the
// request of such a look.
std::function<void()> KeepActionsUpdated(QWidget* aFrame, const QList<TAdvListView*>& aViews,
                                         std::function<void()> aUpdate,
                                         TActionsWatch aWatch = TActionsWatch::awPolled);
// Runs the command after the page looked at its state, when it is enabled.
std::function<void()> TriggerWhenEnabled(QAction* aAction, std::function<void()> aUpdate);
// The window's tool buttons and menu items follow the page's commands.
void MirrorFrameActions();

// Ties a page to the window: its commands by their names, and the window's
// own shortcuts (Insert, Delete) taken off the page's commands, which the
// window's commands run.
TMainForm::TFrameActions FrameActionsOf(QWidget* aFrame, bool aWithPause);
void DropShortcutsOfWindow(QWidget* aFrame, const QWidget* aWindow);
