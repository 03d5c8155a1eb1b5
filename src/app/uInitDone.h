#pragma once

#include <QString>

// Start-up and shutdown of the process-wide objects.

// True when the program is to run its main window, false when it is to end at once.
bool InitProgram();
// Why the last InitProgram could not go on (the single-instance guard
// failed), in the program's language; empty when it did not fail (it ran,
// or a first copy took over).
QString InitProgramFailure();
// Runs in every case, also after InitProgram returned false; each step
// tolerates an object that was never made.
void DoneProgram();
