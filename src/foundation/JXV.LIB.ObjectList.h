#pragma once

#include "uExceptions.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

// The owning object list the whole program keeps its objects in.  Items are
// shared pointers: removing an item drops the list's reference, so an item a
// caller found under a lock stays alive for that caller after the lock is
// released.  The owns-its-objects flag is kept for callers that want to say
// so; either way an item lives as long as someone holds it.
template <class T> class TObjectList {
public:
    using Item = std::shared_ptr<T>;

    explicit TObjectList(bool ownsObjects = true) : FOwnsObjects(ownsObjects) {}

    bool OwnsObjects() const { return FOwnsObjects; }
    int Count() const { return static_cast<int>(FItems.size()); }
    bool IsEmpty() const { return FItems.empty(); }

    const Item& Items(int index) const {
        CheckIndex(index);
        return FItems[static_cast<size_t>(index)];
    }
    const Item& operator[](int index) const { return Items(index); }
    const Item& First() const { return Items(0); }
    const Item& Last() const { return Items(Count() - 1); }

    int Add(Item item) {
        FItems.push_back(std::move(item));
        return Count() - 1;
    }
    void Insert(int index, Item item) {
        if (index < 0 || index > Count()) {
            throw EArgumentOutOfRangeException();
        }
        FItems.insert(FItems.begin() + index, std::move(item));
    }
    void Delete(int index) {
        CheckIndex(index);
        FItems.erase(FItems.begin() + index);
    }
    Item Extract(int index) {
        CheckIndex(index);
        Item item = std::move(FItems[static_cast<size_t>(index)]);
        FItems.erase(FItems.begin() + index);
        return item;
    }
    int IndexOf(const T* item) const {
        for (int i = 0; i < Count(); ++i) {
            if (FItems[static_cast<size_t>(i)].get() == item) {
                return i;
            }
        }
        return -1;
    }
    // Removes the first slot holding this very object; returns its old index or -1.
    int Remove(const T* item) {
        const int index = IndexOf(item);
        if (index >= 0) {
            Delete(index);
        }
        return index;
    }
    void Exchange(int a, int b) {
        CheckIndex(a);
        CheckIndex(b);
        std::swap(FItems[static_cast<size_t>(a)], FItems[static_cast<size_t>(b)]);
    }
    void Clear() { FItems.clear(); }

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }
    std::vector<Item>& Raw() { return FItems; }

private:
    void CheckIndex(int index) const {
        if (index < 0 || index >= Count()) {
            throw EArgumentOutOfRangeException();
        }
    }

    bool FOwnsObjects;
    std::vector<Item> FItems;
};

// The plain string list: unsorted, duplicates allowed, look-ups by text
// ignore letter case; each string may carry an object it does not own.
class TStringList {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    bool IsEmpty() const { return FItems.empty(); }

    const QString& Strings(int index) const;
    const QString& operator[](int index) const { return Strings(index); }
    void SetString(int index, const QString& text);
    void* Objects(int index) const;
    void SetObject(int index, void* object);

    int Add(const QString& text) { return AddObject(text, nullptr); }
    int AddObject(const QString& text, void* object);
    void AddStrings(const QStringList& lines);
    void AddStrings(const TStringList& other);
    void Insert(int index, const QString& text);
    void Delete(int index);
    void Clear() { FItems.clear(); }
    int IndexOf(const QString& text) const;

    // name=value access: the name is the text before the first "=".
    QString Names(int index) const;
    QString ValueFromIndex(int index) const;
    int IndexOfName(const QString& name) const;
    QString Values(const QString& name) const;
    void SetValue(const QString& name, const QString& value);

    QStringList ToStringList() const;
    // The lines joined, each followed by a line break.
    QString Text(const QString& lineBreak = QStringLiteral("\n")) const;

private:
    struct Entry {
        QString Text;
        void* Object = nullptr;
    };
    void CheckIndex(int index) const;

    std::vector<Entry> FItems;
};
