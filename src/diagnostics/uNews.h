#pragma once

#include "uHook.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class TAPIGetReminderResult;

// The news of the service for this program version: fetched in the
// background, shown when its text differs from the one last read (compared
// by digest).
class TReminder {
public:
    explicit TReminder(std::unique_ptr<TAPIGetReminderResult> aValue);
    ~TReminder();

    // Starts the anonymous worker that fetches the news and returns at once.
    static void p_GetInstanceInThread();

    // The text for the interface language (text 410 names it: "CZ", "SK",
    // "PL", else English), from the highlights when the document has them.
    QString ReminderText() const;
    // MD5 of the text as lower-case hex; empty for an empty text.
    QString p_GetDigest() const;
    // Compares the digest with "setup.ini" reminders64/hash; an unread text
    // tells the main window (NewsHooks().UnreadNews, queued).
    void p_CheckIfRead();
    // Stores the digest as read (saved at once) when the text was unread.
    void p_MarkAsRead();
    bool WasRead() const { return fWasRead; }

private:
    std::unique_ptr<TAPIGetReminderResult> ReminderValue;
    std::atomic<bool> fWasRead{true};
};

// The news object, or none: the worker installs a new one by atomic
// exchange; the main thread reads it.
std::shared_ptr<TReminder> CurrentReminder();
void SetCurrentReminder(std::shared_ptr<TReminder> aReminder);

struct TNewsHooks {
    // Called on the main thread when news unread by the user arrived (the
    // news icon starts blinking with hint text 418).
    THook<void()> UnreadNews;
};
TNewsHooks& NewsHooks();
