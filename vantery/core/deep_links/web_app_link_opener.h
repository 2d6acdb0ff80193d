#pragma once

#include <memory>

#include "vantery/core/links/external_links.h"

namespace vantery {

// This desktop has no system service that hands links of the web app's hosts back to the app,
// so the app's opener plays it: a link the app routes goes to the executable's app-links service,
// which delivers it on the links stream as a link opened elsewhere would be; every other address
// goes on to `next` (the desktop's opener).
class WebAppLinkOpener final : public ExternalLinkOpener {
public:
    explicit WebAppLinkOpener(std::shared_ptr<ExternalLinkOpener> next);
    bool open(const QUrl &url) override;

private:
    std::shared_ptr<ExternalLinkOpener> _next;
};

}  // namespace vantery
