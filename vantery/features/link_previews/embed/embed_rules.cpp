/*
 * Decides which addresses may load in the embed view, which page messages are accepted, and when
 * an address is handed to the browser. The embed_rules functions are stateless and compare against
 * the embed origin, while EmbedOutsideOpener remembers the last press and the last opening between
 * calls. embedOriginProvider derives that origin from the Supabase client's URL.
 */
#include "vantery/features/link_previews/embed/embed_view.h"

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery {

namespace embed_rules {

bool isHostPage(const QUrl &address, std::optional<bool> mainFrame, const QUrl &origin) {
    // An unreported frame passes here, as only an explicit false is refused; acceptMessage is
    // stricter and needs an explicit true.
    if (mainFrame == false || !address.isValid()) {
        return false;
    }
    return link_previews::isOnOrigin(address, origin) &&
           (address.path().isEmpty() || address.path() == QLatin1String("/"));
}

bool allowNavigation(const QUrl &address, bool mainFrame, const QUrl &origin, const link_previews::EmbedProvider &provider) {
    if (mainFrame) {
        return isHostPage(address, true, origin);
    }
    const QString scheme = address.scheme().toLower();
    if (scheme == QLatin1String("about")) {
        return true;
    }
    if (scheme == QLatin1String("https") && provider.allowsFrameHost(address.host())) {
        return true;
    }
    return link_previews::isOnOrigin(address, origin);
}

std::optional<link_previews::EmbedEvent> acceptMessage(std::optional<bool> mainFrame, const std::optional<QUrl> &callerOrigin,
                                                       const QUrl &pageAddress, const QJsonArray &args, const QUrl &origin) {
    if (mainFrame != true) {
        return std::nullopt;
    }
    // The page's address stands in when the caller's origin is missing or invalid, not when it is
    // valid but different.
    const QUrl caller = callerOrigin && callerOrigin->isValid() ? *callerOrigin : pageAddress;
    if (!link_previews::isOnOrigin(caller, origin) || args.isEmpty()) {
        return std::nullopt;
    }
    return link_previews::EmbedEvent::parse(args.first());
}

}  // namespace embed_rules

bool EmbedOutsideOpener::offer(const QUrl &address, link_previews::GestureFact gesture, bool shielded,
                               const std::function<bool(QUrl)> &open) {
    if (!address.isValid() || address.isEmpty()) {
        return false;
    }
    // Read once, so the press window and the one-second limit judge the same moment.
    const qint64 now = _now();
    // A lowered shield counts as interaction, so the recent press matters only while the shield is
    // up and the gesture is unknown.
    if (!link_previews::mayOpenOutside(!shielded, gesture, _lastPress, now)) {
        return false;
    }
    const QString scheme = address.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        return false;
    }
    // After an opening at 5,000,000, an offer at 5,999,999 is refused and one at 6,000,000 passes.
    if (_lastOpened && now - *_lastOpened < 1'000'000) {
        return false;
    }
    // Both are updated before open runs, so an offer made from inside it already sees them. The
    // press is used up by one opening, while refused offers leave it in place.
    _lastOpened = now;
    _lastPress.reset();
    if (open) {
        open(address);
    }
    return true;
}

const Provider<std::optional<QUrl>> embedOriginProvider(
    QStringLiteral("embedOriginProvider"), [](Ref &ref) -> std::optional<QUrl> {
        SupabaseClient *client = ref.watch(supabaseClientProvider);
        // Without a client there is no origin, and so no embeds.
        return client ? link_previews::embedOriginFor(client->url()) : std::nullopt;
    });

}  // namespace vantery
