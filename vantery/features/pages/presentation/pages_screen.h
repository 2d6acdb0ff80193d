#pragma once

// "/pages" and "/pages/<id>": the page tree beside the selected page on wide windows, the
// tree alone (or the page alone) on narrow ones. And a channel's Docs tab: the channel's tree
// beside its selected (or home) page from 640 pixels, one of the two when narrower.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "vantery/features/pages/presentation/page_host.h"

namespace vantery {
class ProviderContainer;
class PrefsStore;
}

namespace vantery::pages {

class PageRefresh;
class PageTreePane;
class WikiPageView;

class PagesNothingSelected final : public QWidget {
    Q_OBJECT
public:
    explicit PagesNothingSelected(QWidget *parent = nullptr);
};

class PagesScreen final : public QWidget {
    Q_OBJECT
public:
    PagesScreen(ProviderContainer &container, PageGo go, std::shared_ptr<PrefsStore> prefs,
                std::optional<QString> selectedId, bool edit, QWidget *parent = nullptr);
    PageTreePane *pane() const { return pane_; }
    WikiPageView *page() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    ProviderContainer &container_;
    PageGo go_;
    std::shared_ptr<PrefsStore> prefs_;
    std::optional<QString> selectedId_;
    bool edit_;
    std::optional<bool> listDetail_;
    PageTreePane *pane_ = nullptr;
    // A page being edited may be taken over by another view of the same place meanwhile.
    QPointer<QWidget> page_;
    QWidget *body_ = nullptr;
};

class ChannelDocsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSplitWidth = 640;
    static constexpr int kTreeWidth = 280;
    ChannelDocsView(ProviderContainer &container, QString conversationId, std::optional<QString> selectedPageId,
                    bool editRequested, PageGo go, QWidget *parent = nullptr);
    // A page being edited here goes on in another Docs view of the channel still there (the one
    // beside the list, shown again as the window widens past this one's page).
    ~ChannelDocsView() override;
    PageTreePane *pane() const { return pane_; }
    WikiPageView *page() const;
    std::optional<QString> shownPageId() const { return shownId_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    ProviderContainer &container_;
    QString conversationId_;
    std::optional<QString> selectedId_;
    bool editRequested_;
    PageGo go_;
    std::optional<bool> split_;
    std::optional<QString> shownId_;
    PageRefresh *refresh_;
    PageTreePane *pane_ = nullptr;
    // A page being edited may be taken over by another view of the same place meanwhile.
    QPointer<QWidget> page_;
    QWidget *body_ = nullptr;
};

}  // namespace vantery::pages
