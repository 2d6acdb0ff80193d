#pragma once

// The Feedback panel of an item that came from another organisation's report: who reported it
// and on what, the state of the link back, "Ask the reporter" (opens the thread with the
// question started) and stopping further reports, with a second-factor step when the server
// asks for one. Guests and items without a feedback record see nothing.

#include <QCoroTask>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/work/feedback_item.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work_item/application/item_actions.h"

class QLabel;

namespace vantery {
class NeedsConnection;
}

namespace vantery::work {

class FeedbackItemWatch;
class ItemSectionFrame;
struct FeedbackBannerText;

struct FeedbackPanelRights {
    bool canAsk = false;
    bool canStop = false;
};
FeedbackPanelRights feedbackPanelRights(const ItemSectionContext &context, FeedbackLinkState state);

class ItemFeedbackPanel final : public QWidget {
    Q_OBJECT
public:
    ItemFeedbackPanel(ProviderContainer &container, QString itemId, QWidget *parent = nullptr);
    ~ItemFeedbackPanel() override;
    // `openThread` switches the item screen to its thread; without one there is no "Ask".
    void setContext(std::optional<ItemSectionContext> context, std::function<void()> openThread);
    const std::optional<FeedbackItem> &record() const;
    void ask();
    QCoro::Task<void> stopReports();

private:
    void rebuild();
    QCoro::Task<bool> stepUp();

    ProviderContainer &_container;
    QString _itemId;
    std::optional<ItemSectionContext> _context;
    std::function<void()> _openThread;
    std::unique_ptr<FeedbackItemWatch> _watch;
    ItemSectionFrame *_frame = nullptr;
    NeedsConnection *_menuWrap = nullptr;
    std::vector<ProviderSubscription> _subs;
};

// The box above an item thread's composer that says where a question to the reporter goes.
class FeedbackQuestionBanner final : public QFrame {
    Q_OBJECT
public:
    explicit FeedbackQuestionBanner(QWidget *parent = nullptr);
    void setText(const std::optional<FeedbackBannerText> &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _warning = false;
    QLabel *_icon = nullptr;
    QLabel *_title = nullptr;
    QLabel *_body = nullptr;
};

// The line under a question: pending, sent, or why it was not sent.
QString feedbackMarkLineText(const AppLocalizations &l, const FeedbackItem &item,
                             const std::optional<FeedbackQuestionMark> &mark, bool notTaken);

}  // namespace vantery::work
