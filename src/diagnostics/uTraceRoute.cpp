#include "uTraceRoute.h"

TTraceThread::TTraceThread(bool aCreateSuspended, bool aFreeOnTerminate)
    : TThreadEx(QStringLiteral("TTraceThread"), aFreeOnTerminate) {
    if (!aCreateSuspended) {
        Start();
    }
}

TTraceThread::~TTraceThread() = default;

void TTraceThread::Terminate() {
    TThreadEx::Terminate();
}

void TTraceThread::SetProberFactory(TProberFactory aFactory) {
    Q_UNUSED(aFactory);
}

void TTraceThread::SetResolver(TResolver aResolver) {
    Q_UNUSED(aResolver);
}

void TTraceThread::SetReverseResolver(TReverseResolver aResolver) {
    Q_UNUSED(aResolver);
}

void TTraceThread::SetClock(TClock aClock) {
    Q_UNUSED(aClock);
}

void TTraceThread::Execute() {}

void TTraceThread::Log(const QString& aLine) {
    Q_UNUSED(aLine);
}

void TTraceThread::HandOver(const QString& aLine) {
    Q_UNUSED(aLine);
}
