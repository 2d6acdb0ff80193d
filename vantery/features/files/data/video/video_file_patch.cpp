/*
 * Reduces an edited buffer to one span of changed bytes, and lays such spans over stream chunks
 * wherever the chunk borders happen to cut them.
 */
#include "vantery/features/files/data/video/video_file_patch.h"

#include <algorithm>
#include <cstring>

namespace vantery::files {

std::optional<FilePatch> diffPatch(qint64 offset, const QByteArray &before, const QByteArray &after) {
    const qsizetype size = std::min(before.size(), after.size());
    qsizetype first = 0;
    while (first < size && before[first] == after[first]) {
        ++first;
    }
    if (first == size) {
        return std::nullopt;
    }
    // The byte at first is known to differ, so the scan stops there at the latest. For abcdef and
    // abXdYf, first is 2 and last is 4, and the patch XdY includes the equal byte between.
    qsizetype last = size - 1;
    while (last > first && before[last] == after[last]) {
        --last;
    }
    return FilePatch{offset + first, after.mid(first, last - first + 1)};
}

QByteArray patchChunk(const QByteArray &chunk, qint64 position, const std::vector<FilePatch> &patches) {
    const qint64 chunkEnd = position + chunk.size();
    QByteArray patched;
    bool copied = false;
    for (const FilePatch &patch : patches) {
        const qint64 from = std::max(position, patch.offset);
        const qint64 to = std::min(chunkEnd, patch.end());
        if (from >= to) {
            continue;
        }
        if (!copied) {
            // Copied at the first overlap only, so untouched chunks cost no allocation.
            patched = QByteArray(chunk.constData(), chunk.size());
            copied = true;
        }
        // A patch covering 140 to 160 puts 10 bytes at index 40 of a chunk spanning 100 to 150;
        // the next chunk continues from patch index 10.
        std::memcpy(patched.data() + (from - position), patch.bytes.constData() + (from - patch.offset),
                    size_t(to - from));
    }
    return copied ? patched : chunk;
}

}  // namespace vantery::files
