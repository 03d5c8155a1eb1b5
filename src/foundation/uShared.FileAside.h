#pragma once

#include <QString>

// A file that could not be read whole is copied aside before anything
// replaces it, so what could not be read is never lost.  The copy is named
// after the file with ".bad-", the local date and time and, when that name
// is taken, "-2", "-3", ... (at most 100 copies a second).  Returns the
// copy's path, or an empty text when no copy could be made.
QString s_KeepFileAside(const QString& aPath);
