#pragma once

// The save state of an autosaving editor (pages and work item descriptions).

#include <QtCore/QString>

namespace vantery::pages {

enum class PageSaveState { pending, saving, saved, offline, conflict, failed };

// "PageSaveState.saved" and so on.
QString toString(PageSaveState state);

}  // namespace vantery::pages
