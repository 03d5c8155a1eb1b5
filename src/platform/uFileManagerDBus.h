#pragma once

#include <QList>
#include <QUrl>

// The desktop's file manager over the session D-Bus
// (org.freedesktop.FileManager1).  Each call waits a bounded time for the
// answer; false when no file manager answered, so the caller can fall back to
// opening the folder.
namespace FileManagerDBus {

// Opens the folders of the items ("file://" addresses) with the items selected.
bool ShowItems(const QList<QUrl>& items);
// Opens the folders themselves.
bool ShowFolders(const QList<QUrl>& folders);

} // namespace FileManagerDBus
