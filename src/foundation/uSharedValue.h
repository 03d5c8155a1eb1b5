#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>

// A lock of one byte for the short copies of TSharedValue: the holder only
// copies a value in or out, so a waiter sleeps on the flag and the unlock
// wakes it.  A record holds many such values, and a list many records: a
// std::mutex each would cost forty bytes.
class TTinyLock {
public:
    void lock() noexcept {
        while (FLocked.exchange(true, std::memory_order_acquire)) {
            FLocked.wait(true, std::memory_order_relaxed);
        }
    }
    void unlock() noexcept {
        FLocked.store(false, std::memory_order_release);
        FLocked.notify_one();
    }

private:
    std::atomic<bool> FLocked{false};
};

// An object made on its first use, from any thread: the rarely used parts of
// a record (its transfer log) cost nothing in a long list until they are used.
template <class T> class TMadeOnFirstUse {
public:
    TMadeOnFirstUse() = default;
    TMadeOnFirstUse(const TMadeOnFirstUse&) = delete;
    TMadeOnFirstUse& operator=(const TMadeOnFirstUse&) = delete;
    ~TMadeOnFirstUse() { delete FValue.load(); }

    T& Get() const {
        T* value = FValue.load(std::memory_order_acquire);
        if (!value) {
            auto made = std::make_unique<T>();
            // Two first uses at once: one object wins, the other goes.
            if (FValue.compare_exchange_strong(value, made.get(), std::memory_order_acq_rel)) {
                value = made.release();
            }
        }
        return *value;
    }
    T* operator->() const { return &Get(); }
    // The object when it has been made, none otherwise.
    T* IfMade() const { return FValue.load(std::memory_order_acquire); }

private:
    mutable std::atomic<T*> FValue{nullptr};
};

// A value written by one thread and read by others.  Small trivially
// copyable values are atomics; anything else (texts, records) is copied in
// and out under a mutex, so a reader never sees half an update.
template <class T, bool = std::is_trivially_copyable_v<T>> struct TIsLockFree : std::false_type {};
template <class T> struct TIsLockFree<T, true> : std::bool_constant<std::atomic<T>::is_always_lock_free> {};

template <class T, bool Atomic = TIsLockFree<T>::value> class TSharedValue;

template <class T> class TSharedValue<T, true> {
public:
    TSharedValue(T value = T()) : FValue(value) {}
    T Get() const { return FValue.load(); }
    void Set(T value) { FValue.store(value); }

private:
    std::atomic<T> FValue;
};

template <class T> class TSharedValue<T, false> {
public:
    TSharedValue(T value = T()) : FValue(std::move(value)) {}
    T Get() const {
        std::lock_guard lock(FMutex);
        return FValue;
    }
    void Set(T value) {
        std::lock_guard lock(FMutex);
        FValue = std::move(value);
    }
    // Changes the value in place under the mutex.
    template <class F> void Update(F&& change) {
        std::lock_guard lock(FMutex);
        change(FValue);
    }

private:
    mutable TTinyLock FMutex;
    T FValue;
};

// A property of that kind: `Name()` reads, `SetName()` writes.
#define KAVRIN_PROPERTY(Type, Name)                                                                          \
public:                                                                                                      \
    Type Name() const {                                                                                      \
        return F##Name.Get();                                                                                \
    }                                                                                                        \
    void Set##Name(Type value) {                                                                             \
        F##Name.Set(std::move(value));                                                                       \
    }                                                                                                        \
                                                                                                             \
private:                                                                                                     \
    TSharedValue<Type> F##Name;                                                                              \
                                                                                                             \
public:
