#include "fMain.h"

#include <QCoreApplication>

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Kavrin File Manager ") + QStringLiteral(KAVRIN_VERSION));
}
