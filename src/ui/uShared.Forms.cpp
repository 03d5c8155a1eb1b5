#include "uShared.Forms.h"

#include "fMain.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QScreen>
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
    return {4, 30, 4, 4};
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
    return area.size().shrunkBy(FrameMargins(aWindow)).expandedTo(QSize(1, 1));
}

void s_FitToScreen(QWidget* aWindow) {
    const QRect area = AvailableArea(aWindow);
    if (area.isEmpty()) {
        return;
    }
    const QSize fitted = aWindow->size().boundedTo(s_AvailableClientSize(aWindow));
    if (fitted != aWindow->size()) {
        aWindow->resize(fitted);
    }
    const QMargins frame = FrameMargins(aWindow);
    // A window's position is that of its frame.
    QRect outer(aWindow->pos(), aWindow->size().grownBy(frame));
    outer.moveLeft(
        std::clamp(outer.left(), area.left(), std::max(area.left(), area.right() - outer.width() + 1)));
    outer.moveTop(
        std::clamp(outer.top(), area.top(), std::max(area.top(), area.bottom() - outer.height() + 1)));
    if (outer.topLeft() != aWindow->pos()) {
        aWindow->move(outer.topLeft());
    }
}
