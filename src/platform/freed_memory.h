// What the C library's allocator does with memory the program frees.  By
// default it hands the top of a heap back to the system as soon as a free
// leaves enough there: a call per heap, each a walk of the page tables and
// a flush of the address translations on every CPU the process's threads
// ran on.  A run that lets go of tens of MiB of tables just before it ends
// pays that serially on one thread (about 8 ms for a million sparse
// intervals), when the system would take the same pages back at exit in
// one sweep, without the flushes.

#ifndef VELMARIT_PLATFORM_FREED_MEMORY_H_
#define VELMARIT_PLATFORM_FREED_MEMORY_H_

// From now on, memory freed stays with the allocator for reuse until the
// process ends, and blocks below the size the allocator would have
// raised its direct-mapping threshold to still come from its heaps.  Call
// it while no other thread allocates (the settings it changes are the
// allocator's own, unguarded), and only where what follows frees memory
// rather than needing it elsewhere: what was freed is not given back.
// False where the allocator has no such settings (a sanitizer's).
bool keep_freed_memory_until_exit();

#endif  // VELMARIT_PLATFORM_FREED_MEMORY_H_
