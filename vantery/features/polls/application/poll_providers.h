#pragma once

// The poll services of the current organisation and the cards waiting for the member's answer.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <memory>
#include <optional>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/polls/data/poll_data.h"
#include "vantery/features/polls/domain/poll_draft.h"

namespace vantery {
class PrefsStore;
class Timer;
class TimerFactory;
}

namespace vantery::polls {

// The ids the member hid from the banner, most recently hidden last. Global, not per organisation.
class HiddenAwaitingCards final : public Controller<QStringList> {
public:
    explicit HiddenAwaitingCards(std::shared_ptr<PrefsStore> prefs);
    bool contains(const QString &id) const { return state().contains(id); }
    // The state changes at once; the write to the preferences is awaited.
    QCoro::Task<void> hide(QString id);
    // Reads the preference again (after something else wrote it).
    void reload();

private:
    std::shared_ptr<PrefsStore> _prefs;
};

// Every card of the organisation waiting for the member, recomputed when the rows change and just
// after the earliest closing time among them.
class CardsAwaitingMe final : public Controller<QList<AwaitingCard>> {
public:
    CardsAwaitingMe(std::shared_ptr<AwaitingRowsValue> rows, bool isGuest, std::function<QDateTime()> now,
                    std::shared_ptr<TimerFactory> timers);
    ~CardsAwaitingMe() override;
    void recompute();

private:
    std::shared_ptr<AwaitingRowsValue> _rows;
    bool _guest;
    std::function<QDateTime()> _now;
    std::shared_ptr<TimerFactory> _timers;
    std::unique_ptr<Timer> _timer;
};

// What a poll sheet closed without a poll held, by conversation: the next sheet opened there
// from the poll button starts with it. The signed-in account's in its organisation, also stored
// on the device, so a quit or a sign-out with the sheet open loses none of it.
class PollSheetDrafts final {
public:
    // Without a store (tests), in memory only.
    explicit PollSheetDrafts(std::shared_ptr<PrefsStore> store = {}, QString storeKey = {});
    std::optional<PollDraft> at(const QString &conversationId) const;
    void keep(const QString &conversationId, PollDraft draft);
    void drop(const QString &conversationId);

private:
    void store();
    QHash<QString, PollDraft> _kept;
    std::shared_ptr<PrefsStore> _store;
    QString _storeKey;
};

extern const Provider<std::shared_ptr<PollRemote>> pollRemoteProvider;
// None while no organisation is selected.
extern const Provider<std::shared_ptr<PollActions>> pollActionsProvider;
extern const Provider<std::shared_ptr<HiddenAwaitingCards>> hiddenAwaitingCardsProvider;
extern const Provider<std::shared_ptr<PollSheetDrafts>> pollSheetDraftsProvider;
// None while no organisation or user is known.
extern const Provider<std::shared_ptr<AwaitingRowsValue>> awaitingRowsProvider;
extern const Provider<std::shared_ptr<CardsAwaitingMe>> cardsAwaitingMeProvider;
// One conversation's cards that are not hidden.
extern const ProviderFamily<QList<AwaitingCard>, QString> cardsAwaitingMeInProvider;
// Conversations with at least one waiting card; hidden cards count.
extern const Provider<QSet<QString>> conversationsAwaitingMeProvider;

}  // namespace vantery::polls
