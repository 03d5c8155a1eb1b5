#pragma once

#include "JXV.LIB.ObjectList.h"
#include "JXV.LIB.Sync.h"

#include <algorithm>
#include <functional>
#include <memory>

template <class T> using TJXVObjectPredicate = std::function<bool(const std::shared_ptr<T>&)>;
template <class T> using TJXVObjectAction = std::function<void(const std::shared_ptr<T>&)>;
template <class T>
using TJXVObjectComparison = std::function<int(const std::shared_ptr<T>&, const std::shared_ptr<T>&)>;

// Operations over a plain owning list.  None takes a lock: the caller holds
// the lock of the container that owns the list, or the list is its own.
// Each item is handed to a predicate or action as a copy of its pointer, so
// an action may drop the item from the list it walks.
template <class T> class TJXVObjectListLib {
public:
    using List = TObjectList<T>;
    using Item = std::shared_ptr<T>;

    // Moves every item of the source to the end of the destination, walking
    // the source from its last item: the destination receives them reversed.
    static void Append(List& destination, List& source) {
        for (int i = source.Count() - 1; i >= 0; --i) {
            destination.Add(source.Extract(i));
        }
    }

    static Item FirstThat(const List& list, const TJXVObjectPredicate<T>& predicate) {
        for (int i = 0; i < list.Count(); ++i) {
            Item item = list[i];
            if (predicate(item)) {
                return item;
            }
        }
        return nullptr;
    }

    static Item LastThat(const List& list, const TJXVObjectPredicate<T>& predicate) {
        for (int i = list.Count() - 1; i >= 0; --i) {
            Item item = list[i];
            if (predicate(item)) {
                return item;
            }
        }
        return nullptr;
    }

    // The count is taken once: an action that shrinks the list makes the
    // walk fail with the out-of-range error when it passes the new end.
    static void ForEach(const List& list, const TJXVObjectAction<T>& action) {
        const int count = list.Count();
        for (int i = 0; i < count; ++i) {
            Item item = list[i];
            action(item);
        }
    }

    // Safe for actions that remove the item they were handed.
    static void ReverseForEach(const List& list, const TJXVObjectAction<T>& action) {
        for (int i = list.Count() - 1; i >= 0; --i) {
            Item item = list[i];
            action(item);
        }
    }

    // Sorts a copy and puts it in place only when done: a comparison that
    // raises leaves the list as it was (std::sort would lose the item it was
    // moving).
    static void SortList(List& list, const TJXVObjectComparison<T>& comparison) {
        std::vector<Item> sorted = list.Raw();
        std::sort(sorted.begin(), sorted.end(),
                  [&](const Item& a, const Item& b) { return comparison(a, b) < 0; });
        list.Raw().swap(sorted);
    }
};

// Owns one multi-reader exclusive-writer lock.  Use the free functions below
// where the object may be missing.
class TJXVCustomThreadSafeBase {
public:
    TJXVCustomThreadSafeBase() : FSync(std::make_unique<TMultiReadExclusiveWriteSynchronizer>()) {}
    virtual ~TJXVCustomThreadSafeBase() = default;
    TJXVCustomThreadSafeBase(const TJXVCustomThreadSafeBase&) = delete;
    TJXVCustomThreadSafeBase& operator=(const TJXVCustomThreadSafeBase&) = delete;

    TJXVCustomThreadSafeBase* ReadLock() {
        if (FSync) {
            FSync->BeginRead();
        }
        return this;
    }
    void ReadUnlock() {
        if (FSync) {
            FSync->EndRead();
        }
    }
    TJXVCustomThreadSafeBase* WriteLock() {
        if (FSync) {
            FSync->BeginWrite();
        }
        return this;
    }
    void WriteUnlock() {
        if (FSync) {
            FSync->EndWrite();
        }
    }

private:
    std::unique_ptr<TMultiReadExclusiveWriteSynchronizer> FSync;
};

// Lock and unlock that tolerate a missing object.
template <class T> T* JXVReadLock(T* object) {
    if (object) {
        object->TJXVCustomThreadSafeBase::ReadLock();
    }
    return object;
}
template <class T> T* JXVWriteLock(T* object) {
    if (object) {
        object->TJXVCustomThreadSafeBase::WriteLock();
    }
    return object;
}
inline void JXVReadUnlock(TJXVCustomThreadSafeBase* object) {
    if (object) {
        object->ReadUnlock();
    }
}
inline void JXVWriteUnlock(TJXVCustomThreadSafeBase* object) {
    if (object) {
        object->WriteUnlock();
    }
}

