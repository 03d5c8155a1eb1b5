/*
 * Helpers for the program's windows: the owner of a dialog, list captions, clearing lists, placing
 * buttons, and keeping windows on screen. s_AvailableClientSize and s_FitToScreen share one screen
 * lookup and one frame estimate, which is measured once a window is shown and guessed before. A
 * window's client area is sized from these, and its frame is then kept on the available area.
 * s_ScrollAllButLast rebuilds a window's box layout so that its leading items scroll.
 */
#include "uShared.Forms.h"

#include "fMain.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>

bool s_IsModalFormActive() {
    const QWidget* active = QApplication::activeWindow();
    return active && active->isModal();
}

QWidget* s_DialogOwner() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<TMainForm*>(window)) {
            return window;
        }
    }
    return QApplication::activeWindow();
}

void s_SetListColumnCaption(QAbstractItemModel* aModel, int aColumn, const QString& aText) {
    if (aModel) {
        aModel->setHeaderData(aColumn, Qt::Horizontal, aText, Qt::DisplayRole);
    }
}

void s_ClearListView(QAbstractItemView* aView) {
    if (!aView || !aView->model()) {
        return;
    }
    aView->setUpdatesEnabled(false);
    QAbstractItemModel* model = aView->model();
    // Rows are removed under the view's root index, so a view that shows a subtree clears only
    // that level; a model that does not implement removeRows keeps its rows.
    model->removeRows(0, model->rowCount(aView->rootIndex()), aView->rootIndex());
    aView->setUpdatesEnabled(true);
}

void s_CenterButtons(QWidget* aFirst, QWidget* aSecond, int aWidth, int aLeft) {
    constexpr int buttonWidth = 85;
    constexpr int gap = 12;
    if (!aFirst) {
        return;
    }
    aFirst->resize(buttonWidth, aFirst->height());
    if (!aSecond) {
        aFirst->move((aWidth + aLeft - buttonWidth) / 2, aFirst->y());
        return;
    }
    // For example, with width 300 and left 0 the first button starts at (300 - 182) / 2 = 59, and
    // the second at 59 + 97 = 156.
    aFirst->move((aWidth + aLeft - 2 * buttonWidth - gap) / 2, aFirst->y());
    aSecond->setGeometry(aFirst->x() + buttonWidth + gap, aFirst->y(), buttonWidth, aSecond->height());
}

namespace {

// The frame the window manager adds; a guess before the window is shown.
QMargins FrameMargins(const QWidget* aWindow) {
    const QRect frame = aWindow->frameGeometry();
    const QRect client = aWindow->geometry();
    if (aWindow->isVisible() && frame != client) {
        return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                frame.bottom() - client.bottom()};
    }
    // Before the window is shown, its frame geometry equals its geometry, so fixed margins are
    // assumed: 30 at the top and 4 on the other sides.
    return {4, 30, 4, 4};
}

// The length nearest to aLength (up to aMost, else down) whose device
// length is a whole number of the window's size steps.
int LengthInWholeSteps(int aLength, qreal aRatio, int aMost) {
    // For example, at ratio 1.5 the step is 2, and length 99 maps to qRound(148.5) = 149, which is
    // odd. Length 100 maps to 150, so 100 is returned. At ratio 1 every length is kept.
    const int step = std::max(1, qRound(aRatio));
    const auto kept = [&](int length) { return qRound(length * aRatio) % step == 0; };
    // The upward search stops at aMost, or tests only aLength when aMost is smaller. The search
    // then goes down towards 1, and aLength is returned unchanged when neither search finds a
    // length.
    for (int length = aLength; length <= std::max(aLength, aMost); ++length) {
        if (kept(length)) {
            return length;
        }
    }
    for (int length = aLength - 1; length > 0; --length) {
        if (kept(length)) {
            return length;
        }
    }
    return aLength;
}

