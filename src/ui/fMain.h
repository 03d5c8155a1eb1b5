#pragma once

#include "fQDVBase.h"

#include <QMainWindow>

// The main window.
class TMainForm : public TfrmQDVBase<QMainWindow> {
    Q_OBJECT

public:
    explicit TMainForm(QWidget* parent = nullptr);
};
