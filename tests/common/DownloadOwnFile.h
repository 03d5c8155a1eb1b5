#pragma once

#include "uDownload.LocalFile.h"
#include "uDownload.h"

// What the list file holds of a local file that an earlier run of the
// download made: its path, the remote length it was made for and its
// identity, with all its bytes made durable.
inline void ListAsOwnFile(const TDownloadPtr& aDownload, const QString& aPath, qint64 aLength) {
    const TLocalFileState state = LocalFileState(aPath);
    aDownload->fvOwnFilePath.Set(aPath);
    aDownload->fvOwnFileLength.store(aLength);
    aDownload->fvOwnFileIdentity.Set({state.Device, state.Inode, state.Size});
}
