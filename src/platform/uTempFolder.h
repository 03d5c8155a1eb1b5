#pragma once

#include <QString>

// The program's temporary files live in a folder of their own under the
// system's temporary folder that only this user can enter (mode 0700).  The
// files we create there are 0600 and are opened without following links, so
// another user can neither read them nor plant a link that we would write
// through.
namespace PrivateTemp {

// "<system temp>/kavrin-file-manager-<uid>", made when missing; empty when no
// safe folder could be had (the name is taken by another user, a link, or the
// system's temporary folder is not writable).
QString PrivateTempFolder();

// Makes the folder with mode 0700 when missing (parents as usual) and checks
// that it is a real folder of ours that nobody else may enter; a folder of
// ours with a looser mode is tightened.  False when it is not safe to use.
bool EnsurePrivateFolder(const QString& path);

// Opens a file without following a link in its last component; a file it
// creates gets mode 0600.  `flags` are the open(2) flags (O_NOFOLLOW and
// O_CLOEXEC are added).  Returns the descriptor or -1 with errno set.
int OpenPrivateFile(const QString& path, int flags);

// Creates a new empty file exclusively: "<folder>/<base><ext>", or, when that
// name is taken, "<base>(<n>)<ext>" with the first free n from 1.  Returns the
// full path of the file it created, empty when none could be made.
QString CreateUniquePrivateFile(const QString& folder, const QString& base, const QString& ext);

} // namespace PrivateTemp
