#pragma once

#include <QStringList>

// The desktop's file manager over the session D-Bus
// (org.freedesktop.FileManager1).  Each call waits a bounded time for the
// answer; false when no file manager answered, so the caller can fall back to
// opening the folder.
namespace FileManagerDBus {

// Opens the folders of the items with the items selected.
bool ShowItems(const QStringList& paths);
// Opens the folders themselves.
bool ShowFolders(const QStringList& paths);

} // namespace FileManagerDBus
