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

// The process's one app-links service (the executable answers one waiting call at a time).
std::shared_ptr<AppLinksService> appLinksService();

extern const Provider<std::shared_ptr<DeepLinkSource>> deepLinkSourceProvider;

}  // namespace vantery
