#pragma once

#include <QString>

#include <functional>
#include <memory>

// One worker thread that runs the jobs handed to it in order, kept for as
// long as its owner needs it: a download part's connection and a file
// writer serve a whole run from one thread instead of one per segment.
// The thread is made when the first job comes and ends on Stop (or with
// its owner); jobs never outlive either.
class TJobWorker {
public:
    explicit TJobWorker(QString aName);
    // Stops the worker (see Stop).
    ~TJobWorker();
    TJobWorker(const TJobWorker&) = delete;
    TJobWorker& operator=(const TJobWorker&) = delete;

    // Queues the job, starting the thread when none runs; false (and the job
    // dropped unrun) when the system cannot make the thread.
    bool Post(std::function<void()> aJob);
    // Lets the queued jobs run, then ends the thread and returns once it has
    // left every object of its owner.  A later Post starts a new thread.
    void Stop();
    // Whether a job is queued or running.
    bool Busy() const;
    // Returns once no job is queued or running (not from a job).
    void Wait() const;

    struct TShared;

private:
    QString FName;
    std::shared_ptr<TShared> FShared;
};
