#pragma once

#include <QtGlobal>

// The process's limit of open files.  A desktop session starts programs with
// a soft limit of 1,024 while allowing far more: a program that runs many
// transfers at once raises its soft limit to the hard one at start, and the
// programs it starts get the soft limit it was given back.
namespace OpenFileLimit {
// Raises the soft limit to the hard one (to the kernel's most per process
// when the hard limit is unlimited).  Returns the soft limit in force
// afterwards; a limit that cannot be raised is left as it is.
qint64 RaiseSoftToHard();
// The soft limit in force now.
qint64 Soft();
// The soft limit the process was given, when RaiseSoftToHard changed it;
// -1 when it did not.
qint64 Inherited();
} // namespace OpenFileLimit
