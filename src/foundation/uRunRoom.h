#pragma once

#include <QtGlobal>

#include <functional>

// Which share of the room a piece takes: the transfers' runs, or the small
// reserve for short service calls (a batch's commit: a few short requests)
// that runs never take, so that such a call never waits behind transfers.
enum class TRoomShare { Runs, ShortCalls };

// What one piece of a transfer's run, or of a short service call, holds
// while it runs: descriptors (sockets, files, the event-loop pipe of each
// thread) and threads.
struct TRoomCost {
    int Descriptors = 0;
    int Threads = 0;
    TRoomShare Share = TRoomShare::Runs;
    bool IsNone() const { return Descriptors <= 0 && Threads <= 0; }
};

// The share of the process's open-file limit and of its threads that the
// transfers' runs may hold at once.  A run takes its room before any thread
// of it is made and gives it back once its threads have ended; a run that
// finds no room waits for it, so that the descriptors and threads a run
// needs (a thread's event loop cannot start without a pipe, and Qt ends
// the program then) never run out under them.  The rest of the limit is
// kept for the window, the service calls and the files the program opens
// besides; a small part of it is the reserve of the short service calls.
// Each share is taken and given back on its own (a cost names its share).
// Any thread.
namespace RunRoom {
// Takes the room of the cost's share when there is that much free; false
// (nothing taken) when not.  A cost larger than the whole share is taken
// while nothing else of it is held, so that such a piece still runs, alone.
bool TryTake(TRoomCost aCost);
// Takes room for one more piece of a run that runs already (a download's
// further part): as TryTake, but never while a start waits for room of
// that share, so that a run that grows never passes a run waiting to
// start.  What the run holds already stays its own.
bool TryTakeMore(TRoomCost aCost);
// The run starter counts the starts that wait for room of a share: asked
// and neither started nor dropped yet.
void AddWaitingStarts(TRoomShare aShare, int aDelta);
// Gives room back to the cost's share; the listener hears of it.
void Give(TRoomCost aCost);
// Called (on the giving thread, outside any lock of the room) whenever room
// was given back: the run starter waits for it.
void SetFreedListener(std::function<void()> aListener);

// The share in all and what is held of it now.
TRoomCost Capacity(TRoomShare aShare = TRoomShare::Runs);
TRoomCost Held(TRoomShare aShare = TRoomShare::Runs);
// The capacity's share as the open-file limit in force gives it; the first
// use reads it, after the program body has raised the limit.  Tests set
// their own; a capacity with no descriptors reads the limit again.
void SetCapacity(TRoomCost aCapacity);
// A share of an open-file limit: for the runs, what is left beside the
// part kept for the rest, and the threads they may have at once; for the
// short calls, their reserve out of that kept part.
TRoomCost CapacityForLimit(qint64 aOpenFileLimit, TRoomShare aShare = TRoomShare::Runs);
} // namespace RunRoom

// Whether a thread could get its event loop's pipe now: a descriptor is
// free.  Qt ends the program when a new thread cannot get one.
bool DescriptorFreeForThread();
