// What the transfer pages share in driving their lists and commands.
#include "uListViewHelper.Frame.h"

#include "uCoalescedCall.h"
#include "uListViewHelper.h"

#include <QAction>
#include <QKeyEvent>
#include <QTabWidget>
#include <QTimer>

namespace {

// How often an awPolled page looks at its commands again; the timer below calls the update
// directly, only while the frame is visible.
constexpr int cActionsUpdateMs = 250;
// A change of more rows than these asks for a look without looking whether
// one of them is selected.
constexpr int cRowsLookedAt = 64;
// While runs keep starting and ending, the commands are looked at this often
// at most.
constexpr int cActionsMinGapMs = 100;

// Forwards the view's events to the page's answers.
class TListViewEventFilter : public QObject {
public:
    // Parented to the view, so it is deleted with it. Keys come to the view itself, but the mouse
    // releases of an item view come to its viewport, hence the two filters.
    TListViewEventFilter(TAdvListView* aView, TListViewEvents aEvents)
        : QObject(aView), FView(aView), FViewport(aView->viewport()), FEvents(std::move(aEvents)) {
        aView->installEventFilter(this);
        aView->viewport()->installEventFilter(this);
        connect(aView, &TAdvListView::clicked, this, [this] { FEvents.Click(); });
        connect(aView, &TAdvListView::doubleClicked, this, [this] { FEvents.Open(); });
    }

protected:
    // Enter, Return, plain Delete and Ctrl+Delete are swallowed (true) so the view does not act on
    // them as well. Every other event is passed on unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FView && event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                FEvents.Open();
                return true;
            }
            // Only Delete with no modifier at all: Shift+Delete or Alt+Delete fall through to the
            // view.
            if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
                FEvents.Remove();
                return true;
            }
            // The view keeps Ctrl+Delete from reaching the shortcut.
            if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::ControlModifier) {
                FEvents.RemoveFinished();
                return true;
            }
        } else if (watched == FView && event->type() == QEvent::KeyRelease) {
            // A release of any other key (arrows, Page Down) counts as a click, so moving the
            // selection by keyboard is answered like a mouse click.
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Delete) {
                FEvents.Click();
            }
        } else if (watched == FViewport && event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Click runs first so the page answers the new selection before its menu is built at
            // the screen point.
            if (mouse->button() == Qt::RightButton) {
                FEvents.Click();
                FEvents.Menu(mouse->globalPosition().toPoint());
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Plain object pointers, only compared: the viewport still sends events
    // through the filter while the view around it is being destroyed.
    const QObject* FView;
    const QObject* FViewport;
    TListViewEvents FEvents;
};

// Calls back when the watched widget is shown or hidden.
class TShowHideWatcher : public QObject {
public:
    // Parented to the watched widget, so it lives as long as that widget; Show and Hide both call
    // the same callback.
    TShowHideWatcher(QWidget* aWidget, std::function<void()> aChanged)
        : QObject(aWidget), FChanged(std::move(aChanged)) {
        aWidget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
            FChanged();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> FChanged;
};

} // namespace

// aName must match the names FrameActionsOf looks for. The icon is set only when aIcon is given,
// from the theme with the style's picture as fallback; adding the action to aOwner makes its
// shortcut work inside the owner.
QAction* NewListAction(QWidget* aOwner, const char* aName, const char* aIcon,
                       QStyle::StandardPixmap aFallback, const QKeySequence& aShortcut) {
    auto* action = new QAction(aOwner);
    action->setObjectName(QLatin1String(aName));
    if (aIcon) {
        action->setIcon(QIcon::fromTheme(QLatin1String(aIcon), aOwner->style()->standardIcon(aFallback)));
    }
    action->setShortcut(aShortcut);
    aOwner->addAction(action);
    return action;
}

// aChanged is only ever set to true, never cleared: the caller starts it at false and it ends true
// if any of several calls changed a state.
void SetActionEnabled(QAction* aAction, bool aEnabled, bool& aChanged) {
    if (aAction->isEnabled() != aEnabled) {
        aAction->setEnabled(aEnabled);
        aChanged = true;
    }
}

// Only the nearest tab widget up the chain decides; with no tab widget above, the frame's own
// visibility does.
bool ListPageShown(const QWidget* aFrame) {
    for (const QWidget* w = aFrame->parentWidget(); w; w = w->parentWidget()) {
        if (const auto* tabs = qobject_cast<const QTabWidget*>(w)) {
            return tabs->currentWidget() && tabs->currentWidget()->isAncestorOf(aFrame);
        }
    }
    return aFrame->isVisible();
}

// Example: column 2 sorted "DOWN", a click on 2 gives "UP", another gives "DOWN"; a click on 3
// then gives column 3 still "DOWN".
TListViewSort NextListSort(TListViewSort aSort, int aColumn) {
    if (aSort.Column == aColumn) {
        aSort.Kind = aSort.Kind == QLatin1String("DOWN") ? QStringLiteral("UP") : QStringLiteral("DOWN");
    }
    aSort.Column = aColumn;
    return aSort;
}

void WatchListViewEvents(TAdvListView* aView, TListViewEvents aEvents) {
    // The filter's parent is the view, which deletes it.
    new TListViewEventFilter(aView, std::move(aEvents));
}

std::function<void()> KeepActionsUpdated(QWidget* aFrame, const QList<TAdvListView*>& aViews,
                                         std::function<void()> aUpdate, TActionsWatch aWatch) {
    // Requests, however many, end in at most one aUpdate per 100 ms; aFrame owns the call, and
    // every connection below uses aFrame as context so they end with it.
    auto* soon = new TCoalescedCall(aFrame, cActionsMinGapMs, aUpdate);
    const auto request = [soon] { soon->Request(); };
    for (TAdvListView* view : aViews) {
        QItemSelectionModel* selection = view->selectionModel();
        QObject::connect(selection, &QItemSelectionModel::selectionChanged, aFrame, request);
        QAbstractItemModel* model = view->model();
        QObject::connect(model, &QAbstractItemModel::rowsInserted, aFrame, request);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, aFrame, request);
        QObject::connect(model, &QAbstractItemModel::layoutChanged, aFrame, request);
        // awPolled pages take every cell change as a request and skip modelReset; the other watch
        // adds modelReset and filters cell changes by selection.
        if (aWatch == TActionsWatch::awPolled) {
            QObject::connect(model, &QAbstractItemModel::dataChanged, aFrame, request);
            continue;
        }
        QObject::connect(model, &QAbstractItemModel::modelReset, aFrame, request);
        QObject::connect(model, &QAbstractItemModel::dataChanged, aFrame,
                         [selection, request](const QModelIndex& aTop, const QModelIndex& aBottom) {
                             // Thousands of rows change at every refresh,
                             // one at a time; the selected ones matter.
                             if (aBottom.row() - aTop.row() >= cRowsLookedAt) {
                                 request();
                                 return;
                             }
                             for (int row = aTop.row(); row <= aBottom.row(); ++row) {
                                 if (selection->isRowSelected(row, aTop.parent())) {
                                     request();
                                     return;
                                 }
                             }
                         });
    }
    // A page that goes out of sight turns its commands off at once.
    new TShowHideWatcher(aFrame, request);
    if (aWatch == TActionsWatch::awPolled) {
        // The timer runs aUpdate itself, not through the coalesced request, every 250 ms for as
        // long as the frame lives.
        auto* often = new QTimer(aFrame);
        often->setInterval(cActionsUpdateMs);
        QObject::connect(often, &QTimer::timeout, aFrame, [aFrame, aUpdate] {
            if (aFrame->isVisible()) {
                aUpdate();
            }
        });
        often->start();
    }
    // The page calls this after changes the models do not signal, such as a run starting or
    // ending.
    return request;
}