// Scoped read or write hold of a guarded object (the unlock of a finally block).
class TJXVReadGuard {
public:
    explicit TJXVReadGuard(TJXVCustomThreadSafeBase* object) : FObject(object) { JXVReadLock(FObject); }
    ~TJXVReadGuard() { JXVReadUnlock(FObject); }
    TJXVReadGuard(const TJXVReadGuard&) = delete;
    TJXVReadGuard& operator=(const TJXVReadGuard&) = delete;

private:
    TJXVCustomThreadSafeBase* FObject;
};

class TJXVWriteGuard {
public:
    explicit TJXVWriteGuard(TJXVCustomThreadSafeBase* object) : FObject(object) { JXVWriteLock(FObject); }
    ~TJXVWriteGuard() { JXVWriteUnlock(FObject); }
    TJXVWriteGuard(const TJXVWriteGuard&) = delete;
    TJXVWriteGuard& operator=(const TJXVWriteGuard&) = delete;

private:
    TJXVCustomThreadSafeBase* FObject;
};

// A guarded owning list with locked search, visit and remove.  Every locked
// operation holds the lock for its whole work and gives it back also when the
// predicate or action raises.
template <class T> class TJXVCustomThreadSafeObjectList : public TJXVCustomThreadSafeBase {
public:
    using Item = std::shared_ptr<T>;
    using Lib = TJXVObjectListLib<T>;

    explicit TJXVCustomThreadSafeObjectList(bool ownsObjects = true) : FItems(ownsObjects) {}

    TJXVCustomThreadSafeObjectList* ReadLock() {
        TJXVCustomThreadSafeBase::ReadLock();
        return this;
    }
    TJXVCustomThreadSafeObjectList* WriteLock() {
        TJXVCustomThreadSafeBase::WriteLock();
        return this;
    }

    Item LockedFirstThat(const TJXVObjectPredicate<T>& predicate, bool aWriteLock) {
        return Locked(aWriteLock, [&] { return Lib::FirstThat(FItems, predicate); });
    }
    Item LockedLastThat(const TJXVObjectPredicate<T>& predicate, bool aWriteLock) {
        return Locked(aWriteLock, [&] { return Lib::LastThat(FItems, predicate); });
    }
    void LockedForEach(const TJXVObjectAction<T>& action, bool aWriteLock) {
        Locked(aWriteLock, [&] { Lib::ForEach(FItems, action); });
    }
    void LockedReverseForEach(const TJXVObjectAction<T>& action, bool aWriteLock) {
        Locked(aWriteLock, [&] { Lib::ReverseForEach(FItems, action); });
    }
    // Removes every slot that holds this very object.
    void LockedRemove(const T* item) {
        Locked(true, [&] {
            for (int i = FItems.Count() - 1; i >= 0; --i) {
                if (FItems[i].get() == item) {
                    FItems.Delete(i);
                }
            }
        });
    }

protected:
    template <class F> auto Locked(bool write, F&& work) {
        if (write) {
            TJXVWriteGuard guard(this);
            return work();
        }
        TJXVReadGuard guard(this);
        return work();
    }

    TObjectList<T> FItems;
};

template <class T> class TJXVThreadSafeObjectList : public TJXVCustomThreadSafeObjectList<T> {
public:
    using TJXVCustomThreadSafeObjectList<T>::TJXVCustomThreadSafeObjectList;

    // No lock taken: hold ReadLock or WriteLock around its use.
    TObjectList<T>& Items() { return this->FItems; }
    const TObjectList<T>& Items() const { return this->FItems; }
};

// A guarded, fixed number of string lists.
class TJXVCustomThreadSafeStringLists : public TJXVCustomThreadSafeObjectList<TStringList> {
public:
    explicit TJXVCustomThreadSafeStringLists(int aCount);

    // Empties every string list; the lists themselves stay.
    void Clear();
};

class TJXVThreadSafeStringList : public TJXVCustomThreadSafeStringLists {
public:
    using TJXVCustomThreadSafeStringLists::TJXVCustomThreadSafeStringLists;

    int ListCount() const { return FItems.Count(); }
    // No lock taken: hold ReadLock or WriteLock around its use.
    TStringList& Lines(int index) const { return *FItems[index]; }
};
