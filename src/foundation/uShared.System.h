#pragma once

#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <functional>

// Shared routines over the system: files and folders, opening files and
// links with the desktop, showing files in the desktop's file manager, the
// trash, the link-list file type, the program's version, power management,
// the public IP address and the diagnostic header of every error report.
// Unless said otherwise a routine reports a failure only through its result.

// --- Files and folders ---

// Size in bytes of the file; 0 when there is none (and for a folder).
qint64 s_GetFileSize(const QString& aPath);
// Adds the full path of every file (not folder) of the folder whose name
// matches the mask (letter case ignored; "*.*" is every name); recursive:
// also those of every subfolder, whatever the mask, not entering folders that
// are links.  No list: nothing.
void s_FindFiles(const QString& aFolder, const QString& aMask, bool aRecursive, QStringList* aList);
// A path that is not taken yet: the path itself when free, else
// "<path without extension>(<n>)<extension>" with the first free n from 1.
// With aReserve the name is created empty and exclusively before it is
// returned, so two callers never get the same name.  A free path is reserved
// too: handed back unreserved, two threads asking for it at once would both
// get it.  Raises EFileError when the file cannot be created.
QString s_GetUniqueFileName(const QString& aPath, bool aReserve);
// Moves a file or folder to the user's trash.  False on any failure, for a
// missing path and for a path longer than 254 characters.
bool s_DeleteToRecycleBin(const QString& aPath);
// ".exe", ".com", ".pif", ".scr", ".reg", ".bat", letter case ignored.
bool s_IsExecutableExt(const QString& aExt);
// The user's Documents folder; the home folder when the system names none.
QString s_GetMyDocumentsFolder();
// The user's configuration folder ($XDG_CONFIG_HOME); empty when none.
QString s_GetAppDataFolder();
// The user's folder of that kind; empty when the system names none.
QString s_GetKnownFolderPath(QStandardPaths::StandardLocation aFolder);
QString s_GetDownloadsFolder();

// --- Opening and showing ---

// Opens an existing local file or folder, or an http, https or mailto link,
// with the program the desktop associates with it.  True when the opener
// started.
bool s_ShellOpen(const QString& aTarget);
// For texts that came from the service or from a file: opens only an http,
// https or mailto link, never a local path or another kind of address.
bool s_OpenWebLink(const QString& aLink);
// Shows the item selected in its folder in the desktop's file manager; when
// no file manager answers, opens the folder.
bool s_OpenFolderAndSelectItem(const QString& aPath);
// Opens the folder in the desktop's file manager.
bool s_ExploreFolder(const QString& aFolder);
// An existing folder: s_ExploreFolder; an existing file:
// s_OpenFolderAndSelectItem; anything else (also an empty path): false.
bool s_ShowInExplorer(const QString& aPath);
// Registers the ".qdv" link-list files for the user with this program; the
// desktop is told only when anything was written.  Never raises.
void s_RegisterFileAssociation();

// --- The program's version ---

// The version from a version text "major.minor.release[.build]" (the
// build's KAVRIN_VERSION): short "%d.%d%d" and long "%d.%d.%d.%d".  Text that
// is no version, or a version other than 2.8.4, is noted ("VersionInfo not
// available", "VersionInfo mismatch %s") to the analytics service and 2.8.4
// is used with the build as read.
void s_ReadFileVersion(const QString& aVersionText, QString& aShort, QString& aLong);
// The running program's version, read once: kind 0 long, 1 short; with
// aBitness followed by "(x64)".
QString s_GetProgramVersion(int aKind, bool aBitness);
// HOOK until the analytics service exists: it receives the version notes as
// application events with no value.  Notes raised before it is set are handed
// over when it is set.
void s_SetVersionNoteSink(std::function<void(const QString& note)> aSink);

// --- System ---

// The operating system's name, version and build ("Debian GNU/Linux 12
// (bookworm), linux 6.1.0-18-amd64").
QString s_GetOSDescription();

// Whether the system lets this user suspend now (logind says "yes").
bool s_IsSuspendAllowed();
bool s_IsMainThread();

// The public IP address.  With aAsynchronous: starts a lookup on a worker and
// returns an empty text.  Without: waits (100 ms steps) while a lookup runs
// and returns the last address, "n/a" when none is known.
QString s_GetIP(bool aAsynchronous);
// The lookup itself: the start-up routine installs
// TQDVCommonRequestsLib.GetMyIP with TURLManager.URL_IP.  Returns the address
// or raises.  Without one a lookup finds nothing.
void s_SetIPLookup(std::function<QString()> aLookup);

// The diagnostic header of every error report and of the speed test, one
// "NAME=value" line each.
QStringList BuildDiagnosticReport();
