#pragma once

// A poll card inside its row of the painted message list: laid out with the row from the
// message's card and the member's own answer, painted, and its options voting through the card
// interaction. The close button is a pooled real widget placed over visible rows only.

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <memory>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/messages/presentation/timeline/row_content.h"
#include "vantery/features/polls/data/poll_data.h"

namespace vantery::polls {

struct PollCardModel;

class PollRowContents final : public timeline::RowContentSource {
    Q_OBJECT
public:
    explicit PollRowContents(ProviderContainer &container);
    ~PollRowContents() override;
    std::vector<std::shared_ptr<timeline::RowContent>> contentsFor(const Message &message, qreal width,
                                                                   const timeline::RowContentEnv &env) override;

private:
    friend class PollRowContent;
    void rewatch();
    void vote(const QString &messageId, const PollCardModel &model, QList<QString> optionIds, QWidget *host);

    ProviderContainer &_container;
    std::vector<ProviderSubscription> _subs;
    std::unique_ptr<MyPollAnswersValue> _mine;
    QHash<QString, MyPollAnswer> _answers;
    QHash<QString, QSet<QString>> _picked;  // ticked, not sent yet (several-choice polls)
};

}  // namespace vantery::polls
