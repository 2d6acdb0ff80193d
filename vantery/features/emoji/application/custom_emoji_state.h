#pragma once

// The organisation's custom emoji as the app reads them: the catalog and the policy followed from
// the organisation database, and the repositories the screens change them through.

#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/models/emoji/custom_emoji.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

namespace vantery {

class SignedLinkClient;
class CustomEmojiRepository;

// None until the first read of the table.
class CustomEmojiCatalogController : public Controller<std::optional<CustomEmojiCatalog>> {
    Q_OBJECT
public:
    // Announces only a catalog that differs from the one held.
    void set(CustomEmojiCatalog catalog);
};

// None until the organisation row has been read.
class EmojiPolicyController : public Controller<std::optional<EmojiPolicy>> {
    Q_OBJECT
public:
    void set(EmojiPolicy policy);
};

// Every custom_emoji row of an organisation (active, retired and purged) as a catalog.
extern const ProviderFamily<std::shared_ptr<CustomEmojiCatalogController>, QString> customEmojiCatalogStreamProvider;
// The current organisation's catalog; empty without an organisation or while it loads.
extern const Provider<CustomEmojiCatalog> customEmojiCatalogProvider;
extern const ProviderFamily<std::shared_ptr<EmojiPolicyController>, QString> emojiPolicyRowProvider;

// The HTTP client of presigned uploads.
extern const Provider<std::shared_ptr<SignedLinkClient>> customEmojiUploadHttpProvider;
extern const Provider<std::shared_ptr<CustomEmojiRepository>> customEmojiRemoteProvider;
// The backend plus the organisation's local mirror; null without the organisation's database.
extern const ProviderFamily<std::shared_ptr<CustomEmojiRepository>, QString> customEmojiRepositoryProvider;

}  // namespace vantery
