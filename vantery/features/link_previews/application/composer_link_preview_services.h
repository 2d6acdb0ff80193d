#pragma once

// The composer's link previews over this feature: the preview service of the conversation
// (through the app's repository, with its language header) and the rules that pick the
// previewable links and recognise in-app links on the device.

#include <QtCore/QSet>
#include <memory>
#include <optional>

#include "vantery/features/messages/application/composer/composer_link_previews.h"

namespace vantery {

class LinkPreviewRepository;
class ProviderContainer;

class LinkPreviewComposerFetcher final : public composer::ComposerPreviewFetcher {
public:
    LinkPreviewComposerFetcher(std::shared_ptr<LinkPreviewRepository> repository, QString conversationId)
        : _repository(std::move(repository)), _conversationId(std::move(conversationId)) {}
    QCoro::Task<QList<composer::ComposerLinkPreview>> fetch(QStringList urls) override;

private:
    std::shared_ptr<LinkPreviewRepository> _repository;
    QString _conversationId;
};

class LinkPreviewComposerRules final : public composer::ComposerPreviewRules {
public:
    LinkPreviewComposerRules(QSet<QString> hosts, std::optional<QString> orgId)
        : _hosts(std::move(hosts)), _orgId(std::move(orgId)) {}
    QStringList previewableLinks(const QString &text) const override;
    std::optional<LinkPreview> internalLinkPreview(const QString &url) const override;

private:
    QSet<QString> _hosts;
    std::optional<QString> _orgId;
};

struct ComposerLinkPreviewServices {
    std::shared_ptr<composer::ComposerPreviewFetcher> fetcher;
    std::shared_ptr<composer::ComposerPreviewRules> rules;
};
// For a composer of `conversationId` in the current organisation.
ComposerLinkPreviewServices composerLinkPreviewServices(ProviderContainer &container, const QString &conversationId);

}  // namespace vantery
