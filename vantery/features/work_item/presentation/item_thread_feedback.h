#pragma once

// What an item thread adds for an item that came through Feedback: answers relayed from the
// reporter shown with their header, a mark line under each question to the reporter, the
// marks read again while one is on its way, the banner above the composer, and "@reporter "
// filled in once when someone asked from the Feedback panel.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/message.h"
#include "vantery/core/outbox/outbox_views.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work_item/application/item_feedback.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::composer {
class Composer;
}
namespace vantery::timeline {
class TimelineView;
}

namespace vantery::work {

class FeedbackItemWatch;
class FeedbackQuestionBanner;
class FeedbackMarkLines;

class ItemThreadFeedback final : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        QString itemId;
        bool canComment = true;
        bool mayComeFromFeedback = false;
    };
    ItemThreadFeedback(ProviderContainer &container, Inputs in, timeline::TimelineView *view,
                       composer::Composer *composer, FeedbackQuestionBanner *banner, QObject *parent = nullptr);
    ~ItemThreadFeedback() override;

    // The comments as the thread shows them (relayed answers with their header); follows the
    // questions and app comments to keep marks and relays fresh.
    QList<Message> shown(const QList<Message> &comments, const outbox::MessageOutboxState &outbox);
    // The view is away: no more refreshes.
    void stop();
    // Called when the thread's composer appears or its view is first shown.
    void takeAsk();

    const std::optional<FeedbackItem> &record() const;
    const std::optional<FeedbackQuestionMarks> &marks() const { return _marks; }
    int markReads() const { return _markReads; }
    const FeedbackMarksRefresher *refresher() const { return _refresher.get(); }
    // The mark line under a comment, when it has one.
    std::optional<QString> markLine(const QString &commentId) const;

Q_SIGNALS:
    // Relays or the record changed: the comments must be shown again.
    void reshow();

private:
    void followMarks();
    void followRelays(const QList<Message> &comments);
    void readMarks();
    void readRelays();
    QCoro::Task<void> runMarks(int serial);
    QCoro::Task<void> runRelays(int serial);
    void updateBanner();
    qint64 nowMicros() const;
    AppLocalizations texts() const;

    ProviderContainer &_container;
    Inputs _in;
    QPointer<timeline::TimelineView> _view;
    QPointer<composer::Composer> _composer;
    QPointer<FeedbackQuestionBanner> _banner;
    std::unique_ptr<FeedbackItemWatch> _watch;
    std::shared_ptr<FeedbackMarkLines> _lines;
    std::optional<FeedbackQuestionMarks> _marks;
    std::optional<QHash<QString, FeedbackRelayTemplate>> _relays;
    QHash<QString, qint64> _firstSeen;
    QList<Message> _questions;
    QList<Message> _agentPosts;
    outbox::MessageOutboxState _outbox;
    std::optional<QString> _marksKey;
    std::optional<QString> _relaysKey;
    std::unique_ptr<FeedbackMarksRefresher> _refresher;
    int _marksSerial = 0;
    int _relaysSerial = 0;
    int _markReads = 0;
    bool _stopped = false;
    bool _marksAsked = false;
    bool _relaysAsked = false;
};

}  // namespace vantery::work
