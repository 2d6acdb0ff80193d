#pragma once

// A page body that cannot be edited, with work-key chips: the editor page in reading mode.

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>

#include "vantery/features/pages/application/editor/page_work_refs.h"

namespace vantery {
class ProviderContainer;
}

namespace vantery::pages {

class PageBodyEditor;

class WorkRefsPageReader : public QWidget {
    Q_OBJECT
public:
    // `images` defaults to the app's page image resolver.
    WorkRefsPageReader(ProviderContainer &container, PageContent content, std::function<void(QString href)> onOpenHref,
                       PageWorkRefs::Open onOpenRef, QWidget *parent = nullptr, PageImageResolver images = {});
    ~WorkRefsPageReader() override;

    // Loads other content when its text differs.
    void setContent(const PageContent &content);
    PageBodyController &controller() const { return *_controller; }
    PageWorkRefs &refs() const { return *_refs; }

private:
    std::unique_ptr<PageBodyController> _controller;
    std::unique_ptr<PageWorkRefs> _refs;
    PageBodyEditor *_editor = nullptr;
};

}  // namespace vantery::pages
