/*
 * Ends modal windows and popups when the program must stop. One event filter on the application
 * sees every Show event. It is made on first use and parented to qApp. It logs each modal window
 * except popups and, once Ending is set, queues that window's close. CloseModalWindowsForEnd sets
 * Ending and queues the close of each visible modal top-level window. Before the application
 * object exists, every call does nothing.
 */
#include "uModalWindowsEnd.h"

#include "uGlobalQDVLog.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace {

// A window counts when it is modal at either level (window or application), or when it is a popup
// such as a menu, whatever its modality.
bool IsModalWindow(const QWidget* aWidget) {
    return aWidget->isWindow() &&
           (aWidget->windowModality() != Qt::NonModal || aWidget->windowType() == Qt::Popup);
}

// Queued, so that the window's own loop is running when it is told to end,
// and the code that opened it goes on as after a cancel.
void CloseLater(QWidget* aWindow) {
    QMetaObject::invokeMethod(
        aWindow,
        [window = QPointer<QWidget>(aWindow)] {
            // The guarded pointer is null if the window was deleted before the queued call ran; a
            // window already hidden was closed some other way and is left alone.
            if (!window || !window->isVisible()) {
                return;
            }
            if (auto* dialog = qobject_cast<QDialog*>(window.data())) {
                dialog->reject();
            } else {
                window->close();
            }
        },
        Qt::QueuedConnection);
}

class TModalWindowWatch : public QObject {
public:
    bool Ending = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (IsModalWindow(widget)) {
                if (widget->windowType() != Qt::Popup) {
                    // Which dialog the program waited in, when it seems stuck.
                    GetGlobalLogger()->qdvSendDebug(
                        QStringLiteral("Modal window shown: %1 %2")
                            .arg(QLatin1String(widget->metaObject()->className()), widget->objectName()));
                }
                if (Ending) {
                    CloseLater(widget);
                }
            }
        }
        return false;
    }
};

TModalWindowWatch* watch = nullptr;

TModalWindowWatch* Watch() {
    if (!watch && qApp) {
        watch = new TModalWindowWatch;
        watch->setParent(qApp);
        qApp->installEventFilter(watch);
    }
    return watch;
}

} // namespace

void WatchModalWindows() {
    Watch();
}

void CloseModalWindowsForEnd() {
    if (!Watch()) {
        return;
    }
    // Ending is set before the sweep, so a window shown later, even one opened while the current
    // ones close, is closed by the filter's Show handling.
    watch->Ending = true;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && IsModalWindow(window)) {
            CloseLater(window);
        }
    }
}

bool ModalWindowsEnding() {
    return watch && watch->Ending;
}

void StopClosingModalWindows() {
    if (watch) {
        watch->Ending = false;
    }
}
