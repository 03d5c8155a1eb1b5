#pragma once

#include <QString>

// The link-list file type (".qdv") registered for the user the freedesktop
// way: a shared-mime-info package that names the type and a desktop entry
// that opens it with the program, both in the user's data folder.
namespace MimeRegistration {

inline constexpr const char* LinkListMimeType = "application/x-kavrin-qdv";

// "<data>/mime/packages/kavrin-file-manager.xml"
QString MimePackagePath(const QString& dataFolder);
// "<data>/applications/kavrin-file-manager-qdv.desktop"; a name of its own,
// so it never hides a menu entry the program's installation brings.
QString DesktopEntryPath(const QString& dataFolder);

QString MimePackageText();
// Empty when the program path cannot be written into a desktop entry (a
// control character in it).
QString DesktopEntryText(const QString& programPath);

// Writes both files, each only when its text differs from what is there; a
// file that cannot be written is skipped.  True when anything was written.
bool WriteLinkListType(const QString& programPath, const QString& dataFolder);

// Tells the desktop that the types and entries under the data folder changed
// (update-mime-database, update-desktop-database); does not wait for them.
void NotifyDesktop(const QString& dataFolder);

} // namespace MimeRegistration
