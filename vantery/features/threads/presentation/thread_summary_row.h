#pragma once

// The thread line under a root with replies, painted inside the timeline's row: who replied,
// "n replies · Last reply …", the new-replies badge or dot, the mention tint and the thread
// menu. A click opens the thread through the list's thread action. The member's state of each
// thread comes from the conversation's shared thread states; a change lays out only the roots
// whose line looks different.

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <memory>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/messages/presentation/timeline/row_content.h"
#include "vantery/features/threads/presentation/thread_views.h"

namespace vantery {
class PaintedAvatars;
}

namespace vantery::threads {

class ThreadSummaryRows final : public timeline::RowContentSource {
    Q_OBJECT
public:
    explicit ThreadSummaryRows(ProviderContainer &container, QObject *parent = nullptr);
    ~ThreadSummaryRows() override;

    std::vector<std::shared_ptr<timeline::RowContent>> contentsFor(const Message &message, qreal width,
                                                                   const timeline::RowContentEnv &env) override;

    // What the line of `root` shows now (for the content and tests).
    ThreadSummary summaryOf(const Message &root, const AppFormats &formats);
    ProviderContainer &container() const { return _container; }
    PaintedAvatars *pictures() const { return _pictures.get(); }
    // The content asks for the thread of `rootId`.
    void open(const QString &rootId) { Q_EMIT actionWanted(rootId, timeline::MessageAction{timeline::MessageActionKind::thread, {}}); }

private:
    struct Watch;
    Watch &watchOf(const QString &conversationId);
    void statesChanged(const QString &conversationId);

    ProviderContainer &_container;
    QHash<QString, std::shared_ptr<Watch>> _watches;
    ProviderSubscription _members;
    std::shared_ptr<PaintedAvatars> _pictures;
};

}  // namespace vantery::threads
