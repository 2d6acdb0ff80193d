#pragma once

#include "vantery/core/providers/provider_container.h"

#include <QtCore/QPointer>

#include <optional>

namespace vantery {

// Reads services only while the container lives and only those already built: what runs
// late (a quit step resumed after the app let its services go) finds nothing, where a read
// would build over services already gone or touch a container already freed.
class BuiltServices {
public:
    explicit BuiltServices(ProviderContainer &container) : _container(&container) {}
    template <class T>
    std::optional<T> get(const Provider<T> &provider) const {
        if (!_container || !_container->built(provider)) return std::nullopt;
        return _container->read(provider);
    }

private:
    QPointer<ProviderContainer> _container;
};

}  // namespace vantery
