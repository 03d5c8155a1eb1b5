#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// A copy of the program, or a test program running the program's body,
// started by a test.  Its error channel is read here: kept for the test to
// look through, copied to the test's own (unless told not to), and watched
// for Qt's word that a timer was started or stopped wrongly ("QObject::
// startTimer: Timers cannot have negative intervals"), which fails the
// running test however the test then ends the program.  Its output channel
// goes to the test's own unless the test reads it.
class TProgramProcess : public QProcess {
public:
    enum class TOutput { Forwarded, Read };
    explicit TProgramProcess(TOutput aOutput = TOutput::Forwarded, QObject* aParent = nullptr);
    ~TProgramProcess() override;
    TProgramProcess(const TProgramProcess&) = delete;
    TProgramProcess& operator=(const TProgramProcess&) = delete;

    // Keeps what the error channel prints from the test's own (a debug log).
    void KeepErrorsQuiet() { FEcho = false; }
    // Everything the error channel printed so far.
    QByteArray ErrorText();
    // Waits until the error channel prints a line holding aText after the
    // lines earlier waits went through; false when the program ended first
    // or the time ran out.
    bool WaitForErrorLine(const QString& aText, int aTimeoutMs = 30000);
    // What the error channel printed after the lines earlier waits went
    // through; later waits start after it.
    QByteArray TakeErrorText();

private:
    void TakeErrors();

    QByteArray FErrors;
    // Where the next whole line starts: for the timer check and for the waits.
    qsizetype FCheckedTo = 0;
    qsizetype FWaitedTo = 0;
    bool FEcho = true;
    bool FFailed = false;
};

// Whether a line of a program's error channel is Qt's word of a timer
// started or stopped wrongly.
bool IsTimerWarning(const QByteArray& aLine);

// For a test that runs the program's body in its own process (call it in
// init()): Qt's word of a timer started or stopped wrongly fails the
// running test function.
void FailOnTimerWarnings();
