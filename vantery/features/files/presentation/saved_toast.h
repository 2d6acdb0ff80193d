#pragma once

#include <memory>
#include <optional>

#include "vantery/core/widgets/toast.h"
#include "vantery/features/files/data/file_saver.h"

namespace vantery {

class AppLocalizations;

// "Saved to Downloads" with a "Show in folder" action; false when the saved place has no text.
// True without a toaster too: the file is saved either way.
bool showSavedToast(const std::optional<Toaster> &toaster, const AppLocalizations &texts,
                    std::shared_ptr<FileSaver> saver, const SavedDownload &saved);

}  // namespace vantery
