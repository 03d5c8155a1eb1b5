#pragma once

#include <QtGlobal>

#include <functional>

// Engine thread: asks for the download list to be saved (the hook
// SaveListDurably) and waits, in slices of at most 100 ms, until a save begun
// after the request is on the disk (the file's bytes and its rename synced),
// so that what a later run needs to resume is never behind the file it
// describes.  False when the save failed, when aGiveUp() holds or when the
// program closes.  Without the hook (no list is kept) it returns true at once.
bool SaveDownloadListDurably(const std::function<bool()>& aGiveUp);

// Any thread: asks the list saver for a save of the download list; returns
// its ticket.  What the main window sets the hook to.
quint64 RequestDurableDownloadListSave();
