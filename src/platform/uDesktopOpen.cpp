#include "uDesktopOpen.h"

#include "uEventDispatcher.h"

#include <QProcess>

namespace DesktopOpen {

bool OpenUrl(const QUrl& url) {
    if (!url.isValid() || url.scheme().isEmpty()) {
        return false;
    }
    QProcess opener;
    opener.setProgram(QStringLiteral("xdg-open"));
    opener.setArguments({url.toString(QUrl::FullyEncoded)});
    opener.setProcessEnvironment(EnvironmentForChildProcesses());
    return opener.startDetached();
}

} // namespace DesktopOpen
