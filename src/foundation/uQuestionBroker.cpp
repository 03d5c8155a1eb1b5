/*
 * Lets worker threads ask the user something through the main thread and block until it answers. A
 * worker's Ask puts a shared TRequest on FQueue under FMutex, posts ServeQueue to the broker's
 * thread and waits on FAnswered. ServeQueue takes requests in order, gets each answer through
 * Answer and publishes it under the mutex. Answer picks the answerer set for the question's kind,
 * and FServing keeps a nested ServeQueue from running while an answerer's dialog is open.
 */
#include "uQuestionBroker.h"

#include "uExceptions.h"
#include "uGlobalQDVLog.h"
#include "uQueuedCall.h"
#include "uShared.System.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>

namespace {
constexpr std::chrono::milliseconds cWaitSlice{100};
}

TQuestionBroker* TQuestionBroker::Instance() {
    // The static initializer runs once even when threads race. Moving the broker to the
    // application's thread makes every posted ServeQueue run on the main thread.
    static TQuestionBroker* broker = [] {
        auto* made = new TQuestionBroker;
        // Lives on the application's thread until the process ends.
        made->moveToThread(QCoreApplication::instance()->thread());
        return made;
    }();
    return broker;
}

void TQuestionBroker::SetAnswerer(int kind, TAnswerer answerer) {
    FAnswerers[kind] = std::move(answerer);
}

void TQuestionBroker::SetClosing() {
    // Wakes waiting workers now instead of at the end of their slice.
    FClosing = true;
    FAnswered.notify_all();
}

int TQuestionBroker::Answer(const TQuestion& question) {
    if (Closing()) {
        return question.DefaultAnswer;
    }
    const auto answerer = FAnswerers.find(question.Kind);
    if (answerer == FAnswerers.end() || !answerer->second) {
        return question.DefaultAnswer;
    }
    // Set on both the normal and the throwing path, so a failed answerer does not leave ServeQueue
    // blocked for good.
    FServing = true;
    try {
        const int answer = answerer->second(question);
        FServing = false;
        return answer;
    } catch (...) {
        FServing = false;
        throw;
    }
}

int TQuestionBroker::Ask(const TQuestion& question, const TStopRequested& stopRequested) {
    if (s_IsMainThread()) {
        return Answer(question);
    }
    // Shared so the request stays valid for ServeQueue after a worker that gave up has returned.
    auto request = std::make_shared<TRequest>();
    request->Question = question;
    {
        std::lock_guard lock(FMutex);
        FQueue.push_back(request);
    }
    PostQueuedCall(this, [this] { ServeQueue(); });

    std::unique_lock lock(FMutex);
    while (!request->Answered) {
        // Abandoned is set with FMutex held, so ServeQueue's skip sees it. A request already taken
        // off the queue is still answered, and that answer is simply unread.
        if (Closing() || (stopRequested && stopRequested())) {
            request->Abandoned = true;
            return question.DefaultAnswer;
        }
        // Without a notify, closing and the stop callback are still checked every 100 ms.
        FAnswered.wait_for(lock, cWaitSlice);
    }
    return request->Answer;
}

// Main thread.  A dialog's own event loop may bring us here again while a
// question is open: the running call goes on with the queue when it ends.
void TQuestionBroker::ServeQueue() {
    if (Serving()) {
        return;
    }
    for (;;) {
        std::shared_ptr<TRequest> request;
        {
            std::lock_guard lock(FMutex);
            while (!FQueue.empty() && FQueue.front()->Abandoned) {
                FQueue.pop_front();
            }
            if (FQueue.empty()) {
                return;
            }
            request = FQueue.front();
            FQueue.pop_front();
        }
        // Stays the default when the answerer throws.
        int answer = request->Question.DefaultAnswer;
        try {
            answer = Answer(request->Question);
        } catch (...) {
            // Nothing may leave through the event loop: the worker gets the
            // default answer and the failure goes to the debug log.
            GetGlobalLogger()->qdvSendDebugError(QStringLiteral("Question %1 failed: %2")
                                                     .arg(request->Question.Kind)
                                                     .arg(ExceptionMessage(std::current_exception())));
        }
        {
            std::lock_guard lock(FMutex);
            // Answer is stored before Answered under the same lock, so a worker that sees Answered
            // also reads the right value.
            request->Answer = answer;
            request->Answered = true;
        }
        FAnswered.notify_all();
    }
}
