#pragma once

#include "JXV.LIB.ObjectList.h"
#include "QDV.APIS.RequestTypes.h"

class TServerFile;

// What the file-properties dialog asks of the window that opened it: the
// file manager sends the changes with the account it shows.
class IfrmServerFilePropsActions {
public:
    virtual ~IfrmServerFilePropsActions() = default;

    // Sends the updates of the file (the list stays the caller's) and puts
    // the service's answer into the file.  Nothing for an empty list.  A
    // failed request raises; the file is then unchanged.
    virtual void ApplyFileUpdates(TServerFile* aFile, const TObjectList<TAPIFileUpdate>& aUpdates) = 0;
};
