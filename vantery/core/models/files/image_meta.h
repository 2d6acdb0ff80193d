#pragma once

// What goes with an uploaded picture so that receivers can reserve its space and paint a
// placeholder: the source's size in pixels (before any scaling) and its blurhash.

#include <QtCore/QString>
#include <optional>

namespace vantery::files {

struct ImageMeta {
    int width = 0;
    int height = 0;
    std::optional<QString> blurhash;

    bool operator==(const ImageMeta &) const = default;
};

}  // namespace vantery::files
