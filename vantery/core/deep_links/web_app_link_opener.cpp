#include "vantery/core/deep_links/web_app_link_opener.h"

#include "vantery/core/channels/platform_channels.h"
#include "vantery/core/deep_links/web_app_link.h"

namespace vantery {

namespace {
const QString kLinksChannel = QStringLiteral("app.vantery/app_links");
}

WebAppLinkOpener::WebAppLinkOpener(std::shared_ptr<ExternalLinkOpener> next) : _next(std::move(next)) {}

bool WebAppLinkOpener::open(const QUrl &url) {
    // Only web links: the own scheme never reaches an opener (it is not an openable address).
    const bool routed = url.scheme() == QLatin1String("https") && WebAppLink::routeFrom(url).has_value();
    if (routed && PlatformChannels::instance().hasHandler(kLinksChannel)) {
        PlatformChannels::instance().invoke(kLinksChannel, QStringLiteral("routeLink"),
                                            url.toString(QUrl::FullyEncoded), [](ChannelReply) {});
        return true;
    }
    return _next && _next->open(url);
}

}  // namespace vantery
