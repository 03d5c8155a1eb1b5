#pragma once

// Connects the windows that open one another: each window calls the others
// through hooks of its own, set here once at start-up.
void ConnectWindowHooks();
