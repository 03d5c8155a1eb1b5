#pragma once

#include "fQDVBase.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTextEdit;

// How an update check was asked for.
enum class TUpdateCheckKind { uckStartup = 0, uckOnRequest = 1, uckPeriodic = 2 };

// The update check: asks the static host for the newest version, offers it,
// has the licence accepted when it changed, downloads the signed installer
// and starts it.  True when an installer was started and the program is to
// end for it.  Main thread; one check at a time.
bool RunUpdateCheck(TUpdateCheckKind aKind);
// A check runs now (dialogs included).
bool UpdateCheckRunning();
// Tick count when the last check that read the version information ended; 0 before.
quint32 LastUpdateCheckTicks();
// The program the installer's start step runs again afterwards; empty:
// this program's own file (tests put a stand-in there).
void SetUpdateRestartProgram(const QString& aPath);
// Sets the main window's update hooks to the check above.
void InstallUpdateCheckHooks();

bool ShowUpdateDialog(const QString& aCurrent, const QString& aNewest, const QStringList& aNotes);
// The licence: true when there is none to accept, it is unchanged, or the
// user accepted it (its digest is then stored).
bool CheckEULA();
// None: false.  Accepted: true.
bool ShowEULADialog(const QByteArray* aDocument);
// Runs only the installer of the announced version, signed and verified.
bool DownloadAndRunInstaller(const QString& aNewest);

// "A new version is available": the versions, the notes, update or close.
class TfrmUpdate_2 : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    TfrmUpdate_2(const QString& aCurrent, const QString& aNewest, const QStringList& aNotes,
                 QWidget* parent = nullptr);
    void p_SetStrings() override;

private:
    QString FCurrent, FNewest;
    QLabel* AdvSmoothPanel1;
    QLabel* lblWhatsNew;
    QPlainTextEdit* memInfo;
    QPushButton* btnCloseAndUpdate;
    QPushButton* btnClose;
};

// The licence text with agree / do not agree.
class TfrmEULA : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    explicit TfrmEULA(const QString& aText, QWidget* parent = nullptr);
    void p_SetStrings() override;
    bool Agreed() const;

private:
    void act_OKUpdate();

    QLabel* Label1;
    QPlainTextEdit* RichEdit1;
    QRadioButton* rbAgree;
    QRadioButton* rbNotAgree;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};
