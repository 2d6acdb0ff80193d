#pragma once

// The function that turns a page image's file id into an image the editor page can show.

#include "vantery/core/providers/provider.h"
#include "vantery/features/pages/application/editor/page_body_controller.h"

namespace vantery::pages {

// Photos are sent at most this many pixels on their long side: the page shows them at
// display size, and whole camera pictures through the script bridge cost the renderer a lot.
inline constexpr int kPageImageMaxSide = 2048;
// The memo of one resolver keeps at most this many bytes of image sources.
inline constexpr qint64 kPageImageMemoBytes = 32 * 1024 * 1024;

// The app binds the resolver over the file cache and the file repository (vantery/main);
// reading it unbound gives a resolver that throws, so a missing binding is never silent.
extern const Provider<PageImageResolver> pageImageResolverProvider;

}  // namespace vantery::pages
