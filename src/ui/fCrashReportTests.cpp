/*
 * Builds a test form whose buttons each cause one kind of failure: a silent abort, an expected
 * error, a list index error on the main thread or on a worker thread, a 20-second block of the
 * main thread, and two workers that wait on each other for up to 20 seconds. Each lambda throws or
 * blocks inside its click handler, so the failure starts from the event loop or from a worker
 * thread. ShowEurekaLogTestsForm runs the form modally, and only when the test settings enable it.
 */
#include "fCrashReportTests.h"

#include "JXV.LIB.ObjectList.h"
#include "uExceptions.h"
#include "uGlobals.h"
#include "uSettings.h"
#include "uThreadEx.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>

#include <atomic>
#include <memory>

namespace {

// How long the hang and the wait of both workers last, in milliseconds: 20000 ms is the 20 seconds
// the captions name.
constexpr int cHangMs = 20000;

// Reads item 3 of a list of two: the list's index error.
void RaiseListIndexError() {
    TStringList list;
    list.Add(QStringLiteral("one"));
    list.Add(QStringLiteral("two"));
    // Index 3 lies past the last index, 1, of the two-item list; this read is the failure the
    // error buttons want.
    const QString third = list.Strings(3);
    Q_UNUSED(third);
}

// One of two workers that wait for each other until the wait runs out.
class tDeadlockThread : public TThreadEx {
public:
    explicit tDeadlockThread(std::shared_ptr<std::atomic<bool>> aOtherDone,
                             std::shared_ptr<std::atomic<bool>> aDone)
        : TThreadEx(QStringLiteral("tDeadlockThread")), FOtherDone(std::move(aOtherDone)),
          FDone(std::move(aDone)) {}

protected:
    void Execute() override {
        // Polls in 100 ms steps, so there are at most cHangMs / 100 = 200 rounds. It stops early
        // once the other worker has set its flag.
        for (int waited = 0; waited < cHangMs && !FOtherDone->load(); waited += 100) {
            // A false result leaves the loop before the time runs out. The flag below is still
            // set.
            if (!SleepUnlessTerminated(100)) {
                break;
            }
        }
        // Reached on every way out of the loop, and it lets the other worker stop waiting. Both
        // start together, so the first to use up its time frees the second.
        FDone->store(true);
    }

private:
    // This object is the other worker's FDone, so both threads hold each flag.
    std::shared_ptr<std::atomic<bool>> FOtherDone;
    std::shared_ptr<std::atomic<bool>> FDone;
};

} // namespace

TfrmEurekaLogTests::TfrmEurekaLogTests(QWidget* parent)
    : TfrmQDVBase<QDialog>(parent),
      btnDoAbort(new QPushButton(QStringLiteral("raise Abort (should not be shown) "), this)),
      btnDoExpectedException(new QPushButton(QStringLiteral("raise Expected exception"), this)),
      btnDoException(new QPushButton(QStringLiteral("raise Error Exception"), this)),
      btnDoHang(new QPushButton(QStringLiteral("Hang application for 20 seconds"), this)),
      btnRaiseInThread(new QPushButton(QStringLiteral("raise Error Exception in secondary thread"), this)),
      btnDoDeadlock(new QPushButton(QStringLiteral("Do thread deadlock for 20 seconds"), this)) {
    setObjectName(QStringLiteral("frmEurekaLogTests"));
    setWindowTitle(QStringLiteral("Eureka log tests form"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("Abort exception - not a BUG (user terminated the operation)"), this));
    layout->addWidget(btnDoAbort);
    layout->addWidget(new QLabel(
        QStringLiteral("Expected exception - not a BUG. User provided invalid information"), this));
    layout->addWidget(btnDoExpectedException);
    layout->addWidget(new QLabel(
        QStringLiteral("All of the following are program errors. They are treated as a BUG in the program:"),
        this));
    for (QPushButton* button : {btnDoException, btnDoHang, btnRaiseInThread, btnDoDeadlock}) {
        layout->addWidget(button);
    }
    // Thrown inside the click slot, so the exception leaves the slot and reaches the event loop.
    connect(btnDoAbort, &QPushButton::clicked, [] { throw EAbort(); });
    connect(btnDoExpectedException, &QPushButton::clicked,
            [] { throw EQDVExpectedError(QStringLiteral("Only positive numbers are allowed")); });
    connect(btnDoException, &QPushButton::clicked, [] { RaiseListIndexError(); });
    // Sleeps on the main thread itself, so no events are processed for the whole 20 seconds.
    connect(btnDoHang, &QPushButton::clicked, [] { QThread::msleep(cHangMs); });
    connect(btnRaiseInThread, &QPushButton::clicked, [] {
        // The list error is raised on the new thread, not on the main thread.
        TAnonymousThread::CreateAndStart(QStringLiteral("TAnonymousThread"),
                                         [](TAnonymousThread&) { RaiseListIndexError(); });
    });
    connect(btnDoDeadlock, &QPushButton::clicked, [] {
        // The flags cross over: the first worker waits on secondDone and sets firstDone, and the
        // second does the reverse.
        auto firstDone = std::make_shared<std::atomic<bool>>(false);
        auto secondDone = std::make_shared<std::atomic<bool>>(false);
        (new tDeadlockThread(secondDone, firstDone))->Start();
        (new tDeadlockThread(firstDone, secondDone))->Start();
    });
    adjustSize();
    // Without a primary screen, the form keeps the position the window system gives it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

void ShowEurekaLogTestsForm(QWidget* aParent) {
    // Without the test setting, the call returns before any form is created.
    if (!GetSettings()->TEST_PARAMS().EnableEurekaLogTesting) {
        return;
    }
    TfrmEurekaLogTests form(aParent);
    form.exec();
}
