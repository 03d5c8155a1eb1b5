#include "uShared.Forms.h"

#include "fMain.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QWidget>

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
