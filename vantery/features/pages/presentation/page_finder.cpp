/*
 * Lets the shared search views read the page search. The function from pageSearchFinder takes the
 * query's controller out of the container and wraps it in a PageSearchFound, which keeps no
 * results of its own: it translates the controller's stage and hits at the time of the call and
 * relays its changed signal.
 */
#include "vantery/features/pages/presentation/page_finder.h"

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/pages/application/page_providers.h"

namespace vantery::pages {

namespace {

class PageSearchFound final : public FoundPages {
public:
    explicit PageSearchFound(std::shared_ptr<PageSearchController> search) : _search(std::move(search)) {
        connect(_search.get(), &ControllerBase::changed, this, &FoundPages::changed);
    }
    FoundPagesStage stage() const override {
        switch (_search->state().stage) {
            case PageSearchStage::device:
                return FoundPagesStage::device;
            case PageSearchStage::deviceOnly:
                return FoundPagesStage::deviceOnly;
            case PageSearchStage::server:
                break;
        }
        return FoundPagesStage::server;
    }
    QList<FoundPage> hits() const override {
        QList<FoundPage> out;
        for (const PageSearchHit &hit : _search->state().hits) {
            out.append({hit.id, hit.conversationId, hit.title, hit.snippet});
        }
        return out;
    }

private:
    // Shared ownership keeps the controller alive for as long as a view holds the wrapper.
    std::shared_ptr<PageSearchController> _search;
};

}  // namespace

PageFinder pageSearchFinder() {
    return [](ProviderContainer &container, const QString &query) -> std::shared_ptr<FoundPages> {
        std::shared_ptr<PageSearchController> search = container.read(pageSearchResultsProvider(query));
        // A missing controller gives a null result, so callers test it before use.
        if (!search) return nullptr;
        return std::make_shared<PageSearchFound>(std::move(search));
    };
}

}  // namespace vantery::pages
