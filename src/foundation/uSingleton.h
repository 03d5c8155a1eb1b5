#pragma once

#include "uExceptions.h"

#include <atomic>
#include <mutex>

// The singleton pattern every long-lived object of the program shares.
// `AccessInstance`: 0 returns the instance (none when there is none), 1 makes
// it when missing, 2 forgets it; any other request raises.  The derived class
// gives `static constexpr const char* ClassName`, keeps its constructor
// private (befriending TSingleton) and calls `ForgetIfInstance(this)` first
// in its destructor.  Creation is serialised: threads asking at once all get
// the one instance, and none gets it before `Initialize` has ended, except
// the creating thread itself (`Initialize` may reach the instance).
template <class T> class TSingleton {
public:
    static T* AccessInstance(int request) {
        switch (request) {
        case 0:
            return FInstance.load();
        case 1: {
            if (T* ready = FReady.load()) {
                return ready;
            }
            std::lock_guard lock(FCreation);
            if (!FInstance.load()) {
                FInstance.store(new T());
                try {
                    FInstance.load()->Initialize();
                } catch (...) {
                    // A half-made object is never handed out: the next
                    // Instance call makes a fresh one.
                    delete FInstance.exchange(nullptr);
                    throw;
                }
                FReady.store(FInstance.load());
            }
            return FInstance.load();
        }
        case 2: {
            std::lock_guard lock(FCreation);
            FReady.store(nullptr);
            FInstance.store(nullptr);
            return nullptr;
        }
        default:
            throw Exception(QStringLiteral("Illegal request %1 in AccessInstance").arg(request));
        }
    }
    static T* Instance() { return AccessInstance(1); }
    static void ReleaseInstance() { delete AccessInstance(0); }

    // Stands for the public constructor, which only the pattern may use.
    [[noreturn]] static void Create() {
        throw Exception(
            QStringLiteral("Access class %1 through Instance only").arg(QLatin1String(T::ClassName)));
    }

protected:
    static void ForgetIfInstance(const T* self) {
        if (FInstance.load() == self) {
            AccessInstance(2);
        }
    }

private:
    static inline std::atomic<T*> FInstance{nullptr};
    // The instance once `Initialize` has ended: read without the lock.
    static inline std::atomic<T*> FReady{nullptr};
    // Recursive: `Initialize` may ask for the instance it is making.
    static inline std::recursive_mutex FCreation;
};
