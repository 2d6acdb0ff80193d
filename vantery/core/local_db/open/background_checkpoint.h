#pragma once

#include <functional>

struct sqlite3;

namespace vantery::local_db {

// Moves the automatic checkpoints of a write-ahead-logged connection off the thread that
// commits: a second connection to the same file, made by `openSecond` (null when it cannot be
// opened), copies the log into the database on a shared background thread once `frames` frames
// wait to be copied, while the first one goes on writing; from three times that, after every
// commit. When the log grows to eight times that, the committing thread waits for a
// checkpoint that covers its commit, so the log is cut back at its next write instead of
// growing without end. The second connection is closed with the first.
//
// Once the background thread has had no checkpoint to run for a moment after one, it calls
// `whenIdle` (when given): the same for every database, as the thread serves them all.
//
// False when no second connection could be had: the connection then keeps checkpointing
// itself after its commits.
bool checkpointInBackground(sqlite3 *db, const std::function<sqlite3 *()> &openSecond, int frames,
                            void (*whenIdle)() = nullptr);

}  // namespace vantery::local_db
