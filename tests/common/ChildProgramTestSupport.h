#pragma once

// For the app tests that run the program's body in a child (the test
// program started again with "--child-program"), driven there as the user
// drives it.

#include "DownloadEngineTestSupport.h"
#include "ProgramProcess.h"
#include "fMain.Menus.h"
#include "fMain.h"
#include "uInitDone.h"
#include "uListViewHelper.h"
#include "uUpload.Views.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTabBar>

#include <functional>
#include <memory>
#include <poll.h>
#include <unistd.h>

// Starts the test program again as a child running the program's body
// (RunChildProgram), with the save folder and program folder it uses.
inline void StartChildProgram(TProgramProcess& aChild, const QString& aSaveFolder,
                              const QString& aProgramFolder, const QStringList& aArguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KAVRIN_TEST_SAVE_DIR"), aSaveFolder);
    env.insert(QStringLiteral("KAVRIN_TEST_PROGRAM_DIR"), aProgramFolder);
    aChild.setProcessEnvironment(env);
    aChild.start(QCoreApplication::applicationFilePath(),
                 QStringList{QStringLiteral("--child-program")} + aArguments);
}

// In the child, with its QApplication made: the program's start-up, its
// texts in English, the save folder the test named, no recovery of errors,
// what aSettings sets beside (as the user set it in the settings dialog),
// the demo account signed in and the main window shown with its first steps
// run.  None where a step failed, with the child's exit code in aFailure.
inline std::unique_ptr<TMainForm> StartChildProgramWindow(const std::function<void(TSettings*)>& aSettings,
                                                          int& aFailure) {
    TFoldersManager::SetStartFolderOverride(qEnvironmentVariable("KAVRIN_TEST_PROGRAM_DIR"));
    if (!InitProgram()) {
        aFailure = 3;
        return nullptr;
    }
    GetLanguageManager()->SetLanguageFile(QStringLiteral("english.lng"));
    GetLanguageManager()->LoadLanguageFile();
    TSettings* s = GetSettings();
    s->Folders()->SetDefaultSaveDir(qEnvironmentVariable("KAVRIN_TEST_SAVE_DIR"));
    s->SetBufferAuto(false);
    s->SetDownErrorRecovery({false, 0});
    aSettings(s);
    if (!SignInDemo()) {
        aFailure = 4;
        return nullptr;
    }
    ConnectMainFormDialogs();
    auto form = std::make_unique<TMainForm>();
    QSignalSpy firstRun(form.get(), &TMainForm::FirstRunDone);
    form->show();
    if (!firstRun.wait(30000)) {
        aFailure = 5;
        return nullptr;
    }
    return form;
}

// In the child: closes the window as the program's end does and ends the
// program's body; the child's exit code.
inline int EndChildProgram(std::unique_ptr<TMainForm> aForm) {
    aForm->p_CloseWithoutQuestions();
    aForm.reset();
    DisconnectMainFormDialogs();
    DoneProgram();
    return 0;
}

// In the child: a line the test wrote to its input, when one is there.
inline QByteArray InputLine() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, 0) != 1) {
        return {};
    }
    char buffer[64] = {};
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
    return n > 0 ? QByteArray(buffer, static_cast<int>(n)).trimmed() : QByteArray();
}

// In the child: a page of the window chosen as the user does, by a click on
// its tab.
inline void ShowPage(TMainForm& aForm, QWidget* aPage) {
    QTabBar* tabs = aForm.MainPageControl->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {},
                      tabs->tabRect(aForm.MainPageControl->indexOf(aPage)).center());
}

// In the child: a click on the row of the upload (scrolled to first, as
// the user scrolls): it alone is selected.
inline void ClickUploadRow(TAdvListView* aView, const TUploadPtr& aUpload) {
    const QModelIndex index =
        aView->model()->index(aView->ViewRow(TuUploadViews::Model()->RowOf(aUpload.get())), 1);
    aView->scrollTo(index);
    QTest::mouseClick(aView->viewport(), Qt::LeftButton, {}, aView->visualRect(index).center());
}

// In the test: the value of a "NAME=value" line a child printed.
inline QString Printed(const QString& aOut, const QString& aName) {
    for (const QString& line : aOut.split(QLatin1Char('\n'))) {
        if (line.startsWith(aName + QLatin1Char('='))) {
            return line.mid(aName.size() + 1);
        }
    }
    return {};
}
