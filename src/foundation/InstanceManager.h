#pragma once

#include <QString>

#include <functional>

// The single-instance guard.  Unless the command line holds the switch
// "MULTIINSTANCE", only one copy of the program runs per user: the first copy
// holds a lock file in the private runtime folder and one in the folder of
// its lists for its whole run, and listens on a local socket beside the
// first.  A later copy hands its command line over through that socket and
// ends when the first copy answers yes or cannot be reached in time.  Every
// step of the hand-over has a time-out, so a hung first copy never hangs a
// later one; a lock left by a crashed copy is taken over.  Whether a copy may
// run is decided by the locks alone: a copy that gets no answer (the first
// copy is busy, or closed the connection) never runs beside the locks'
// holder.  Copies that differ in runtime folder or program file name still
// never run on the same lists: a later copy that then reaches no first copy
// to hand over to raises Exception.  The handed-over command line is neither
// kept nor acted upon.  The first copy serves each hand-over on its own, so
// one that stalls holds up no other; it reads and drops the handed-over
// bytes as they come and closes connections beyond a bound at once, so a
// flood of connections costs it little.  A runtime folder too long for a
// local socket's path is reached through its descriptor.

// Hand-over connections the first copy serves at the same time.
inline constexpr int InstanceManagerMaxConnections = 32;

// Sets the already-running flag.  Raises Exception when the runtime folder,
// the lock file or the socket cannot be used.  Main thread, with the
// application object made.
void InstanceManagerStart();
// The same with another wait (ms) for reaching the first copy and, again, for
// its answer; InstanceManagerStart waits 5000 ms.
void InstanceManagerStartWithWait(int aWaitMs);
// Closes the socket and releases the lock.  Run at shutdown.
void InstanceManagerStop();

// True when this copy is to end: the first copy accepted the hand-over, or
// holds the lock and gave no answer within the wait.
bool InstanceManagerAlreadyRunning();

// Called on the first copy's main thread when a hand-over arrives, before the
// answer is read; none by default.
void InstanceManagerSetHandler(std::function<void()> aHandler);
// The answer given to a later copy: true (the default until the main window
// sets it) tells it to end.
void InstanceManagerSetAnswer(bool aAnswer);
bool InstanceManagerAnswer();

// "JXV_Instance_Manager_" + the program file's name without folder and extension.
QString InstanceManagerName();
// The private runtime folder that holds the lock file and the socket: the
// session's runtime folder ($XDG_RUNTIME_DIR), else the program's private
// temporary folder; empty when neither can be had safely.
QString InstanceManagerFolder();
// The lock file in the folder of the lists (downloads, uploads, settings).
QString InstanceManagerListsLockPath();
// Hand-over connections being served now (main thread).
int InstanceManagerServedConnections();
