#pragma once

#include <QObject>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// The one way for a worker to ask the user something and wait for the
// answer (a download's target exists, the service wants a captcha).  The
// worker queues its question and waits in slices of at most 100 ms, watching
// its own stop request and the program's closing; the main thread answers
// the questions one at a time in the order they came, so a second question
// never opens a box over the first.  While closing, and for a question
// nobody answers, the question's default answer is given without asking.
class TQuestionBroker : public QObject {
    Q_OBJECT

public:
    // The kinds of question, after the window messages that carried them.
    enum TKind { qkFileExists = 1000, qkCaptcha = 1006 };

    struct TQuestion {
        int Kind = 0;
        QVariant Subject;
        int DefaultAnswer = 0;
    };
    // Runs on the main thread; may show a modal dialog.
    using TAnswerer = std::function<int(const TQuestion&)>;
    // Polled by a waiting worker: true when it was asked to stop.
    using TStopRequested = std::function<bool()>;

    // The broker of the program; made on the main thread by the first call.
    static TQuestionBroker* Instance();

    // Worker thread: asks and waits.  The default answer comes back when the
    // worker is asked to stop or the program closes first.  On the main
    // thread the question is answered at once.
    int Ask(const TQuestion& question, const TStopRequested& stopRequested = {});

    // Main thread: who answers questions of a kind (the dialogs, or tests).
    void SetAnswerer(int kind, TAnswerer answerer);
    // From now on every question gets its default answer without asking.
    void SetClosing();
    bool Closing() const { return FClosing.load(); }
    // True while the main thread is answering a question; alerts stay quiet then.
    bool Serving() const { return FServing.load(); }

private:
    struct TRequest {
        TQuestion Question;
        int Answer = 0;
        bool Answered = false;
        bool Abandoned = false;
    };

    TQuestionBroker() = default;
    void ServeQueue();
    int Answer(const TQuestion& question);

    std::mutex FMutex;
    std::condition_variable FAnswered;
    std::deque<std::shared_ptr<TRequest>> FQueue;
    std::map<int, TAnswerer> FAnswerers; // main thread only
    std::atomic<bool> FClosing{false};
    std::atomic<bool> FServing{false};
};
