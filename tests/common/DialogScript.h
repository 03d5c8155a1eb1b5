#pragma once

// Drives modal dialogs that open one inside another (a box over a dialog,
// an editor over a manager), for tests of windows.  Each step waits until
// its condition holds (usually: a dialog of a class is the active modal
// window), then acts; steps run strictly in order.  An action runs from an
// event of its own, so a click that opens another modal dialog does not
// hold up the steps after it.  A step that waits too long, or a failed
// check, closes every open modal dialog so the test never hangs.

#include "TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

class TDialogScript : public QObject {
public:
    using TCondition = std::function<bool()>;
    using TAction = std::function<void(QWidget* aActive)>;

    explicit TDialogScript(int aStepTimeoutMs = 30000) : FStepTimeoutMs(aStepTimeoutMs) {
        FTimer.setInterval(5);
        connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
        FTimer.start();
        FWaiting.start();
    }

    // When the active modal window is a T: act on it.
    template <class T> TDialogScript& When(std::function<void(T*)> aAction) {
        FSteps.push_back({[] { return qobject_cast<T*>(ActiveModal()) != nullptr; },
                          [aAction](QWidget* active) { aAction(qobject_cast<T*>(active)); }});
        return *this;
    }
    // When the active modal window has that object name.
    TDialogScript& WhenNamed(const QString& aName, TAction aAction) {
        FSteps.push_back({[aName] {
                              const QWidget* active = ActiveModal();
                              return active && active->objectName() == aName;
                          },
                          std::move(aAction)});
        return *this;
    }
    TDialogScript& WhenTrue(TCondition aCondition, TAction aAction) {
        FSteps.push_back({std::move(aCondition), std::move(aAction)});
        return *this;
    }

    int Pending() const { return static_cast<int>(FSteps.size()); }
    bool TimedOut() const { return FTimedOut; }

    static QWidget* ActiveModal() {
        QWidget* active = QApplication::activeModalWidget();
        return active && active->isVisible() ? active : nullptr;
    }

    // Presses a button (or any widget) by mouse.
    static void Click(QWidget* aWidget) {
        if (aWidget) {
            QTest::mouseClick(aWidget, Qt::LeftButton);
        }
    }

private:
    struct TStep {
        TCondition Condition;
        TAction Action;
    };

    void Poll() {
        if (QTest::currentTestFailed() || FTimedOut) {
            CloseAll();
            return;
        }
        if (FSteps.empty() || FRunning) {
            return;
        }
        if (!FSteps.front().Condition()) {
            if (FWaiting.elapsed() > FStepTimeoutMs) {
                FTimedOut = true;
                QTest::qFail("a dialog step waited too long", __FILE__, __LINE__);
                CloseAll();
            }
            return;
        }
        TStep step = std::move(FSteps.front());
        FSteps.pop_front();
        FRunning = true;
        QWidget* active = ActiveModal();
        QTimer::singleShot(0, this, [this, step, active] {
            FRunning = false;
            FWaiting.restart();
            step.Action(active);
        });
    }

    static void CloseAll() {
        while (QWidget* active = ActiveModal()) {
            active->close();
            if (ActiveModal() == active) {
                active->hide();
            }
        }
    }

    QTimer FTimer;
    QElapsedTimer FWaiting;
    std::deque<TStep> FSteps;
    int FStepTimeoutMs;
    bool FRunning = false;
    bool FTimedOut = false;
};
