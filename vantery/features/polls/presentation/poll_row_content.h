#pragma once

// A poll card inside its row of the painted message list: laid out with the row from the
// message's card and the member's own answer, painted, and its options voting through the card
// interaction. The close button is a pooled real widget placed over visible rows only, and so is
// a focus stop over each option and the vote button: Tab and a screen reader reach and press them.

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <memory>
#include <optional>
#include <utility>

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
    void addPermissions(const Message &message, timeline::MessagePermissions &permissions) const override;
    bool runAction(const Message &message, const timeline::MessageAction &action, QWidget *host) override;
    // An option's or the vote button's part pressed, by a click, a key or a screen reader.
    void press(const Message &message, const PollCardModel &model, const QString &key, QWidget *host);
    // The same, by the stop of `key` over the card of `messageId` as last laid out.
    void pressStop(const QString &messageId, const QString &key, QWidget *host);
    // A stop's name and whether it takes a press, as last laid out.
    std::optional<std::pair<QString, bool>> stopLook(const QString &messageId, const QString &key) const;

Q_SIGNALS:
    // The card of `messageId` was laid out again: its stops read their looks again.
    void stopsLaidOut(const QString &messageId);

private:
    friend class PollRowContent;
    void rewatch();
    void vote(const QString &messageId, const PollCardModel &model, QList<QString> optionIds, QWidget *host);

    ProviderContainer &_container;
    std::vector<ProviderSubscription> _subs;
    std::unique_ptr<MyPollAnswersValue> _mine;
    QHash<QString, MyPollAnswer> _answers;
    QHash<QString, QSet<QString>> _picked;  // ticked, not sent yet (several-choice polls)
    struct Stops {
        std::shared_ptr<const PollCardModel> model;
        QHash<QString, std::pair<QString, bool>> looks;  // by key: name, takes a press
    };
    QHash<QString, Stops> _stops;  // by message, as last laid out
};

}  // namespace vantery::polls
