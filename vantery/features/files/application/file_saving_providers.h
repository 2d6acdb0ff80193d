#pragma once

// The services that keep copies of files on the disk: temporary copies for other programs and
// the saver of downloads.

#include <memory>

#include "vantery/core/providers/provider.h"

namespace vantery {

class FileSaver;
class TempCopies;

// One set of temporary copies for the signed-in owner: cleans earlier runs' copies when built
// and copies older than 30 s on each resume.
extern const Provider<std::shared_ptr<TempCopies>> tempCopiesProvider;
// The desktop's saver of downloads; building it starts the clean of temporary copies.
extern const Provider<std::shared_ptr<FileSaver>> fileSaverProvider;

}  // namespace vantery
