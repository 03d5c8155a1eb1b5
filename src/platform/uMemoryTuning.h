#pragma once

// Keeps the buffers a transfer frees for its next pieces.  By default the C
// library hands every freed block of a few hundred KiB back to the system
// and maps it again for the next piece, so a TLS stream spends much of its
// time on page faults; with this, blocks up to 4 MiB come from the heap and
// up to 32 MiB of free heap is kept per arena.  Called once at start-up.
void KeepFreedBuffersForReuse();

// Hands the free pages inside the heap back to the system.  Reading a long
// list leaves its working memory spread between the records that stay, where
// the heap's own trimming (only at its top) never reaches.
void ReturnFreedMemory();
