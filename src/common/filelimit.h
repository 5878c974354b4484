#pragma once

// The number of files (sockets included) the process may hold open.
//
// Every PC keeps a connection open, and the databases open journal files
// while they commit: with the usual soft limit of 1024, a thousand idle
// connections leave no descriptor for a journal, and every money operation
// then fails. The service therefore raises its soft limit to the hard limit
// at start, and the client link keeps a reserve of descriptors free.

// Raises the soft limit to the hard limit; returns the soft limit now in
// force, or -1 where the system has no such limit.
long RaiseOpenFileLimit();
// The soft limit in force, or -1 where the system has no such limit.
long OpenFileLimit();