std::function<void()> TriggerWhenEnabled(QAction* aAction, std::function<void()> aUpdate) {
    // aUpdate first, so the enabled state reflects the moment of the key press; a disabled command
    // does nothing.
    return [aAction, aUpdate] {
        aUpdate();
        if (aAction->isEnabled()) {
            aAction->trigger();
        }
    };
}

void MirrorFrameActions() {
    // Without a main form nothing is mirrored.
    if (TMainForm* form = TMainForm::Instance()) {
        form->p_BindActionsToPage();
    }
}

TMainForm::TFrameActions FrameActionsOf(QWidget* aFrame, bool aWithPause) {
    // Searches all descendants by object name; a name not found leaves that member null.
    const auto named = [aFrame](const char* name) {
        return aFrame->findChild<QAction*>(QLatin1String(name));
    };
    TMainForm::TFrameActions actions;
    actions.aAdd = named("aAdd");
    actions.aRemove = named("aRemove");
    actions.aRemoveFinished = named("aRemoveFinished");
    actions.aStart = named("aStart");
    actions.aStartQ = named("aStartQ");
    actions.aStop = named("aStop");
    actions.aStopAll = named("aStopAll");
    actions.aStopAllExceptQ = named("aStopAllExceptQ");
    actions.aStopOnlyQ = named("aStopOnlyQ");
    // Pages without a pause command report none even if an action of that name exists.
    actions.aPause = aWithPause ? named("aPause") : nullptr;
    actions.aMoveDown = named("aMoveDown");
    actions.aMoveFirst = named("aMoveFirst");
    actions.aMoveLast = named("aMoveLast");
    actions.aMoveUp = named("aMoveUp");
    return actions;
}

void DropShortcutsOfWindow(QWidget* aFrame, const QWidget* aWindow) {
    // Each page command whose non-empty shortcut equals one of the window's own commands loses it,
    // so the key is not claimed twice and only the window's command runs.
    for (QAction* action : aFrame->actions()) {
        for (const QAction* own : aWindow->actions()) {
            if (!action->shortcut().isEmpty() && own->shortcut() == action->shortcut()) {
                action->setShortcut({});
            }
        }
    }
}
