#pragma once

// Start-up and shutdown of the process-wide objects.

// True when the program is to run its main window, false when it is to end at once.
bool InitProgram();
// Runs in every case, also after InitProgram returned false; each step
// tolerates an object that was never made.
void DoneProgram();
