#pragma once

namespace vantery {

// The app's own section icons, drawn by LineDotIcon.
enum class LineDotGlyph { channels, dms, work, pages, schedule, threads, settings };

}  // namespace vantery
