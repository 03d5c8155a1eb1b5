#pragma once

// For the app tests that run the program's body in a child (the test
// program started again with "--child-program"), driven there as the user
// drives it.

#include "DownloadEngineTestSupport.h"
#include "ProgramProcess.h"
#include "fMain.Menus.h"
#include "fMain.h"
#include "uInitDone.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSignalSpy>

#include <functional>
#include <memory>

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
