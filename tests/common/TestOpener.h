#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

// A stand-in "xdg-open" first on PATH that only writes down its arguments,
// one per line, so tests see what the desktop was asked to open.
class TFakeOpener {
public:
    TFakeOpener();
    ~TFakeOpener();
    TFakeOpener(const TFakeOpener&) = delete;
    TFakeOpener& operator=(const TFakeOpener&) = delete;

    // Every argument the opener was started with so far, in order.
    QStringList Opened() const;
    // The same, sorted: openers started one after another run side by side,
    // so their records come in any order.
    QStringList OpenedInAnyOrder() const;
    void Clear();
    // An opener this process started is still running (its record may be
    // missing yet).
    bool AnyRunning() const;

private:
    QTemporaryDir FDir;
    QByteArray FOldPath;
};
