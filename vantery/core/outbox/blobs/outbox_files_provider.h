#pragma once

#include <QtCore/QString>
#include <memory>

#include "vantery/core/providers/provider.h"

namespace vantery::outbox {

class OutboxFiles;

// The organisation's outbox file store; null while nobody is signed in. Kept alive.
extern const ProviderFamily<std::shared_ptr<OutboxFiles>, QString> outboxFilesProvider;

}  // namespace vantery::outbox
