#include "JXV.LIB.Containers.h"

TJXVCustomThreadSafeStringLists::TJXVCustomThreadSafeStringLists(int aCount)
    : TJXVCustomThreadSafeObjectList(true) {
    for (int i = 0; i < aCount; ++i) {
        FItems.Add(std::make_shared<TStringList>());
    }
}

void TJXVCustomThreadSafeStringLists::Clear() {
    TJXVWriteGuard guard(this);
    for (const auto& list : FItems) {
        list->Clear();
    }
}
