#include "fMain.h"

#include <QCoreApplication>

TMainForm::TMainForm(QWidget* parent) : TfrmQDVBase<QMainWindow>(parent) {
    setWindowTitle(QStringLiteral("Kavrin File Manager ") + QStringLiteral(KAVRIN_VERSION));
}
