#pragma once

// What a user does in a dialog, for tests of windows (header only: only
// the ui tests link Qt Widgets).

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

// Clicks the named button (or check box) of the window.
inline void ClickChild(QWidget* window, const char* name) {
    auto* button = window->findChild<QAbstractButton*>(QLatin1String(name));
    QVERIFY2(button, name);
    QVERIFY2(button->isEnabled(), name);
    // A check box takes clicks on its box and text only, not on the whole width.
    const QPoint at =
        qobject_cast<QCheckBox*>(button) ? QPoint(6, button->height() / 2) : button->rect().center();
    QTest::mouseClick(button, Qt::LeftButton, {}, at);
}

// Clicks the named button once the caller has returned to the event loop:
// for a click that opens another modal window, which the modal driver can
// only see from there.
inline void ClickLater(QWidget* window, const char* name) {
    auto* button = window->findChild<QAbstractButton*>(QLatin1String(name));
    QVERIFY2(button, name);
    QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
}

// Selects all of an edit's text and types the new one over it.
inline void Retype(QWidget* edit, const QString& text) {
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    if (!text.isEmpty()) {
        QTest::keyClicks(edit, text);
    }
}

// The text the message box shows.
inline QString BoxMessage(QWidget* box) {
    const auto* label = box->findChild<QLabel*>(QStringLiteral("lblMessage"));
    return label ? label->text() : QString();
}
