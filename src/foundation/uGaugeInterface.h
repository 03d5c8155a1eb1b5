#pragma once

#include <QString>

#include <memory>

// The progress gauge that long server operations drive (the main window's
// status bar shows it).  Shared by reference: whoever asks for a gauge gets a
// fresh one, freed when its last holder lets it go.  Used on the main thread.
class IQDVgaugeInterface {
public:
    virtual ~IQDVgaugeInterface() = default;

    // Shows the gauge at position 0 of aTotal, with a stop button whose
    // question is aStopPrompt.
    virtual void StartGauge(const QString& aDescription, const QString& aStopPrompt, int aTotal) = 0;
    // Moves the gauge; false when the user asked to stop (the caller ends its
    // loop and calls EndGauge).
    virtual bool UpdateGauge(int aPosition) = 0;
    virtual void EndGauge() = 0;
};

using IQDVgaugeInterfacePtr = std::shared_ptr<IQDVgaugeInterface>;
