// The tray icon of the main window: its menu and its animation while
// transfers run.  Where the desktop has no system tray the menu is still
// made (nothing shows it) and the program works without the icon.

#include "fMain.h"
#include "fDownloadList.h"
#include "uPictures.h"
#include "uSettings.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

constexpr int cTrayAnimationMs = 500;

// A tray menu item mirrors a command of the window without its shortcut:
// the tray menu shows no shortcut texts.
class TTrayItem : public QAction {
public:
    TTrayItem(QMenu* aMenu, const char* aName, std::function<QAction*()> aSource)
        : QAction(aMenu), FSource(std::move(aSource)) {
        setObjectName(QLatin1String(aName));
        aMenu->addAction(this);
        connect(this, &QAction::triggered, this, [this] {
            if (QAction* source = FSource(); source && source->isEnabled()) {
                source->trigger();
            }
        });
    }

    void Mirror() {
        QAction* source = FSource();
        setShortcut(QKeySequence());
        setText(source ? source->text() : QString());
        setIcon(source ? source->icon() : QIcon());
        setEnabled(source && source->isEnabled());
        setVisible(source && source->isVisible());
    }

private:
    std::function<QAction*()> FSource;
};

// Minimising takes the window off the taskbar when the user asked for it;
// the tray icon brings it back.  Without a tray icon the window stays, or
// nothing could bring it back.
class TMinimiseToTray : public QObject {
public:
    TMinimiseToTray(QWidget* aWindow, std::function<bool()> aTrayShown)
        : QObject(aWindow), FWindow(aWindow), FTrayShown(std::move(aTrayShown)) {
        aWindow->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FWindow && event->type() == QEvent::WindowStateChange && FWindow->isMinimized() &&
            GetSettings()->HideAppFromTaskbar() && FTrayShown()) {
            // Hidden once the state change has been handled.
            QTimer::singleShot(0, FWindow, [window = FWindow] {
                if (window->isMinimized()) {
                    window->hide();
                }
            });
        }
        return false;
    }

private:
    QWidget* FWindow;
    std::function<bool()> FTrayShown;
};

} // namespace

void TMainForm::BuildTray() {
    new TMinimiseToTray(this, [this] { return TrayIcon1 && TrayIcon1->isVisible(); });
    PopupTray = new QMenu(this);
    PopupTray->setObjectName(QStringLiteral("PopupTray"));
    new TTrayItem(PopupTray, "pt_Accounts", [this] { return aAccounts; });
    new TTrayItem(PopupTray, "pt_Settings", [this] { return aSettings; });
    new TTrayItem(PopupTray, "pt_OpenDefaultSaveDir", [this] { return aOpenDefaultSaveDir; });
    new TTrayItem(PopupTray, "pt_ChargeCredit", [this] { return aChargeCredit; });
    // The download queue, whichever page is shown.
    new TTrayItem(PopupTray, "pt_StartDownQ", [] {
        TDownListViewFrame* frame = DownloadListFrame();
        return frame ? frame->aStartDownQ : nullptr;
    });
    new TTrayItem(PopupTray, "pt_StopAll2", [this] { return aStopAll2; });
    // The second column of the original menu.
    PopupTray->addSeparator();
    new TTrayItem(PopupTray, "pt_RestoreApplication", [this] { return aRestoreApplication; });
    new TTrayItem(PopupTray, "pt_CloseApplication", [this] { return aCloseApplication; });
    connect(PopupTray, &QMenu::aboutToShow, this, [this] {
        p_BindActionsForMenu();
        PopupTrayPopup();
    });

    TrayAnimationTimer = new QTimer(this);
    TrayAnimationTimer->setObjectName(QStringLiteral("TrayAnimationTimer"));
    TrayAnimationTimer->setInterval(cTrayAnimationMs);
    connect(TrayAnimationTimer, &QTimer::timeout, this, &TMainForm::TrayAnimationTimerTimer);

    if (!SystemTrayAvailable()()) {
        return;
    }
    TrayIcon1 = new QSystemTrayIcon(TrayPicture(TTrayPicture::tpIdle), this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setContextMenu(PopupTray);
    TrayIcon1->setToolTip(fvIconHint);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            aRestoreApplication->trigger();
        }
    });
    TrayIcon1->show();
}

std::function<bool()>& TMainForm::SystemTrayAvailable() {
    static std::function<bool()> available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    return available;
}

void TMainForm::PopupTrayPopup() {
    for (QAction* action : PopupTray->actions()) {
        if (auto* item = dynamic_cast<TTrayItem*>(action)) {
            item->Mirror();
        }
    }
}

void TMainForm::p_UpdateTrayIcon() {
    if (fvTrayAnimated && !TrayAnimationTimer->isActive()) {
        TrayAnimationTimer->start();
    } else if (!fvTrayAnimated && TrayAnimationTimer->isActive()) {
        TrayAnimationTimer->stop();
        FTrayFrame = 0;
        if (TrayIcon1) {
            TrayIcon1->setIcon(TrayPicture(TTrayPicture::tpIdle));
        }
    }
    if (TrayIcon1 && TrayIcon1->toolTip() != fvIconHint) {
        TrayIcon1->setToolTip(fvIconHint);
    }
}

void TMainForm::TrayAnimationTimerTimer() {
    FTrayFrame = (FTrayFrame + 1) % 2;
    if (!TrayIcon1) {
        return;
    }
    // The two frames: the program's icon and the transfer picture.
    TrayIcon1->setIcon(TrayPicture(FTrayFrame == 0 ? TTrayPicture::tpIdle : TTrayPicture::tpTransfer));
}
