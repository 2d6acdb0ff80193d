/*
 * Sorts a failed save by the code its error carries: an error without a code counts as transient,
 * "disk_full" as a full disk, so no error is both, and a null error is neither.
 */
#include "vantery/features/pages/domain/editor/autosave_run.h"

#include "vantery/core/errors/app_exception.h"

namespace vantery::pages {

bool isTransientSaveError(const std::exception_ptr &error) {
    if (!error) {
        return false;
    }
    const auto normalised = AppException::from(error);
    return !normalised || !normalised->code().has_value();
}

bool isDiskFullSaveError(const std::exception_ptr &error) {
    if (!error) {
        return false;
    }
    const auto normalised = AppException::from(error);
    return normalised && normalised->code() == QStringLiteral("disk_full");
}

}  // namespace vantery::pages
