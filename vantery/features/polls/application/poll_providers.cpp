/*
 * Turns the local rows of unanswered cards into the live list the member sees, and ties the poll
 * services to the current organisation and user. Rows run from awaitingRowsProvider through
 * CardsAwaitingMe, which filters by role and time, to a list per conversation that also drops the
 * ids held by HiddenAwaitingCards. Providers watch the organisation and user ids, so a switch
 * builds new objects instead of changing the database or account inside a living one. Hidden ids
 * and sheet drafts change in memory first and then go to the preferences as JSON text.
 */
#include "vantery/features/polls/application/poll_providers.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/account_prefs.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"

namespace vantery::polls {

namespace {
constexpr qint64 kMaxAwaitingWait = 24LL * 60 * 60 * 1000;
}  // namespace

// The base class is built before _prefs, so the first list has to be read through the parameter,
// which is moved from only afterwards. Without a store the list starts empty and hide changes it
// in memory only.
HiddenAwaitingCards::HiddenAwaitingCards(std::shared_ptr<PrefsStore> prefs)
    : Controller<QStringList>(prefs ? hiddenAwaitingFrom(prefs->getString(QString::fromLatin1(kHiddenAwaitingKey)))
                                    : QStringList()),
      _prefs(std::move(prefs)) {}

void HiddenAwaitingCards::reload() {
    const QStringList stored =
        _prefs ? hiddenAwaitingFrom(_prefs->getString(QString::fromLatin1(kHiddenAwaitingKey))) : QStringList();
    // Order counts in this comparison: the same ids stored in another order also replace the
    // state.
    if (stored != state()) {
        setState(stored);
    }
}

// The state is set before the write, so a second hide during the first write builds on the new
// list. If the write throws, the awaiting caller gets the exception and the id stays hidden in
// memory.
QCoro::Task<void> HiddenAwaitingCards::hide(QString id) {
    const QStringList next = withHiddenAwaiting(state(), id);
    setState(next);
    if (_prefs) {
        auto write = _prefs->setString(QString::fromLatin1(kHiddenAwaitingKey), hiddenAwaitingText(next));
        co_await std::move(write);
    }
}

CardsAwaitingMe::CardsAwaitingMe(std::shared_ptr<AwaitingRowsValue> rows, bool isGuest,
                                 std::function<QDateTime()> now, std::shared_ptr<TimerFactory> timers)
    : _rows(std::move(rows)), _guest(isGuest), _now(std::move(now)), _timers(std::move(timers)) {
    if (_rows) {
        // With this object as the receiver, Qt drops the connection when the controller goes, even
        // if the shared rows live on.
        connect(_rows.get(), &messages::LiveValueBase::valueChanged, this, &CardsAwaitingMe::recompute);
    }
    // The signal tells only of later changes; this call takes over rows that are already there and
    // arms the first timer.
    recompute();
}

// Defined here because the header only declares Timer, and unique_ptr needs the complete type to
// delete it.
CardsAwaitingMe::~CardsAwaitingMe() = default;

// Filters the rows anew and arms at most one timer. At 11:59:30 with the earliest closing at
// 12:00:00 the wait is 30,000 + 1,000 = 31,000 ms, after which awaitingFrom leaves that card out.
// With a closing three days off, 259,201,000 ms is cut to 86,400,000; if nothing else changed, the
// run a day later finds the same list, leaves the state alone and waits again.
void CardsAwaitingMe::recompute() {
    // The earlier wait ends first, as its closing time may belong to a card that is gone. When no
    // card has a closing time, no timer stays behind.
    _timer.reset();
    const QDateTime now = _now ? _now() : QDateTime::currentDateTimeUtc();
    // Missing rows and rows not loaded yet both give an empty list, so the state alone does not
    // tell loading from nothing waiting.
    QList<AwaitingCard> cards =
        _rows && _rows->hasValue() ? awaitingFrom(_rows->value(), _guest, now) : QList<AwaitingCard>();
    if (const std::optional<QDateTime> earliest = earliestClosing(cards); earliest && _timers) {
        // A second after it closes, so the closed card has surely left the list. A timer holds
        // about 24.8 days and polls close up to a year ahead: wait at most a day, then look again.
        const qint64 wait = std::min<qint64>(std::max<qint64>(0, now.msecsTo(*earliest)) + 1000, kMaxAwaitingWait);
        _timer = _timers->oneShot(std::chrono::milliseconds(wait), [this] { recompute(); });
    }
    if (cards != state()) {
        setState(std::move(cards));
    }
}

const Provider<std::shared_ptr<PollRemote>> pollRemoteProvider(
    QStringLiteral("pollRemoteProvider"), [](Ref &ref) -> std::shared_ptr<PollRemote> {
        ProviderContainer *container = &ref.container();
        auto loss = ref.watch(connectionLossProvider);
        auto timers = ref.read(timerFactoryProvider);
        // The client is looked up on each close instead of being stored, so a close uses the one
        // the container holds at that moment.
        SupabasePollRemote::ClientReader client = [container] { return container->read(supabaseClientProvider); };
        return std::make_shared<SupabasePollRemote>(std::move(client),
                                                    RequestLimits(std::move(loss), std::move(timers)));
    });

const Provider<std::shared_ptr<PollActions>> pollActionsProvider(
    QStringLiteral("pollActionsProvider"), [](Ref &ref) -> std::shared_ptr<PollActions> {
        // A new organisation gives a new PollActions with its own database. Without a database a
        // poll is still closed on the backend; only the local copy of the state is skipped.
        const std::optional<QString> orgId = ref.watch(local_db::localDataCurrentOrgIdProvider);
        std::shared_ptr<PollRemote> remote = ref.watch(pollRemoteProvider);
        std::shared_ptr<local_db::OrgDatabase> db = orgId ? ref.watch(local_db::orgDbProvider(*orgId)) : nullptr;
        return std::make_shared<PollActions>(std::move(remote), std::move(db));
    });

const Provider<std::shared_ptr<HiddenAwaitingCards>> hiddenAwaitingCardsProvider(
    QStringLiteral("hiddenAwaitingCardsProvider"),
    [](Ref &ref) { return std::make_shared<HiddenAwaitingCards>(ref.watch(prefsStoreProvider)); },
    ProviderLifetime::KeepAlive);

namespace {

const AccountPref kPollSheetDrafts("polls.sheet_drafts");

// The two choices are stored as the numbers of their enumerators, so reordering PollResultsChoice
// or PollCloseChoice would change the meaning of drafts already on devices. closesOn is written
// only when set, and to the second, as Qt::ISODate leaves out milliseconds.
QString encodedPollDrafts(const QHash<QString, PollDraft> &drafts) {
    QJsonObject all;
    for (auto it = drafts.constBegin(); it != drafts.constEnd(); ++it) {
        const PollDraft &d = it.value();
        QJsonObject o{{QStringLiteral("question"), d.question},
                      {QStringLiteral("options"), QJsonArray::fromStringList(d.options)},
                      {QStringLiteral("multiple"), d.multiple},
                      {QStringLiteral("anonymous"), d.anonymous},
                      {QStringLiteral("results"), int(d.results)},
                      {QStringLiteral("close"), int(d.close)},
                      {QStringLiteral("guests"), d.guests}};
        if (d.closesOn) o.insert(QStringLiteral("closesOn"), d.closesOn->toString(Qt::ISODate));
        all.insert(it.key(), o);
    }
    return QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact));
}

