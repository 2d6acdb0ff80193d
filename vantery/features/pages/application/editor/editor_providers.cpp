/*
 * Gives the editor's two providers defaults that throw when the function they hand out is called,
 * so reading an unbound provider succeeds and only its use fails.
 */
#include <stdexcept>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/pages/application/editor/editor_host.h"
#include "vantery/features/pages/application/editor/page_image_resolver.h"

namespace vantery::pages {

const Provider<EditorHostFactory> editorHostFactoryProvider(
    QStringLiteral("editorHostFactoryProvider"),
    [](Ref &) -> EditorHostFactory {
        return []() -> std::unique_ptr<EditorHost> {
            throw std::logic_error("pages: no editor host is bound");
        };
    },
    ProviderLifetime::KeepAlive);

const Provider<PageImageResolver> pageImageResolverProvider(
    QStringLiteral("pageImageResolverProvider"),
    [](Ref &) -> PageImageResolver {
        // Has no co_await or co_return, so it is a plain function: it throws at the call itself,
        // before there is a task to await.
        return [](QString) -> QCoro::Task<std::optional<QString>> {
            throw std::logic_error("pages: no page image resolver is bound");
        };
    },
    ProviderLifetime::AutoDispose);

}  // namespace vantery::pages
