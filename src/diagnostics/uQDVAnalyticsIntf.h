#pragma once

#include <QString>

#include <memory>

// What the rest of the program calls to report usage.  The analytics service
// behind the reference turns each report into one hit and a background
// sender posts the hits; reporting never waits for the network and never
// reports its own failures.  Categories and actions are fixed English texts;
// a negative value means that there is none.
class IQDVAnalytics {
public:
    virtual ~IQDVAnalytics() = default;
    virtual void AddEvent(const QString& EvCategory, const QString& EvAction, int EvValue) = 0;
    virtual void AddApplicationEvent(const QString& EvAction, int EvValue) = 0;
    virtual void AddDownloadEvent(const QString& EvAction, int EvValue) = 0;
    virtual void AddUploadEvent(const QString& EvAction, int EvValue) = 0;
    virtual void AddFileManagerEvent(const QString& EvAction, int EvValue) = 0;
    virtual void AddPageChangeEvent(const QString& EvAction, int EvValue) = 0;
    virtual void AddOtherEvent(const QString& EvAction, int EvValue) = 0;
    virtual void AddTiming(const QString& TmName, int TmTime) = 0;
    virtual void AddError(const QString& aErrorDescription) = 0;
    // (Re)starts the sender.
    virtual void StartSending() = 0;
    // Stops the sender (a post in flight is broken off), waiting up to 2000 ms.
    virtual void StopSending() = 0;
};

using IQDVAnalyticsPtr = std::shared_ptr<IQDVAnalytics>;

// The process-wide service; none before start-up made it and after shutdown.
IQDVAnalyticsPtr GetQDVAnalytics();
void SetQDVAnalytics(IQDVAnalyticsPtr aService);

// The service is there, the test switch "DontSendGA" is off and a tracking
// identifier is set.
bool AnalyticsEnabled();
// The routines below do nothing unless AnalyticsEnabled.
void AnalyticsSettingsEvent();
void AnalyticsApplicationEvent(const QString& aAction, int aValue);
void AnalyticsDownloadEvent(const QString& aAction, int aValue);
void AnalyticsUploadEvent(const QString& aAction, int aValue);
void AnalyticsFileManagerEvent(const QString& aAction, int aValue);
void AnalyticsOtherEvent(const QString& aAction, int aValue);
void AnalyticsError(const QString& aDescription);
// These two only need the service.  The main window's first message starts
// the sender; closing the main window (and shutdown) stops it.
void AnalyticsStartSending();
void AnalyticsStopSending();
