#pragma once

#include "uExceptions.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The single-instance guard.  Unless the command line holds the switch
// "MULTIINSTANCE", only one copy of the program runs per user: the first copy
// holds a lock in the private runtime folder and one beside its lists (the
// settings folder) for its whole run, and listens on a local socket beside
// the first.  The locks are the kernel's (freed when their holder ends, in
// any way), so nothing a file holds, a crash or another machine left there
// ever keeps a copy from starting; a lock that cannot be made at all (a
// read-only or full folder, something not a file under its name) leaves the
// other to guard, and says so in a note.  A later copy hands its command line
// over and ends when the first copy answers yes.  A later copy that finds
// the lists held reaches their holder through the socket the lists' lock
// names, whatever runtime folder or program file name it has itself, and
// tells it that it may not run beside; it never runs on the same lists.
// Every step of the hand-over has a time-out, so a hung first copy never
// hangs a later one: that later copy ends with an error naming the folder.
// Only a first copy of this user (the connected peer's credentials) gets the
// command line, and only its answer in the hand-over's own form counts;
// anything else is as no answer, and a later copy tries again less and less
// often until its wait is over.  The first copy serves each hand-over on
// its own, takes one only up to a bounded size, and closes connections
// beyond a bound at once.  A runtime folder whose socket path
// the system refuses in its plain form is reached through its descriptor.

// Hand-over connections the first copy serves at the same time.
inline constexpr int InstanceManagerMaxConnections = 32;

// What a later copy handed over.
struct TInstanceHandOver {
    // Its command line, its program path first; its paths made absolute.
    QStringList CommandLine;
    // It has no lists of its own (another copy holds them, or it cannot
    // lock them), so it may not run beside this one.
    bool SharesLists = false;
    // It came before a handler was registered and was told to end.
    bool Answered = false;
};

// Why a start cannot go on: a language text's key and its arguments (the
// folder and file concerned).
class EInstanceStart : public Exception {
public:
    EInstanceStart(QString aKey, QStringList aArguments);
    const QString& Key() const { return FKey; }
    const QStringList& Arguments() const { return FArguments; }

private:
    QString FKey;
    QStringList FArguments;
};

// Sets the already-running flag.  Raises EInstanceStart when another copy
// holds a lock and does not answer in time, or no lock can be made at all.
// Main thread, with the application object made.
void InstanceManagerStart();
// The same with another wait (ms) for reaching the first copy and, again, for
// its answer; InstanceManagerStart waits 5000 ms.
void InstanceManagerStartWithWait(int aWaitMs);
// Closes the socket and releases the locks.  Run at shutdown.
void InstanceManagerStop();

// True when this copy is to end: the first copy accepted the hand-over.
bool InstanceManagerAlreadyRunning();

// What the last start met that did not stop it (a lock that could not be
// made, a socket form refused): language text keys with their arguments,
// for the log once it runs.
struct TInstanceNote {
    QString Key;
    QStringList Arguments;
};
QList<TInstanceNote> InstanceManagerNotes();

// The first copy's part in a hand-over, on its main thread.  A later copy
// told to end confirms that it ends by that answer; one that gave up
// waiting meanwhile (and said so to its user) never does, and what it
// handed over is dropped unused.
struct TInstanceHandOverHandler {
    // Whether the later copy is to end, once its hand-over has arrived
    // whole; no answer at all when it cannot be taken now (its copy then
    // says, after its wait, that another copy uses the folder).  None: the
    // answer set by InstanceManagerSetAnswer.
    std::function<std::optional<bool>(const TInstanceHandOver&)> Answer;
    // A hand-over whose copy confirmed that it ends by this copy's answer:
    // what it was given may be acted on.  Called once; the hand-over is
    // freed after it.
    std::function<void(const TInstanceHandOver&)> Take;
};
// Registers the handler (none by default; registered means Take is set).
// Hand-overs confirmed before are passed to Take (marked Answered) from the
// event loop; beyond a few kept, later ones get no answer until then.
void InstanceManagerSetHandler(TInstanceHandOverHandler aHandler);
// The answer given to a later copy when the handler has no Answer: true
// (the default) tells it to end.  Before a handler is registered a later
// copy is always told to end.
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
