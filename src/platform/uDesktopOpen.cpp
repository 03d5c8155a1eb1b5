#include "uDesktopOpen.h"

#include <QProcess>

namespace DesktopOpen {

bool OpenUrl(const QUrl& url) {
    if (!url.isValid() || url.scheme().isEmpty()) {
        return false;
    }
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

} // namespace DesktopOpen
