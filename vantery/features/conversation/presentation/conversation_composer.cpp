/*
 * Connects the message composer to one conversation: it builds the widget with its services and
 * parts, and answers the widget's requests through a host object. Short requests go straight to
 * the timeline, the typing controller or a provider; those that open a sheet or picker, or wait
 * for an edit, run as free coroutines that hold their own copies of what they need. The composer
 * is built first and then becomes the owner of its host. The part callbacks keep a plain pointer
 * to the provider container, so the container must outlive the composer.
 */
#include "vantery/features/conversation/presentation/conversation_composer.h"

#include <QtCore/QJsonArray>
#include <algorithm>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/avatar_picture.h"
#include "vantery/features/profiles/application/avatar_url_cache.h"
#include "vantery/features/profiles/application/painted_avatars_provider.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/emoji/application/custom_emoji_players.h"
#include "vantery/features/emoji/application/custom_emoji_state.h"
#include "vantery/features/emoji/presentation/emoji_picker.h"
#include "vantery/features/emoji/presentation/emoji_suggestion_list.h"
#include "vantery/features/gifs/application/gif_players.h"
#include "vantery/features/gifs/application/gif_state.h"
#include "vantery/features/gifs/presentation/composer_gif_chip.h"
#include "vantery/features/gifs/presentation/gif_picker.h"
#include "vantery/features/messages/application/timeline/room_timeline_controller.h"
#include "vantery/features/messages/application/timeline/typing_controller.h"
#include "vantery/features/messages/presentation/composer/composer.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/polls/application/poll_sending.h"
#include "vantery/features/polls/presentation/poll_sheet.h"
#include "vantery/core/models/work/work_category_colors.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"

