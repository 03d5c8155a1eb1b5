/*
 * Reports the primary screen's colour depth, or 0 without a screen.
 */
#include "uShared.Screen.h"

#include <QGuiApplication>
#include <QScreen>

int s_GetColorDepth() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->depth() : 0;
}
