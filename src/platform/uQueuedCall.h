#pragma once

#include "uThreadSanitizer.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <type_traits>
#include <utility>

// A callable queued to another thread together with what it captured.  Its
// last move (into Qt's storage of the queued call) marks the hand-over, and
// the receiving side takes it over before touching the captures, when it
// runs or drops the call.  So what the poster wrote before queuing is seen
// as ordered, and anything it writes after queuing still shows as a race.
template <class TCall> class TQueuedCall {
public:
    explicit TQueuedCall(TCall aCall) : FCall(std::move(aCall)) {}
    TQueuedCall(TQueuedCall&& aOther) noexcept(std::is_nothrow_move_constructible_v<TCall>)
        : FCall(std::move(aOther.FCall)) {
        MarkHandedOver(this);
    }
    TQueuedCall(const TQueuedCall&) = delete;
    TQueuedCall& operator=(const TQueuedCall&) = delete;
    TQueuedCall& operator=(TQueuedCall&&) = delete;
    ~TQueuedCall() { MarkTakenOver(this); }

    // Qt frees the call on whichever side lets go of it last, the poster
    // included: what the run did is handed back for that.
    void operator()() {
        MarkTakenOver(this);
        FCall();
        MarkHandedOver(this);
    }

private:
    TCall FCall;
};

// Queues aCall to the thread aContext lives on; it is dropped unrun when
// aContext is destroyed first.  Use this instead of a bare queued
// invokeMethod for every call that may cross threads.
template <class TCall> bool PostQueuedCall(QObject* aContext, TCall aCall) {
    return QMetaObject::invokeMethod(aContext, TQueuedCall<TCall>(std::move(aCall)), Qt::QueuedConnection);
}

// Runs aCall at once when called on aContext's thread, else queues it there
// (Qt's automatic connection).
template <class TCall> bool CallOnThreadOf(QObject* aContext, TCall aCall) {
    if (aContext && aContext->thread() == QThread::currentThread()) {
        aCall();
        return true;
    }
    return PostQueuedCall(aContext, std::move(aCall));
}
