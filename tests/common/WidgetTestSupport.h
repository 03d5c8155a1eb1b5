#pragma once

// Support for tests of windows (header only: only the ui tests link Qt
// Widgets).  A modal dialog blocks its caller in exec(), so the test queues
// what the user does in it before calling the routine that shows it.

#include "TestSupport.h"
#include "uIniFile.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uSettings.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QtTest>

#include <deque>
#include <functional>
#include <tuple>

// Watches for modal dialogs; each one shown is handed to the next queued
// action.  A dialog shown with no action queued is counted as unexpected and
// closed, so a test never hangs on a window it did not expect.
class TModalDriver : public QObject {
public:
    using TAction = std::function<void(QWidget* dialog)>;

    TModalDriver() {
        FTimer.setInterval(5);
        connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
        FTimer.start();
    }

    void Then(TAction action) { FActions.push_back(std::move(action)); }
    int Unexpected() const { return FUnexpected; }
    int Pending() const { return static_cast<int>(FActions.size()); }

private:
    void Poll() {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible() || dialog == FLast) {
            return;
        }
        FLast = dialog;
        if (FActions.empty()) {
            ++FUnexpected;
            dialog->close();
            return;
        }
        TAction action = std::move(FActions.front());
        FActions.pop_front();
        action(dialog);
    }

    QTimer FTimer;
    std::deque<TAction> FActions;
    QPointer<QWidget> FLast;
    int FUnexpected = 0;
};

// A test home with a program folder holding the shipped language files;
// the settings read the named one.
class TProgramWithTexts {
public:
    explicit TProgramWithTexts(const QString& languageFile = QStringLiteral("english.lng")) {
        const QString program = FHome.Path() + QStringLiteral("/program");
        QDir().mkpath(program);
        for (const char* name : {"cestina.lng", "slovencina.lng", "english.lng"}) {
            QFile::copy(QStringLiteral(KAVRIN_LANG_DIR "/") + QLatin1String(name),
                        program + QLatin1Char('/') + QLatin1String(name));
        }
        TFoldersManager::SetStartFolderOverride(program);
        UseLanguage(languageFile);
    }
    ~TProgramWithTexts() {
        TSettings::ReleaseInstance();
        TFoldersManager::SetStartFolderOverride(QString());
    }
    TProgramWithTexts(const TProgramWithTexts&) = delete;
    TProgramWithTexts& operator=(const TProgramWithTexts&) = delete;

    void UseLanguage(const QString& languageFile) {
        GetLanguageManager()->SetLanguageFile(languageFile);
        GetLanguageManager()->LoadLanguageFile();
    }
    const TTestHome& Home() const { return FHome; }

    // "setup.ini" is read once: the values are written to it, then the
    // settings are made anew from it.
    void WriteSetupIni(const QList<std::tuple<QString, QString, QString>>& aValues) {
        {
            TMemIniFile ini(GetSettings()->Folders()->UserAppDataFile(QStringLiteral("setup.ini")));
            for (const auto& [section, key, value] : aValues) {
                ini.WriteString(section, key, value);
            }
            ini.UpdateFile(true);
        }
        const QString language = GetLanguageManager()->LanguageFile();
        TSettings::ReleaseInstance();
        UseLanguage(language);
    }

private:
    TTestHome FHome;
};

// Local files dropped on a window as a file manager drops them: the drag
// enters (and must be taken), then the drop.
inline void DropFiles(QWidget& aWindow, const QStringList& aPaths) {
    QList<QUrl> urls;
    for (const QString& path : aPaths) {
        urls.append(QUrl::fromLocalFile(path));
    }
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = aWindow.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&aWindow, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&aWindow, &drop);
}

// Runs the event loop until aDone holds or 20 s passed.  The window does its
// idle work when its loop is about to wait, as the program's does (QTRY's
// polling never waits).
inline bool WaitInLoop(const std::function<bool()>& aDone) {
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (aDone()) {
            loop.quit();
        }
    });
    look.start(50);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    return aDone();
}
