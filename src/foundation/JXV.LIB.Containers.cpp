#include "JXV.LIB.Containers.h"

TJXVCustomThreadSafeStringLists::TJXVCustomThreadSafeStringLists(int aCount)
    : TJXVCustomThreadSafeObjectList(true) {
    // The lists share one block: a transfer log is made for every asked
    // entry of a long list.
    const auto lists = std::make_shared<TStringList[]>(static_cast<size_t>(std::max(aCount, 0)));
    FItems.Raw().reserve(static_cast<size_t>(std::max(aCount, 0)));
    for (int i = 0; i < aCount; ++i) {
        FItems.Add(std::shared_ptr<TStringList>(lists, &lists[i]));
    }
}

void TJXVCustomThreadSafeStringLists::Clear() {
    TJXVWriteGuard guard(this);
    for (const auto& list : FItems) {
        list->Clear();
    }
}
