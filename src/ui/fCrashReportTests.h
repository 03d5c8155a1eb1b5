#pragma once

// The hidden form that raises each kind of failure on demand, so the error
// reports can be tried in a running program (only when "test.ini" enables
// testing; the main window's hidden action opens it).

#include "fQDVBase.h"

#include <QDialog>

class QPushButton;

class TfrmEurekaLogTests : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    explicit TfrmEurekaLogTests(QWidget* parent = nullptr);

    QPushButton* btnDoAbort;
    QPushButton* btnDoExpectedException;
    QPushButton* btnDoException;
    QPushButton* btnDoHang;
    QPushButton* btnRaiseInThread;
    QPushButton* btnDoDeadlock;
};

// Shows the form modally; nothing unless the test file enables testing.
void ShowEurekaLogTestsForm(QWidget* aParent);
