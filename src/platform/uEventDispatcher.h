#pragma once

#include <QProcessEnvironment>

// Threads started after this call run Qt's own event dispatcher instead of
// GLib's.  A transfer on the Qt HTTP stack hands every piece of a body from
// Qt's network thread to the thread that asked for it, and GLib's wake-ups
// for those hand-overs cost about half of the throughput.  Threads that exist
// already, the main thread with its desktop integration among them, keep
// theirs.  Call it once on the main thread after the application object
// exists and before any worker starts: it changes the process environment.
void UseQtDispatcherInNewThreads();

// The environment for programs we start (the desktop's opener and the
// applications it runs), without the switch above: it is ours, not theirs.
QProcessEnvironment EnvironmentForChildProcesses();
