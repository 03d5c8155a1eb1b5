/*
 * Runs a child program for a test and reads its error channel as it arrives. Each chunk is
 * appended to one buffer, copied to the test's own error channel unless echo is off, and scanned
 * line by line for Qt's timer warnings, the first of which fails the running test function. Two
 * cursors move through that buffer separately: FCheckedTo for the scan, and FWaitedTo for
 * WaitForErrorLine and TakeErrorText, so waits never hide a line from the check.
 */
#include "ProgramProcess.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <iterator>

#include <unistd.h>

namespace {

// What Qt says of a timer started with a negative interval, or started or
// stopped on a thread it does not belong to.
constexpr const char* cTimerWarnings[] = {"QObject::startTimer", "QObject::killTimer",
                                          "QBasicTimer::", "Timers cannot"};

} // namespace

// A fragment may appear anywhere in the line, so a warning with a prefix in front of it still
// counts.
bool IsTimerWarning(const QByteArray& aLine) {
    return std::any_of(std::begin(cTimerWarnings), std::end(cTimerWarnings),
                       [&aLine](const char* aWord) { return aLine.contains(aWord); });
}

void FailOnTimerWarnings() {
    for (const char* word : cTimerWarnings) {
        QTest::failOnWarning(QRegularExpression(QRegularExpression::escape(QLatin1String(word))));
    }
}

TProgramProcess::TProgramProcess(TOutput aOutput, QObject* aParent) : QProcess(aParent) {
    setProcessChannelMode(aOutput == TOutput::Forwarded ? QProcess::ForwardedOutputChannel
                                                        : QProcess::SeparateChannels);
    // The waits below wait for this channel.
    setReadChannel(QProcess::StandardError);
    // Draining on each signal lets the timer check act while the program still runs, not only once
    // it has ended.
    connect(this, &QProcess::readyReadStandardError, this, [this] { TakeErrors(); });
}

TProgramProcess::~TProgramProcess() {
    if (state() != QProcess::NotRunning) {
        kill();
        // The bounded wait keeps a stuck program from hanging teardown, and the TakeErrors after
        // it collects the last output.
        waitForFinished(10000);
    }
    TakeErrors();
}

void TProgramProcess::TakeErrors() {
    const QByteArray bytes = readAllStandardError();
    if (bytes.isEmpty()) {
        return;
    }
    FErrors += bytes;
    if (FEcho) {
        // write may take fewer bytes than asked, hence the loop; a zero or failing return stops
        // echoing this chunk.
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n =
                ::write(STDERR_FILENO, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n <= 0) {
                break;
            }
            done += n;
        }
    }
    // Only whole lines are checked: chunks "ab" then "c\n" give one check of "abc", with the
    // partial line waiting after FCheckedTo.
    for (qsizetype end = FErrors.indexOf('\n', FCheckedTo); end >= 0;
         end = FErrors.indexOf('\n', FCheckedTo)) {
        const QByteArray line = FErrors.mid(FCheckedTo, end - FCheckedTo);
        FCheckedTo = end + 1;
        // Once for each program: the first tells where to look.  Outside a
        // test function there is no test to fail, only the line to show.
        if (!FFailed && IsTimerWarning(line)) {
            FFailed = true;
            const QByteArray message = "the program warned of a timer: " + line;
            if (QTest::currentTestFunction() != nullptr) {
                QTest::qFail(message.constData(), __FILE__, __LINE__);
            } else {
                qCritical("%s", message.constData());
            }
        }
    }
}

QByteArray TProgramProcess::ErrorText() {
    TakeErrors();
    return FErrors;
}

bool TProgramProcess::WaitForErrorLine(const QString& aText, int aTimeoutMs) {
    const QByteArray text = aText.toUtf8();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        TakeErrors();
        for (qsizetype end = FErrors.indexOf('\n', FWaitedTo); end >= 0;
             end = FErrors.indexOf('\n', FWaitedTo)) {
            const bool found = FErrors.mid(FWaitedTo, end - FWaitedTo).contains(text);
            FWaitedTo = end + 1;
            if (found) {
                return true;
            }
        }
        // Buffered lines are searched before the state test, so text printed just before the
        // program exits is still found.
        if (state() != QProcess::Running || waited.elapsed() >= aTimeoutMs) {
            return false;
        }
        waitForReadyRead(200);
    }
}

QByteArray TProgramProcess::TakeErrorText() {
    TakeErrors();
    // A partial last line is included, and the cursor moves to the buffer's end, so a later wait
    // starts inside that line.
    const QByteArray rest = FErrors.mid(FWaitedTo);
    FWaitedTo = FErrors.size();
    return rest;
}
