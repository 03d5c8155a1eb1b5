#pragma once

#include <QtGlobal>

#include <functional>

// What one piece of a transfer's run holds while it runs: descriptors
// (sockets, files, the event-loop pipe of each thread) and threads.
struct TRoomCost {
    int Descriptors = 0;
    int Threads = 0;
    bool IsNone() const { return Descriptors <= 0 && Threads <= 0; }
};

// The share of the process's open-file limit and of its threads that the
// transfers' runs may hold at once.  A run takes its room before any thread
// of it is made and gives it back once its threads have ended; a run that
// finds no room waits for it, so that the descriptors and threads a run
// needs (a thread's event loop cannot start without a pipe, and Qt ends
// the program then) never run out under them.  The rest of the limit is
// kept for the window, the service calls and the files the program opens
// besides.  Any thread.
namespace RunRoom {
// Takes the room when there is that much free; false (nothing taken) when
// not.  A cost larger than the whole room is taken while nothing else is
// held, so that such a run still runs, alone.
bool TryTake(TRoomCost aCost);
// Gives room back; the listener hears of it.
void Give(TRoomCost aCost);
// Called (on the giving thread, outside any lock of the room) whenever room
// was given back: the run starter waits for it.
void SetFreedListener(std::function<void()> aListener);

// The room in all and what is held now.
TRoomCost Capacity();
TRoomCost Held();
// The room as the open-file limit in force gives it; the first use reads
// it, after the program body has raised the limit.  Tests set their own;
// a capacity with no descriptors reads the limit again.
void SetCapacity(TRoomCost aCapacity);
// The room left of an open-file limit for the runs, and the threads they
// may have at once.
TRoomCost CapacityForLimit(qint64 aOpenFileLimit);
} // namespace RunRoom

// Whether a thread could get its event loop's pipe now: a descriptor is
// free.  Qt ends the program when a new thread cannot get one.
bool DescriptorFreeForThread();
