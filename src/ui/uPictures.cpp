#include "uPictures.h"

#include <QIconEngine>
#include <QImageReader>
#include <QPainter>

#include <utility>

namespace {

const QString cProgramIcon = QStringLiteral(":/kavrin/pictures/kavrin.svg");
const QString cTrayTransfer = QStringLiteral(":/kavrin/pictures/tray-transfer.svg");
const QString cWelcomeBanner = QStringLiteral(":/kavrin/pictures/welcome-banner.svg");
const QString cWaiting = QStringLiteral(":/kavrin/pictures/waiting.svg");

// An icon drawn from the SVG at every size asked; null when the icon engine
// of Qt's SVG plugin is missing (a plain QIcon would show nothing silently).
QIcon SvgIcon(const QString& aFile) {
    QIcon icon(aFile);
    return icon.pixmap(QSize(16, 16)).isNull() ? QIcon() : icon;
}

// Draws the picture at three quarters of the size in the upper left and the
// mark at nine sixteenths in the lower right corner, where they overlap
// least; each at the pixel ratio of where it is drawn.
class TCornerMarkEngine : public QIconEngine {
public:
    TCornerMarkEngine(QIcon aPicture, QIcon aMark) : FPicture(std::move(aPicture)), FMark(std::move(aMark)) {}

    void paint(QPainter* aPainter, const QRect& aRect, QIcon::Mode aMode, QIcon::State aState) override {
        const int pictureSide = (aRect.width() * 3 + 3) / 4;
        FPicture.paint(aPainter, QRect(aRect.topLeft(), QSize(pictureSide, pictureSide)), Qt::AlignCenter,
                       aMode, aState);
        const int side = (aRect.width() * 9 + 15) / 16;
        const QRect corner(aRect.right() - side + 1, aRect.bottom() - side + 1, side, side);
        FMark.paint(aPainter, corner, Qt::AlignCenter, aMode, aState);
    }
    QPixmap pixmap(const QSize& aSize, QIcon::Mode aMode, QIcon::State aState) override {
        QPixmap pixmap(aSize);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), aSize), aMode, aState);
        return pixmap;
    }
    QIconEngine* clone() const override { return new TCornerMarkEngine(FPicture, FMark); }

private:
    QIcon FPicture;
    QIcon FMark;
};

} // namespace

QIcon ProgramIcon() {
    static const QIcon icon = SvgIcon(cProgramIcon);
    return icon;
}

QIcon TrayPicture(TTrayPicture aPicture) {
    static const QIcon transfer = SvgIcon(cTrayTransfer);
    return aPicture == TTrayPicture::tpTransfer ? transfer : ProgramIcon();
}

QIcon WaitingPicture() {
    static const QIcon waiting = SvgIcon(cWaiting);
    return waiting;
}

QIcon WithCornerMark(const QIcon& aPicture, const QIcon& aMark) {
    return QIcon(new TCornerMarkEngine(aPicture, aMark));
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
    if (WaitingPicture().isNull()) {
        missing.append(cWaiting);
    }
    if (WelcomeBanner(QSize(87, 10), 1).isNull()) {
        missing.append(cWelcomeBanner);
    }
    return missing.join(QStringLiteral(", "));
}
