#pragma once

#include <QIcon>
#include <QPixmap>

// The program's own pictures, drawn as SVG and bundled as resources.  They
// need Qt's SVG plugins; a picture that cannot be drawn comes back null, and
// the start-up check says so.
enum class TTrayPicture {
    tpIdle,     // the program's icon
    tpTransfer, // the second frame while transfers run
};

QIcon ProgramIcon();
QIcon TrayPicture(TTrayPicture aPicture);
// A run that waits for room to start: an hourglass.
QIcon WaitingPicture();
// The picture, a little smaller, with the mark in its lower right corner (a
// row's state and the queue's mark in one image).
QIcon WithCornerMark(const QIcon& aPicture, const QIcon& aMark);
// The band above the welcome dialog, at the given size in device-independent
// pixels, drawn sharp for the screen's pixel ratio.
QPixmap WelcomeBanner(const QSize& aSize, qreal aPixelRatio);
// Empty when every picture can be drawn; else what is missing.
QString MissingPictures();
