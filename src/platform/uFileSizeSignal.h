#pragma once

// A write beyond the process's file-size limit (ulimit -f) raises SIGXFSZ,
// which ends the process silently by default.  Ignored, the write fails
// with EFBIG ("File too large") instead, so a download ends as a resumable
// part and the lists are still saved.  Called once at start-up.
void IgnoreFileSizeSignal();
