#pragma once

namespace vantery::local_db {

// Registers the encrypting VFS once per process (thread-safe, idempotent). It wraps the default unix VFS.
void registerCipherVfs();
inline constexpr const char *kCipherVfsName = "vantery-cipher";

}  // namespace vantery::local_db
