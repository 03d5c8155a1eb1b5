#pragma once

#include <QtGlobal>

#include <algorithm>

// The ranges settings are held to.  "setup.ini" values are held to them when
// read, and the settings dialog holds the user's input to the same routines
// before it stores it, so a value saved is the value the next start reads.
// A hand-edited file could otherwise set a value so low that a transfer
// would stall or never end.
namespace SettingsRange {

// The download's memory buffer ("memory_buffer", bytes): the automatic
// mode's least and largest segment.
inline constexpr qint64 cMinSegmentBytes = 102400;
inline constexpr qint64 cMaxSegmentBytes = 51200LL * 1024;
// Socket buffers ("downhttp_buffer", "uphttp_buffer", bytes).
inline constexpr int cMinSocketBuffer = 1024;
// Connection time-outs ("downhttp_timeout", "uphttp_timeout", ms).
inline constexpr int cMinHTTPTimeout = 1000;
// Parallel parts of one download ("multiplydownloads").
inline constexpr int cMaxDownloadParts = 10;
// The automatic download's refresh interval ("down_auto" "refresh", seconds).
inline constexpr int cMinRefreshSeconds = 60;
inline constexpr int cMaxRefreshSeconds = 60000;
inline constexpr int cDefaultRefreshSeconds = 120;

inline quint32 BufferSize(qint64 aBytes) {
    return static_cast<quint32>(std::clamp(aBytes, cMinSegmentBytes, cMaxSegmentBytes));
}
inline int SocketBuffer(int aBytes) {
    return std::max(aBytes, cMinSocketBuffer);
}
inline int HTTPTimeout(int aMs) {
    return std::max(aMs, cMinHTTPTimeout);
}
// Attempts and the error-recovery time limit: at least one.
inline int AtLeastOne(int aValue) {
    return std::max(aValue, 1);
}
inline int DownloadParts(int aParts) {
    return std::clamp(aParts, 1, cMaxDownloadParts);
}
// An ordinal that falls back to aReset outside aLow..aHigh.
inline int Ranged(int aValue, int aLow, int aHigh, int aReset) {
    return aValue < aLow || aValue > aHigh ? aReset : aValue;
}
inline int RefreshInterval(int aSeconds) {
    return Ranged(aSeconds, cMinRefreshSeconds, cMaxRefreshSeconds, cDefaultRefreshSeconds);
}

} // namespace SettingsRange