// A device file is read as it comes: choices out of range fall back to the sheet's defaults.
QHash<QString, PollDraft> decodedPollDrafts(const QString &text) {
    QHash<QString, PollDraft> out;
    // Text that is not JSON, or has no object at its top, yields an empty object here and so no
    // drafts.
    const QJsonObject all = QJsonDocument::fromJson(text.toUtf8()).object();
    for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
        if (!it->isObject()) continue;
        const QJsonObject o = it->toObject();
        PollDraft d;
        d.question = o.value(QStringLiteral("question")).toString();
        for (const QJsonValue &option : o.value(QStringLiteral("options")).toArray()) d.options << option.toString();
        d.multiple = o.value(QStringLiteral("multiple")).toBool();
        d.anonymous = o.value(QStringLiteral("anonymous")).toBool();
        const int results = o.value(QStringLiteral("results")).toInt();
        if (results == int(PollResultsChoice::onClose)) d.results = PollResultsChoice::onClose;
        const int close = o.value(QStringLiteral("close")).toInt();
        // The range is checked before the cast, so a stray number cannot become a PollCloseChoice
        // without an enumerator. This relies on none and date staying the lowest and highest
        // values.
        if (close >= int(PollCloseChoice::none) && close <= int(PollCloseChoice::date)) d.close = PollCloseChoice(close);
        const QDateTime on = QDateTime::fromString(o.value(QStringLiteral("closesOn")).toString(), Qt::ISODate);
        if (on.isValid()) d.closesOn = on;
        // Has to run after both fields are read: the choice of a date without a readable closesOn
        // would leave the draft with no day to close on.
        if (d.close == PollCloseChoice::date && !d.closesOn) d.close = PollCloseChoice::none;
        // A missing flag counts as true here, while multiple and anonymous fall back to false.
        d.guests = o.value(QStringLiteral("guests")).toBool(true);
        out.insert(it.key(), d);
    }
    return out;
}

