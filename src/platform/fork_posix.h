// Fork safety of the stand-ins for the Windows services: every lock the
// library holds is taken before fork() copies the process and released on
// both sides after it, so a child never inherits a lock that a thread of the
// parent, absent in the child, held at that moment.
#pragma once

namespace px::platform {

// The two tables' locks, for the fork handlers alone. Taken in the order
// GDI objects, then global memory; neither table takes the other's lock
// while it holds its own.
void LockGdiTable();
void UnlockGdiTable();
void LockMemoryTable();
void UnlockMemoryTable();

// Registers the handlers, once. Each table's file calls it while the
// library loads, before any of its locks can be taken (and so that a static
// link takes the handlers in with the tables).
bool RegisterForkHandlers();

// Runs `reset` in the child of every later fork, after the tables' locks are
// released there (the pool's fresh start); one hook, set once.
void OnForkChild(void (*reset)());

}  // namespace px::platform
