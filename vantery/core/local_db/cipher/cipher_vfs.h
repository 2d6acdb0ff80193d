#pragma once

struct sqlite3;

namespace vantery::local_db {

// Registers the encrypting VFS once per process (thread-safe, idempotent). It wraps the default unix VFS.
void registerCipherVfs();
// Keeps the crypto library alive until the process is gone: a database thread may still be
// encrypting a page while the process exits, and the library's own exit-time cleanup would
// pull its state from under it. Takes effect only before the library's first use; call it
// first thing in main(). registerCipherVfs() calls it too.
void keepCryptoThroughExit();
// On the thread that uses `db`, once it has been idle a moment: gives back the buffers only
// writes and checkpoints use (the next of them makes its own again). Does nothing to a
// connection through another VFS.
void releaseIdleCipherBuffers(sqlite3 *db);
// Gives back the buffer kept for the next checkpoint of any database. Any thread.
void releaseSpareCheckpointBuffer();
inline constexpr const char *kCipherVfsName = "vantery-cipher";

}  // namespace vantery::local_db
