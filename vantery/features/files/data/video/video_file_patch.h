#pragma once

// Byte patches of a file: worked out once from an edited copy of a part of the file, then laid
// over the file's bytes while it is streamed or written into it. A patch never changes the
// file's length.

#include <QtCore/QByteArray>
#include <optional>
#include <vector>

namespace vantery::files {

// The bytes to put at a file offset.
struct FilePatch {
    qint64 offset = 0;
    QByteArray bytes;
    qint64 end() const { return offset + bytes.size(); }
};

// The one patch that turns `before` into `after` (of equal length) at file `offset`: from the
// first to the last differing byte. None when they are equal.
std::optional<FilePatch> diffPatch(qint64 offset, const QByteArray &before, const QByteArray &after);

// `chunk`, which starts at file `position`, with every overlapping part of the patches copied
// in; the very chunk when none touches it.
QByteArray patchChunk(const QByteArray &chunk, qint64 position, const std::vector<FilePatch> &patches);

}  // namespace vantery::files
