/*
 * Holds the process-wide analytics service behind a mutex and offers report routines that reach it
 * only when analytics is enabled. Each routine copies the reference under the lock, so the service
 * stays alive for the call even if it is replaced at the same moment.
 */
#include "uQDVAnalyticsIntf.h"

#include "uSettings.Params.h"
#include "uSettings.h"

#include <mutex>
#include <utility>

namespace {

std::mutex& serviceMutex() {
    static std::mutex mutex;
    return mutex;
}

IQDVAnalyticsPtr& service() {
    static IQDVAnalyticsPtr reference;
    return reference;
}

// The service when reports are to be queued, else none.
IQDVAnalyticsPtr Gated() {
    // Gating goes through AnalyticsEnabled, so a report is dropped without a service, with the
    // DontSendGA test switch on, or without a tracking identifier.
    return AnalyticsEnabled() ? GetQDVAnalytics() : nullptr;
}

} // namespace

// A copy is returned, so the caller holds its own reference after the lock is released.
IQDVAnalyticsPtr GetQDVAnalytics() {
    std::lock_guard lock(serviceMutex());
    return service();
}

void SetQDVAnalytics(IQDVAnalyticsPtr aService) {
    IQDVAnalyticsPtr previous;
    {
        std::lock_guard lock(serviceMutex());
        // The new service is installed and the old one is taken out in a single step under the
        // lock, so a reader sees one or the other.
        previous = std::exchange(service(), std::move(aService));
    }
    // The old service (and its sender's stop) goes outside the lock.
    previous.reset();
}

bool AnalyticsEnabled() {
    if (!GetQDVAnalytics()) {
        return false;
    }
    const TSettings* settings = GetSettings();
    // Only an empty tracking identifier disables analytics here; the identifier is not decrypted
    // at this point.
    return !settings->TEST_PARAMS().DontSendGA && !settings->ProgramParams()->AnalyticsTrackingID().isEmpty();
}

void AnalyticsSettingsEvent() {
    if (const IQDVAnalyticsPtr analytics = Gated()) {
        // The settings event carries the whole settings string as its action, with the value 0.
        analytics->AddEvent(QStringLiteral("Settings"), GetSettings()->SettingsString(), 0);
    }
}

void AnalyticsApplicationEvent(const QString& aAction, int aValue) {
    if (const IQDVAnalyticsPtr analytics = Gated()) {
        analytics->AddApplicationEvent(aAction, aValue);
    }
}

void AnalyticsDownloadEvent(const QString& aAction, int aValue) {
    if (const IQDVAnalyticsPtr analytics = Gated()) {
        analytics->AddDownloadEvent(aAction, aValue);
    }
}

void AnalyticsUploadEvent(const QString& aAction, int aValue) {
    if (const IQDVAnalyticsPtr analytics = Gated()) {
        analytics->AddUploadEvent(aAction, aValue);
    }
}

void AnalyticsFileManagerEvent(const QString& aAction, int aValue) {
    if (const IQDVAnalyticsPtr analytics = Gated()) {
        analytics->AddFileManagerEvent(aAction, aValue);
    }
}

void AnalyticsOtherEvent(const QString& aAction, int aValue) {
    if (const IQDVAnalyticsPtr analytics = Gated()) {
        analytics->AddOtherEvent(aAction, aValue);
    }
}

void AnalyticsError(const QString& aDescription) {
    if (const IQDVAnalyticsPtr analytics = Gated()) {
        analytics->AddError(aDescription);
    }
}

// Starting and stopping need only the service, not AnalyticsEnabled, so the sender can still run
// and be stopped when reports are switched off.
void AnalyticsStartSending() {
    if (const IQDVAnalyticsPtr analytics = GetQDVAnalytics()) {
        analytics->StartSending();
    }
}

void AnalyticsStopSending() {
    if (const IQDVAnalyticsPtr analytics = GetQDVAnalytics()) {
        analytics->StopSending();
    }
}
