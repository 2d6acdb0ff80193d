#pragma once

namespace vantery::local_db {

// Registers the encrypting VFS once per process (thread-safe, idempotent). It wraps the default unix VFS.
void registerCipherVfs();
// Keeps the crypto library alive until the process is gone: a database thread may still be
// encrypting a page while the process exits, and the library's own exit-time cleanup would
// pull its state from under it. Takes effect only before the library's first use; call it
// first thing in main(). registerCipherVfs() calls it too.
void keepCryptoThroughExit();
inline constexpr const char *kCipherVfsName = "vantery-cipher";

}  // namespace vantery::local_db