// Takes its arguments by value, since the caller does not wait and its own strings may be gone
// when a suspended write resumes. As the task is not awaited, an exception has to end here, in the
// log.
QCoro::Task<void> storePollDrafts(std::shared_ptr<PrefsStore> store, QString key, QString text) {
    try {
        // A hash without drafts encodes to exactly {} in the compact form; the key is then removed
        // instead of keeping an empty object.
        if (text == QStringLiteral("{}")) {
            co_await store->remove(key);
        } else {
            co_await store->setString(key, text);
        }
    } catch (...) {
        logSafe(QStringLiteral("polls: keeping the poll sheet's drafts on the device"), std::current_exception());
    }
}

}  // namespace

PollSheetDrafts::PollSheetDrafts(std::shared_ptr<PrefsStore> store, QString storeKey)
    : _store(std::move(store)), _storeKey(std::move(storeKey)) {
    if (!_store || _storeKey.isEmpty()) return;
    if (const std::optional<QString> text = _store->getString(_storeKey)) _kept = decodedPollDrafts(*text);
}

// All drafts share one key, so each write carries the whole set. The task is let go: keep and drop
// return without waiting for the device.
void PollSheetDrafts::store() {
    if (!_store || _storeKey.isEmpty()) return;
    auto storing = storePollDrafts(_store, _storeKey, encodedPollDrafts(_kept));
    Q_UNUSED(storing);
}

void PollSheetDrafts::drop(const QString &conversationId) {
    // remove tells whether a draft was there, so dropping an unknown conversation writes nothing.
    if (_kept.remove(conversationId)) store();
}

// Hands out a copy, so edits to it reach the kept draft only through keep.
std::optional<PollDraft> PollSheetDrafts::at(const QString &conversationId) const {
    const auto found = _kept.constFind(conversationId);
    return found == _kept.constEnd() ? std::nullopt : std::optional<PollDraft>(*found);
}

void PollSheetDrafts::keep(const QString &conversationId, PollDraft draft) {
    _kept.insert(conversationId, std::move(draft));
    store();
}

const Provider<std::shared_ptr<PollSheetDrafts>> pollSheetDraftsProvider(
    QStringLiteral("pollSheetDraftsProvider"),
    [](Ref &ref) {
        // Another organisation or account opens its own.
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        // Readers get an object here too, not null. Its drafts stay in memory and are not carried
        // over: the next organisation or account builds another object.
        if (!orgId || !userId) return std::make_shared<PollSheetDrafts>();
        return std::make_shared<PollSheetDrafts>(ref.watch(prefsStoreProvider), kPollSheetDrafts.key(*userId, *orgId));
    },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<AwaitingRowsValue>> awaitingRowsProvider(
    QStringLiteral("awaitingRowsProvider"), [](Ref &ref) -> std::shared_ptr<AwaitingRowsValue> {
        const std::optional<QString> orgId = ref.watch(local_db::localDataCurrentOrgIdProvider);
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        if (!orgId || !userId) {
            return nullptr;
        }
        std::shared_ptr<local_db::OrgDatabase> db = ref.watch(local_db::orgDbProvider(*orgId));
        if (!db) {
            return nullptr;
        }
        return std::shared_ptr<AwaitingRowsValue>(watchAwaitingRows(*db, *userId));
    });

const Provider<std::shared_ptr<CardsAwaitingMe>> cardsAwaitingMeProvider(
    QStringLiteral("cardsAwaitingMeProvider"), [](Ref &ref) {
        std::shared_ptr<AwaitingRowsValue> rows = ref.watch(awaitingRowsProvider);
        const std::optional<OrgMembership> org = ref.watch(currentOrgProvider);
        const bool guest = org && org->role == OrgRole::guest;
        return std::make_shared<CardsAwaitingMe>(std::move(rows), guest, ref.watch(clockProvider),
                                                 ref.read(timerFactoryProvider));
    });

// Hidden ids are taken out here and not in the shared list, which is why
// conversationsAwaitingMeProvider can still count those cards. The order of the shared list is
// kept.
const ProviderFamily<QList<AwaitingCard>, QString> cardsAwaitingMeInProvider(
    QStringLiteral("cardsAwaitingMeInProvider"), [](Ref &ref, const QString &conversationId) {
        const std::shared_ptr<CardsAwaitingMe> all = ref.watch(cardsAwaitingMeProvider);
        const std::shared_ptr<HiddenAwaitingCards> hidden = ref.watch(hiddenAwaitingCardsProvider);
        QList<AwaitingCard> out;
        for (const AwaitingCard &card : all->state()) {
            if (card.conversationId == conversationId && !hidden->contains(card.id)) {
                out.append(card);
            }
        }
        return out;
    });

// Being a set, it holds one id for a conversation with two waiting cards.
const Provider<QSet<QString>> conversationsAwaitingMeProvider(
    QStringLiteral("conversationsAwaitingMeProvider"), [](Ref &ref) {
        QSet<QString> ids;
        for (const AwaitingCard &card : ref.watch(cardsAwaitingMeProvider)->state()) {
            ids.insert(card.conversationId);
        }
        return ids;
    });

}  // namespace vantery::polls
