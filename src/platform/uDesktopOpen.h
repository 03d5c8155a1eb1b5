#pragma once

#include <QUrl>

// Opening a file, folder or link with the program the desktop associates
// with it, through "xdg-open".  The address goes over as one argument of an
// argument list, never through a shell, and is always a full URL (a local
// path as a "file://" URL), so it can never be read as an option.
namespace DesktopOpen {

// True when the opener could be started; it runs on without us.
bool OpenUrl(const QUrl& url);

} // namespace DesktopOpen