QRect AvailableArea(const QWidget* aWindow) {
    const QScreen* screen = aWindow->screen() ? aWindow->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

QSize s_AvailableClientSize(const QWidget* aWindow) {
    const QRect area = AvailableArea(aWindow);
    if (area.isEmpty()) {
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    // The result is never below 1 by 1, so a frame larger than the area still gives a valid size.
    return area.size().shrunkBy(FrameMargins(aWindow)).expandedTo(QSize(1, 1));
}

QSize s_SizeInWholeSteps(const QWidget* aWindow, QSize aSize, QSize aMost) {
    const qreal ratio = aWindow->devicePixelRatioF();
    return {LengthInWholeSteps(aSize.width(), ratio, aMost.width()),
            LengthInWholeSteps(aSize.height(), ratio, aMost.height())};
}

void s_FitToScreen(QWidget* aWindow) {
    const QRect area = AvailableArea(aWindow);
    if (area.isEmpty()) {
        return;
    }
    const QSize room = s_AvailableClientSize(aWindow);
    // A least size the screen cannot give (a large scale factor) gives way:
    // the window's content scrolls or is squeezed, its buttons stay in reach.
    if (aWindow->minimumWidth() > room.width() || aWindow->minimumHeight() > room.height()) {
        aWindow->setMinimumSize(aWindow->minimumSize().boundedTo(room));
    }
    const QSize fitted = aWindow->size().boundedTo(room);
    if (fitted != aWindow->size()) {
        aWindow->resize(fitted);
    }
    const QMargins frame = FrameMargins(aWindow);
    // A window's position is that of its frame.
    QRect outer(aWindow->pos(), aWindow->size().grownBy(frame));
    // When the frame is wider than the area, std::max keeps the upper bound at area.left(), so the
    // window is pinned to the left edge instead of clamp getting an inverted range.
    outer.moveLeft(
        std::clamp(outer.left(), area.left(), std::max(area.left(), area.right() - outer.width() + 1)));
    outer.moveTop(
        std::clamp(outer.top(), area.top(), std::max(area.top(), area.bottom() - outer.height() + 1)));
    if (outer.topLeft() != aWindow->pos()) {
        aWindow->move(outer.topLeft());
    }
}

void s_ScrollAllButLast(QWidget* aWindow, int aKept) {
    auto* layout = qobject_cast<QBoxLayout*>(aWindow->layout());
    if (!layout || layout->count() <= aKept) {
        return;
    }
    auto* scroller = new QScrollArea(aWindow);
    scroller->setObjectName(aWindow->objectName() + QStringLiteral("Scroller"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    auto* body = new QWidget;
    body->setObjectName(aWindow->objectName() + QStringLiteral("Body"));
    auto* moved = new QBoxLayout(layout->direction(), body);
    moved->setContentsMargins(0, 0, 0, 0);
    moved->setSpacing(layout->spacing());
    while (layout->count() > aKept) {
        // The stretch is read before takeAt, because taking the item shifts the next item to index
        // 0.
        const int stretch = layout->stretch(0);
        QLayoutItem* item = layout->takeAt(0);
        if (QWidget* widget = item->widget()) {
            // Only the item that wraps the widget is deleted; addWidget then reparents the widget
            // onto the body.
            delete item;
            moved->addWidget(widget, stretch);
        } else if (QLayout* inner = item->layout()) {
            // A layout taken out of its box has no parent; adding it moves
            // its widgets onto the body.
            moved->addLayout(inner, stretch);
        } else if (QSpacerItem* spacer = item->spacerItem()) {
            moved->addItem(spacer);
            moved->setStretch(moved->count() - 1, stretch);
        } else {
            delete item;
        }
    }
    scroller->setWidget(body);
    // Transparent, so the window's own background shows as before.
    scroller->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);
    // The scroll area goes in at index 0 with stretch 1, so it takes the spare space and the kept
    // items stay after it.
    layout->insertWidget(0, scroller, 1);
}