namespace vantery {

namespace {

using TimelineFn = std::function<std::shared_ptr<messages::RoomTimelineController>()>;

// Owned by the composer, so its host lives exactly as long as it does.
class HostHolder final : public QObject {
public:
    // The composer itself has just a raw pointer to the host. Qt deletes child objects in the base
    // class destructor, after the composer's own destructor has run, so the host is still valid
    // there.
    HostHolder(std::unique_ptr<composer::ComposerHost> host, QObject *parent)
        : QObject(parent), _host(std::move(host)) {}

private:
    std::unique_ptr<composer::ComposerHost> _host;
};

// Free coroutines: the host may be gone by the time a sheet or picker closes.
// await-safe: `container` is read after the wait only once `screen` (in the window, let go before it) lives
QCoro::Task<bool> runPoll(ProviderContainer *container, QPointer<QWidget> screen, QString conversationId,
                          TimelineFn timeline, QString question) {
    if (!screen) co_return false;
    auto asking = polls::showPollSheet(screen, *container, conversationId, question);
    std::optional<polls::PollDraft> draft = co_await std::move(asking);
    // A cancelled sheet and a screen destroyed while it was open both end here, before timeline()
    // is called or the container is read.
    if (!draft || !screen) co_return false;
    // Looked up after the wait, so the poll goes to the controller that is current now and not to
    // one from when the sheet opened.
    std::shared_ptr<messages::RoomTimelineController> room = timeline();
    if (!room) co_return false;
    const NowFn now = container->read(clockProvider);
    // The clock provider can hold an empty function; the system time in UTC stands in for it.
    const QDateTime at = now ? now() : QDateTime::currentDateTimeUtc();
    // The room is passed by reference, and the shared pointer in this coroutine's frame keeps it
    // alive until sending ends.
    auto sending = polls::sendPollDraft(*room, std::move(*draft), at);
    const bool sent = co_await std::move(sending);
    co_return sent;
}

QCoro::Task<std::optional<MessageGif>> runGif(ProviderContainer *container, QPointer<QWidget> screen, QRect anchor) {
    if (!screen) co_return std::nullopt;
    // A default-constructed QRect has no width or height and counts as invalid, so it reaches the
    // picker as no anchor at all.
    const std::optional<QRect> at = anchor.isValid() ? std::optional<QRect>(anchor) : std::nullopt;
    auto picking = gifs::pickMessageGifAt(screen, at, container);
    std::optional<MessageGif> gif = co_await std::move(picking);
    co_return gif;
}

QCoro::Task<std::optional<QString>> runEmoji(ProviderContainer *container, QPointer<QWidget> screen) {
    if (!screen) co_return std::nullopt;
    auto picking = showEmojiPicker(screen, *container, true);
    std::optional<QString> pick = co_await std::move(picking);
    co_return pick;
}

}  // namespace

// Translates the suggestions of the work feature into the composer's own type, keeping their
// order. It takes the container and not a host, so it can be used without one.
QCoro::Task<composer::ComposerWorkKeys> composerWorkKeys(ProviderContainer *container, WorkKeyQuery query,
                                                         std::optional<QString> projectId) {
    auto asking = work::suggestWorkKeys(container, std::move(query), std::move(projectId));
    const work::WorkKeySuggestions found = co_await std::move(asking);
    composer::ComposerWorkKeys out;
    out.fromDevice = found.fromDevice;
    for (const work::WorkKeySuggestion &s : found.all()) {
        std::optional<QRgb> dot;
        // An initiative gets no dot. Other work without a category is coloured as notStarted.
        if (!s.isInitiative) dot = work::workCategoryColor(s.category.value_or(work::WorkStatusCategory::notStarted));
        out.keys.append(composer::ComposerWorkKey{s.id, s.key, s.title, s.isInitiative, dot});
    }
    co_return out;
}

namespace {

// The parameters are taken by value and so live in the coroutine frame: the controller stays alive
// until the edit ends, even when the host is already gone.
QCoro::Task<void> runEdit(std::shared_ptr<messages::RoomTimelineController> room, QString messageId, QString body,
                          QStringList mentions, std::optional<QStringList> links) {
    auto editing = room->edit(std::move(messageId), std::move(body), std::move(mentions), std::move(links));
    co_await std::move(editing);
}

}  // namespace

ConversationComposerHost::ConversationComposerHost(ProviderContainer &container, QString conversationId,
                                                   TimelineFn timeline, QWidget *screen, std::function<void()> used)
    : composer::TimelineComposerHost(nullptr, &container),
      _container(container),
      _conversationId(std::move(conversationId)),
      _timeline(std::move(timeline)),
      _screen(screen),
      _used(std::move(used)) {
    // The callback is empty on purpose of use: projectsOn() reads the value on demand, and the
    // subscription gives the provider a listener for as long as the host lives.
    _projectsOn =
        std::make_unique<ProviderSubscription>(container.listen<bool>(work::projectsFeatureOnProvider, [](bool) {}));
    // Same arrangement for channelProjectId(). The key comes from the member because the
    // constructor's parameter has already been moved from.
    _project = std::make_unique<ProviderSubscription>(container.listen<std::shared_ptr<work::ChannelProjectController>>(
        work::channelProjectProvider(_conversationId), [](const std::shared_ptr<work::ChannelProjectController> &) {}));
}

ConversationComposerHost::~ConversationComposerHost() = default;

QList<composer::ComposerApp> ConversationComposerHost::mentionableApps() const {
    QList<composer::ComposerApp> out;
    for (const OrgApp &app : _container.read(appsProvider).mentionableIn(_conversationId)) {
        out.append(composer::ComposerApp{app.id, app.name, app.avatarKey});
    }
    return out;
}

bool ConversationComposerHost::projectsOn() const { return _container.read(work::projectsFeatureOnProvider); }

// None both when there is no project controller and when its state holds no project.
std::optional<QString> ConversationComposerHost::channelProjectId() const {
    const auto project = _container.read(work::channelProjectProvider(_conversationId));
    if (!project || !project->state()) return std::nullopt;
    return project->state()->projectId;
}

QCoro::Task<composer::ComposerWorkKeys> ConversationComposerHost::suggestWorkKeys(WorkKeyQuery query,
                                                                                  std::optional<QString> projectId) {
    // Passes the container's address and not this, so the returned task doesn't depend on the host
    // staying alive.
    return composerWorkKeys(&_container, std::move(query), std::move(projectId));
}

std::shared_ptr<messages::RoomTimelineController> ConversationComposerHost::timeline() const { return _timeline(); }

// A gate, when set, is offered the send as a callable. If it answers true it has taken the message
// over, and the caller gets true whatever that send later returns; if it answers false the message
// goes to the timeline at once.
bool ConversationComposerHost::send(composer::ComposerSend m) {
    if (_gate) {
        const TimelineFn room = _timeline;
        // The callable copies the message and the timeline function and leaves this out, so it can
        // run after the host is gone. It asks for the timeline when it runs, not when it is made.
        if (_gate([room, m] { composer::sendToTimeline(room(), m); })) return true;
    }
    return composer::sendToTimeline(timeline(), m);
}

QCoro::Task<void> ConversationComposerHost::edit(QString messageId, QString body, QStringList mentions,
                                                 std::optional<QStringList> linkPreviews) {
    return runEdit(timeline(), std::move(messageId), std::move(body), std::move(mentions), std::move(linkPreviews));
}

void ConversationComposerHost::typing(const QString &text) {
    if (auto typing = _container.read(messages::typingProvider(_conversationId))) typing->onInput(text);
    // Runs on every input, also when the text is empty or there is no typing controller.
    if (_used) _used();
}

void ConversationComposerHost::typingStopped() {
    if (auto typing = _container.read(messages::typingProvider(_conversationId))) typing->stopped();
}

std::optional<Message> ConversationComposerHost::lookupMessage(const QString &id) const {
    std::shared_ptr<messages::RoomTimelineController> room = timeline();
    // A timeline that has no value yet, for example before its first load, answers like one that
    // doesn't know the message.
    if (!room || !room->state().value) return std::nullopt;
    return room->state().value->find(id);
}

bool ConversationComposerHost::pollsAvailable() const {
    // Guests and a user whose role is not known yet get no poll entry.
    const std::optional<OrgMembership> org = _container.read(currentOrgProvider);
    return org && org->role != OrgRole::guest;
}

QCoro::Task<bool> ConversationComposerHost::openPoll(QString question) {
    // The screen is handed over as a QPointer, which turns null when the widget is destroyed;
    // runPoll relies on that after its wait.
    return runPoll(&_container, _screen, _conversationId, _timeline, std::move(question));
}

bool ConversationComposerHost::gifsAvailable() const { return _container.read(gifs::gifsAvailableProvider); }

QCoro::Task<std::optional<MessageGif>> ConversationComposerHost::pickGif(QRect anchor) {
    return runGif(&_container, _screen, anchor);
}

void ConversationComposerHost::noteGifSent(const MessageGif &gif) { gifs::noteGifSent(_container, gif); }

// The rectangle is ignored, unlike in pickGif: the emoji picker is given the screen alone.
QCoro::Task<std::optional<QString>> ConversationComposerHost::pickEmoji(QRect) {
    return runEmoji(&_container, _screen);
}

QList<composer::ComposerMember> composerMembers(const QHash<QString, MemberProfile> &members) {
    QList<composer::ComposerMember> out;
    out.reserve(members.size());
    for (auto it = members.begin(); it != members.end(); ++it) {
        out.append(composer::ComposerMember{it.key(), it->displayName, it->active, it->avatarKey, it->email});
    }
    // A QHash has no defined order, so the list is sorted by name in the user's locale. Members
    // with equal names can still come out in either order, since std::sort isn't stable.
    std::sort(out.begin(), out.end(), [](const composer::ComposerMember &a, const composer::ComposerMember &b) {
        return a.displayName.localeAwareCompare(b.displayName) < 0;
    });
    return out;
}

// Supplies the widgets and helpers that the composer takes from other features. The callbacks read
// providers when they are called, so each call sees the values of that moment.
composer::ComposerParts composerParts(ProviderContainer &container) {
    ProviderContainer *c = &container;
    composer::ComposerParts parts;
    parts.keepTyped = [c](QWidget *form, QString key) { keepTypedFields(form, *c, key); };
    parts.gifButton = [](QWidget *parent, std::function<void(QRect)> pressed) -> QWidget * {
        auto *button = new gifs::ComposerGifButton(parent);
        // The button is also the context object, so the connection ends with it and the captured
        // pointer can't dangle. The rectangle is in global coordinates: a 32 by 32 button at
        // screen position (100, 700) reports (100, 700, 32, 32).
        QObject::connect(button, &gifs::ComposerGifButton::pressed, button,
                         [button, pressed] { pressed(QRect(button->mapToGlobal(QPoint()), button->size())); });
        return button;
    };
    parts.gifChip = [c](const MessageGif &gif, QWidget *parent, std::function<void()> remove) -> QWidget * {
        auto *chip = new gifs::ComposerGifChip(gif, c->read(gifs::gifPlayersProvider), parent);
        QObject::connect(chip, &gifs::ComposerGifChip::removeRequested, chip, [remove] { remove(); });
        return chip;
    };
    parts.emojiList = [c](QWidget *parent, std::function<void(const EmojiSuggestion &)> pick) -> QWidget * {
        // Starts with no suggestions and index 0; showEmoji fills it later.
        return new EmojiSuggestionList({}, 0, std::move(pick), c->read(customEmojiCatalogProvider),
                                       c->read(customEmojiPlayersProvider), parent);
    };
    parts.showEmoji = [c](QWidget *list, const QList<EmojiSuggestion> &suggestions, int selected) {
        // The cast is unchecked, so the widget passed in must be one that emojiList made.
        auto *shown = static_cast<EmojiSuggestionList *>(list);
        // The catalog is read anew on each showing, because it can have changed since the list was
        // built.
        shown->setCatalog(c->read(customEmojiCatalogProvider));
        shown->setSuggestions(suggestions, selected);
        shown->setSelected(selected);
    };
    parts.mentionPicture = [c](bool app, QString id, QString avatarKey) {
        // The two kinds fill the reference differently: an app has its id in the second field and
        // an empty third, a member has the organisation id second and its own id third. Without a
        // current organisation the second field is empty.
        const AvatarRef ref = app ? AvatarRef{QStringLiteral("app"), id, QString(), avatarKey}
                                  : AvatarRef{QStringLiteral("orgMember"), c->read(currentOrgIdProvider).value_or(QString()),
                                              id, avatarKey};
        return loadAvatarPicture(avatarServicesOf(*c), ref);
    };
    return parts;
}

// Returns a composer owned by parent as a Qt child. It is built disabled, so the caller has to
// enable it.
composer::Composer *buildConversationComposer(ProviderContainer &container, const ConversationComposerInputs &in,
                                              std::unique_ptr<composer::ComposerHost> host, QWidget *parent) {
    composer::ComposerServices services = composer::composerServicesFrom(container);
    ProviderContainer *c = &container;
    // A function and not a stored catalog, so the composer gets the current one each time it asks.
    services.emojiCatalog = [c] { return c->read(customEmojiCatalogProvider); };
    composer::ComposerConfig config;
    config.conversationId = in.conversationId;
    config.rootId = in.rootId;
    config.enabled = false;  // until the timeline has loaded
    config.members = composerMembers(in.members);
    // An empty id leaves currentUserId unset instead of storing an empty text as a user.
    if (!in.myId.isEmpty()) config.currentUserId = in.myId;
    config.showAlsoToChannel = in.alsoToChannel;
    config.channelName = in.channelName;
    config.hint = in.hint;
    config.allowAgentMentions = in.allowAgentMentions;
    // Taken before the unique pointer is moved away below; the composer works with this pointer
    // and doesn't own it.
    composer::ComposerHost *raw = host.get();
    auto *composer =
        new composer::Composer(std::move(config), std::move(services), raw, parent, composerParts(container));
    // Needs the finished composer as its parent, which then deletes it; that is why the result of
    // new isn't kept.
    new HostHolder(std::move(host), composer);
    return composer;
}

}  // namespace vantery
