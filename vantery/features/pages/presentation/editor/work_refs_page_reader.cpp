/*
 * Builds a controller over the given content, ties the work references to it and hands it to a
 * child editor view. Clicked links go straight to the caller's handler, while opened references
 * pass through a check that this widget is still shown. Teardown runs in the opposite order,
 * references before controller.
 */
#include "vantery/features/pages/presentation/editor/work_refs_page_reader.h"

#include <QtCore/QPointer>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/pages/application/editor/page_image_resolver.h"
#include "vantery/features/pages/presentation/editor/page_body_editor.h"
#include "vantery/l10n/retranslation.h"

namespace vantery::pages {

WorkRefsPageReader::WorkRefsPageReader(ProviderContainer &container, PageContent content,
                                       std::function<void(QString)> onOpenHref, PageWorkRefs::Open onOpenRef,
                                       QWidget *parent, PageImageResolver images)
    : QWidget(parent) {
    const EditorHostFactory factory = container.read(editorHostFactoryProvider);
    _controller = std::make_unique<PageBodyController>(
        false, factory(), std::move(content), images ? std::move(images) : container.read(pageImageResolverProvider));
    _controller->onOpenLink = std::move(onOpenHref);
    // The reference callback can run after this widget is gone, so it tests a QPointer that turns
    // null, not a raw `this`.
    const QPointer<WorkRefsPageReader> self(this);
    _refs = PageWorkRefs::of(container, *_controller,
                             [self, open = std::move(onOpenRef)](const work::WorkRef &ref,
                                                                 const std::optional<work::WorkRefTarget> &target) {
                                 if (self && self->isVisible() && open) open(ref, target);  // still on screen
                             });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _editor = new PageBodyEditor(*_controller, this);
    fieldNeedNotKeep(_editor, "read-only, a page shown to read its work references");
    layout->addWidget(_editor);
    _refs->setL10n(AppLocalizations::of(this));
    followLanguage(this, [this] { _refs->setL10n(AppLocalizations::of(this)); });
}

WorkRefsPageReader::~WorkRefsPageReader() {
    // _refs was made from *_controller, so it is disposed first. The child editor is deleted only
    // later, by the QWidget base, and leaves the freed controller alone.
    _refs->dispose();
    _controller->dispose();
}

void WorkRefsPageReader::setContent(const PageContent &content) {
    // Equal content returns without a replace.
    if (content != _controller->content()) {
        _controller->replace(content);
    }
}

}  // namespace vantery::pages
