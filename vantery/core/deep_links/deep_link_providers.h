#pragma once

#include "vantery/core/deep_links/deep_link_source.h"
#include "vantery/core/providers/provider.h"

#include <memory>

namespace vantery {

// The app-links service of the executable, over the channel "app.vantery/app_links".
class MethodChannelAppLinks final : public AppLinksService {
    Q_OBJECT
public:
    MethodChannelAppLinks();
    QCoro::Task<std::optional<QUrl>> initialLink() override;

private:
    void waitForNext();
};

extern const Provider<std::shared_ptr<DeepLinkSource>> deepLinkSourceProvider;

}  // namespace vantery
