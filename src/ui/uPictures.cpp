#include "uPictures.h"

#include <QImageReader>

namespace {

const QString cProgramIcon = QStringLiteral(":/kavrin/pictures/kavrin.svg");
const QString cTrayTransfer = QStringLiteral(":/kavrin/pictures/tray-transfer.svg");
const QString cWelcomeBanner = QStringLiteral(":/kavrin/pictures/welcome-banner.svg");

// An icon drawn from the SVG at every size asked; null when the icon engine
// of Qt's SVG plugin is missing (a plain QIcon would show nothing silently).
QIcon SvgIcon(const QString& aFile) {
    QIcon icon(aFile);
    return icon.pixmap(QSize(16, 16)).isNull() ? QIcon() : icon;
}

} // namespace

QIcon ProgramIcon() {
    static const QIcon icon = SvgIcon(cProgramIcon);
    return icon;
}

QIcon TrayPicture(TTrayPicture aPicture) {
    static const QIcon transfer = SvgIcon(cTrayTransfer);
    return aPicture == TTrayPicture::tpTransfer ? transfer : ProgramIcon();
}

QPixmap WelcomeBanner(const QSize& aSize, qreal aPixelRatio) {
    QImageReader reader(cWelcomeBanner);
    reader.setScaledSize(aSize * aPixelRatio);
    QPixmap banner = QPixmap::fromImage(reader.read());
    banner.setDevicePixelRatio(aPixelRatio);
    return banner;
}

QString MissingPictures() {
    QStringList missing;
    if (ProgramIcon().isNull()) {
        missing.append(cProgramIcon);
    }
    if (TrayPicture(TTrayPicture::tpTransfer).isNull()) {
        missing.append(cTrayTransfer);
    }
    if (WelcomeBanner(QSize(87, 10), 1).isNull()) {
        missing.append(cWelcomeBanner);
    }
    return missing.join(QStringLiteral(", "));
}
