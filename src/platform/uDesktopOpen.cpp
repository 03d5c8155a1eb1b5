/*
 * Opens a URL by starting xdg-open as a detached child, given the environment for child processes
 * rather than this process's own.
 */
#include "uDesktopOpen.h"

#include "uEventDispatcher.h"
#include "uProcessSpawn.h"

namespace DesktopOpen {

bool OpenUrl(const QUrl& url) {
    if (!url.isValid() || url.scheme().isEmpty()) {
        return false;
    }
    return ProcessSpawn::StartDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)},
                                       EnvironmentForChildProcesses());
}

} // namespace DesktopOpen
