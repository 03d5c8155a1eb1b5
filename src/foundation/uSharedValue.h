#pragma once

#include <atomic>
#include <mutex>
#include <type_traits>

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
    mutable std::mutex FMutex;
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
