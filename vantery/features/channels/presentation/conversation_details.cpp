/*
 * Builds the details of a channel or direct message as a scrolling column of sections, and shows
 * them in a side panel or as a full page. Data comes from the provider container: conversationOf()
 * finds the conversation, build() reduces what it reads to one string, and a new content widget is
 * made when that string changes. A change made from a chip goes to the list controller, and the
 * new state comes back through the providers and a rebuild. One set of subscriptions lasts as long
 * as the body; another is replaced together with the sections it serves.
 */
#include "vantery/features/channels/presentation/conversation_details.h"

#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QShortcut>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <memory>
#include <utility>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/profiles/deleted_user.h"
#include "vantery/core/router/org_link.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/core/widgets/back_button.h"
#include "vantery/core/widgets/covering_view.h"
#include "vantery/core/widgets/flow_layout.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/remote_avatar.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/agents/presentation/agent_home_section.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/channels/presentation/channel_apps_section.h"
#include "vantery/features/channels/presentation/channel_dialogs.h"
#include "vantery/features/channels/presentation/channel_members_section.h"
#include "vantery/features/channels/presentation/channel_settings_section.h"
#include "vantery/features/channels/presentation/channel_ui.h"
#include "vantery/features/channels/presentation/details_blocks.h"
#include "vantery/features/channels/presentation/pinned_messages_view.h"
#include "vantery/features/channels/presentation/start_dialogs.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/conversations/domain/row_rules.h"
#include "vantery/features/member_card/presentation/member_card.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/features/profiles/application/painted_avatars_provider.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/retranslation.h"
#include "vantery/core/widgets/popup_place.h"

namespace vantery::channels {

namespace {
using conversations::NotifyLevel;

// Works on a copy of the font. The weight is set either way, so a bold font passed without `bold`
// comes back plain.
QFont detailsFont(QFont f, int size, bool bold = false) {
    f.setPixelSize(size);
    f.setBold(bold);
    return f;
}

// The line is drawn in the middle of the 17 pixels, which leaves about 8 above and below it. That
// is the gap between sections, as the columns that hold dividers have no spacing of their own.
QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(17);
    return line;
}

// For text that people wrote: as plain text, a description holding "<b>" shows those characters
// and is not read as markup.
QLabel *wrappedLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The top block of a channel; build() does not call it for a direct message. It paints what `c`
// and the providers hold at this moment and does not update itself: a later change brings a new
// block. The guard's subscription goes into `subs`, so the caller must keep that vector as long as
// the block.
QWidget *about(ProviderContainer &container, const Conversation &c, QWidget *parent, std::vector<ProviderSubscription> &subs) {
    const AppFormats formats = AppFormats::of(parent);
    const AppLocalizations &l10n = formats.l10n();
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("details-about"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 8);
    column->addWidget(new DetailsHeading(l10n.conversationsDetailsAbout(), nullptr, box));
    auto *nameRow = new QHBoxLayout();
    nameRow->setContentsMargins(16, 0, 16, 0);
    auto *glyph = new ChannelGlyph(c.isPrivate, ColorRole::onSurfaceVariant, box);
    glyph->setFixedSize(20, 20);
    // The glyph has no text, so the same words serve as its tooltip, its accessible name and the
    // first badge.
    const QString kind = c.isPrivate ? l10n.conversationsDetailsPrivate() : l10n.conversationsDetailsPublic();
    glyph->setToolTip(kind);
    glyph->setAccessibleName(kind);
    nameRow->addWidget(glyph);
    // The name and the description are members' text: each keeps its direction to itself.
    auto *name = new QLabel(isolateAppText(c.name.value_or(QString()), true), box);
    name->setObjectName(QStringLiteral("details-name"));
    name->setTextFormat(Qt::PlainText);
    name->setAccessibleName(accessibleText(c.name.value_or(QString())));
    name->setFont(detailsFont(name->font(), 18, true));
    nameRow->addWidget(name, 1);
    column->addLayout(nameRow);
    auto *badgeBox = new QWidget(box);
    auto *badges = new FlowLayout(badgeBox, 8, 4);
    badges->setContentsMargins(16, 4, 16, 4);
    badges->addWidget(new DetailsBadge(kind, themedKitIcon(badgeBox, c.isPrivate ? KitGlyph::lock : KitGlyph::openInNew, ColorRole::onSurfaceVariant, 14), badgeBox));
    if (c.isOrgWide) {
        auto *b = new DetailsBadge(l10n.conversationsDetailsOrgWide(), themedKitIcon(badgeBox, KitGlyph::add, ColorRole::onSurfaceVariant, 14), badgeBox);
        b->setObjectName(QStringLiteral("details-org-wide"));
        b->setToolTip(l10n.conversationsDetailsOrgWideHint());
        badges->addWidget(b);
    }
    if (c.isArchived) {
        auto *b = new DetailsBadge(l10n.conversationsDetailsArchived(), themedKitIcon(badgeBox, KitGlyph::upload, ColorRole::onSurfaceVariant, 14), badgeBox);
        b->setObjectName(QStringLiteral("details-archived"));
        badges->addWidget(b);
    }
    // Three things can be absent in turn: the stream, its state, and the project inside the state.
    // The order of the checks matters, since each one is dereferenced by the next. An archived
    // project gets no badge. The body listens to this provider and has the key in its shape, so a
    // project that arrives later brings its badge with a rebuild.
    if (auto stream = container.read(channelProjectInfoProvider(c.id)); stream && stream->state() && *stream->state() &&
                                                                        !(*stream->state())->archived) {
        const QString key = (*stream->state())->key;
        auto *b = new DetailsBadge(key, themedKitIcon(badgeBox, KitGlyph::document, ColorRole::onSurfaceVariant, 14), badgeBox);
        b->setObjectName(QStringLiteral("details-project"));
        b->setToolTip(l10n.conversationsDetailsProject(key));
        b->setAccessibleName(l10n.conversationsDetailsProject(key));
        // The chip opens the project where the user last worked in it.
        makeLeavesTheScreen(b);
        const QString channelId = c.id;
        ProviderContainer *opener = &container;
        // The open function is read at the tap, not when the badge is built, and an empty one
        // makes the tap do nothing. The lambda holds the id and a plain pointer, so the container
        // has to outlive the badge.
        b->setOnTap([opener, channelId] {
            if (const auto open = opener->read(channelProjectOpenProvider)) open(channelId);
        });
        badges->addWidget(b);
    }
    column->addWidget(badgeBox);
    auto *descRow = new QHBoxLayout();
    descRow->setContentsMargins(16, 4, 8, 4);
    // Trimmed before the test, so a description of spaces alone counts as none and gets the muted
    // placeholder.
    const QString description = c.description.value_or(QString()).trimmed();
    auto *desc = wrappedLabel(
        description.isEmpty() ? l10n.conversationsDetailsNoDescription() : isolateAppText(description), box);
    desc->setObjectName(QStringLiteral("details-description"));
    if (description.isEmpty()) mute(desc);
    descRow->addWidget(desc, 1);
    const std::optional<ChannelPermissions> permissions = container.read(channelPermissionsProvider(c.id));
    // Editing the description hangs on canAdd(). While the permissions are not known there is no
    // button; the body listens to them and has canAdd() in its shape, so the button appears with
    // the rebuild that follows.
    if (permissions && permissions->canAdd()) {
        auto *edit = new QToolButton(box);
        edit->setObjectName(QStringLiteral("details-edit-description"));
        setThemedKitIcon(edit, KitGlyph::document, ColorRole::onSurfaceVariant, 20);
        edit->setToolTip(l10n.conversationsDetailsEditDescription());
        edit->setAutoRaise(true);
        ProviderContainer *cont = &container;
        QPointer<QWidget> ctx(box);
        // `c` is captured by value, because the reference points into a local of build(). The flow
        // gets a QPointer, since a rebuild can delete this block while the edit is still going on.
        QObject::connect(edit, &QToolButton::clicked, box, [ctx, cont, c] { editChannelDescription(ctx, *cont, c); });
        // The guard, not the button, goes into the row: guardOnline() returns the widget that now
        // stands in the button's place.
        descRow->addWidget(guardOnline(container, edit, subs), 0, Qt::AlignTop);
    }
    column->addLayout(descRow);
    if (c.createdAt) {
        // createdAt counts microseconds and Qt wants milliseconds: 86,400,000,000 / 1000 =
        // 86,400,000, one day after the epoch. It is turned into local time before formatting, so
        // the day shown is the user's own.
        const QString date = formats.dateLong(QDateTime::fromMSecsSinceEpoch(*c.createdAt / 1000).toLocalTime());
        std::optional<QString> creator;
        if (c.createdBy) {
            // The deleted user's id is tested before the member list, so it gets its own label
            // whatever the list holds. A creator who is neither that id nor a known member leaves
            // `creator` empty, and the line then gives the date alone.
            if (*c.createdBy == kDeletedUserId) {
                creator = l10n.profileDeletedUser();
            } else if (const auto members = container.read(conversations::conversationMembersProvider);
                       members.contains(*c.createdBy)) {
                creator = isolatedName(members.value(*c.createdBy).displayName);
            }
        }
        auto *created = new QLabel(creator ? l10n.conversationsDetailsCreated(*creator, date)
                                           : l10n.conversationsDetailsCreatedOn(date),
                                   box);
        created->setObjectName(QStringLiteral("details-created"));
        created->setTextFormat(Qt::PlainText);
        created->setContentsMargins(16, 0, 16, 0);
        mute(created, 12);
        column->addWidget(created);
    }
    return box;
}

// The last branch takes whatever level is neither `all` nor `mentions`.
QIcon notifyIcon(NotifyLevel level, const QWidget *anchor) {
    const KitGlyph glyph = level == NotifyLevel::all        ? KitGlyph::mail
                           : level == NotifyLevel::mentions ? KitGlyph::send
                                                            : KitGlyph::offline;
    return themedKitIcon(anchor, glyph, ColorRole::onSurfaceVariant);
}

// The arguments are taken by value because they must live past the suspension, when the menu entry
// that started the call may be gone. The shared pointer keeps the controller alive until the call
// ends. The caller drops the task, so a failure has to be handled here: it becomes a toast, or
// nothing if a rebuild has deleted the chip meanwhile.
QCoro::Task<void> changeNotify(QPointer<QWidget> chip, std::shared_ptr<conversations::ConversationListController> list,
                               QString id, NotifyLevel level) {
    try {
        auto set = list->setNotifyLevel(id, level);
        co_await std::move(set);
    } catch (...) {
        if (chip) showErrorToast(chip, std::current_exception());
    }
}

// Works like changeNotify(), with the same lifetimes. Pinning leaves the place among the pins to
// the controller; unpinning is setPin() with no value.
QCoro::Task<void> changePin(QPointer<QWidget> chip, std::shared_ptr<conversations::ConversationListController> list,
                            QString id, bool pin) {
    try {
        if (pin) {
            auto set = list->pin(id);
            co_await std::move(set);
        } else {
            auto set = list->setPin(id, std::nullopt);
            co_await std::move(set);
        }
    } catch (...) {
        if (chip) showErrorToast(chip, std::current_exception());
    }
}

// A summary exists only for a conversation in the user's own list. Without one, as for a channel
// that could still be joined, the notification, pin and search chips are left out and copying the
// link is all that remains. The level and the pin state are fixed at build time; both are in the
// body's shape, so a change of either makes new chips.
QWidget *quickActions(ProviderContainer &container, const Conversation &c, const std::optional<ConversationSummary> &summary,
                      QWidget *parent) {
    const AppLocalizations l10n = AppFormats::of(parent).l10n();
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("details-actions"));
    auto *row = new FlowLayout(box, 8, 8);
    row->setContentsMargins(16, 8, 16, 8);
    // The lambdas below keep this plain pointer, so the container has to outlive the chips.
    // Controllers are read from it at the tap, which gives the one current then.
    ProviderContainer *cont = &container;
    if (summary) {
        const NotifyLevel level = summary->notifyLevel;
        auto *notify = new ActionChip(notifyIcon(level, box), l10n.conversationsDetailsNotifications(),
                                      l10n.conversationsNotifyLevel(conversations::notifyLevelName(level)), {}, box);
        notify->setObjectName(QStringLiteral("details-notify"));
        // The chip is made without a tap action, as the menu opens from its pressed signal
        // instead. These two lines make sure that it still takes the mouse and the keyboard focus.
        notify->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        notify->setFocusPolicy(Qt::StrongFocus);
        auto *menu = new QMenu(notify);
        for (const NotifyLevel choice : {NotifyLevel::all, NotifyLevel::mentions, NotifyLevel::none}) {
            const QString name = conversations::notifyLevelName(choice);
            QAction *item = menu->addAction(l10n.conversationsNotifyLevel(name) + QStringLiteral("\n") +
                                            l10n.conversationsNotifyLevelDescription(name));
            // The name carries the level, and the language handler below reads it back from there.
            // Changing this prefix means changing it in that handler too.
            item->setObjectName(QStringLiteral("details-notify-") + name);
            item->setCheckable(true);
            item->setChecked(choice == level);
            QPointer<QWidget> chip(notify);
            QObject::connect(item, &QAction::triggered, notify, [chip, cont, c, choice, level] {
                // Choosing the level already set makes no call. `level` is the one from build
                // time.
                if (choice == level) return;
                changeNotify(chip, cont->read(conversations::conversationListProvider), c.id, choice);
            });
        }
        // Opens on the press, so the menu is there before the button is let go.
        QObject::connect(notify, &QAbstractButton::pressed, notify, [notify, menu] {
            popupUnder(menu, notify);
        });
        // The level and the menu's entries are composed from a choice: a live switch of language
        // cannot match them to a text of the table, so they are composed again.
        followLanguage(notify, [notify, menu, level] {
            const AppLocalizations now = AppFormats::of(notify).l10n();
            notify->setValue(now.conversationsNotifyLevel(conversations::notifyLevelName(level)));
            for (QAction *item : menu->actions()) {
                // Cuts the 15 characters of the prefix: "details-notify-x" gives "x", the key for
                // both texts. The handler therefore needs no list of levels of its own, and the
                // order of the entries does not matter.
                const QString name = item->objectName().mid(QStringLiteral("details-notify-").size());
                item->setText(now.conversationsNotifyLevel(name) + QStringLiteral("\n") +
                              now.conversationsNotifyLevelDescription(name));
            }
        });
        row->addWidget(notify);
        const bool pinned = summary->isPinned();
        QPointer<QWidget> self(box);
        // The tap asks for the opposite of the state that was shown: a chip built with `pinned`
        // true unpins. Its action is written before the chip exists, so the whole row serves as
        // the place for an error toast.
        auto *pin = new ActionChip(themedKitIcon(box, KitGlyph::check, ColorRole::onSurfaceVariant), pinned ? l10n.conversationsUnpin() : l10n.conversationsPin(),
                                   std::nullopt,
                                   [self, cont, c, pinned] {
                                       changePin(self, cont->read(conversations::conversationListProvider), c.id, !pinned);
                                   },
                                   box);
        pin->setObjectName(QStringLiteral("details-pin"));
        row->addWidget(pin);
        auto *search = new ActionChip(themedKitIcon(box, KitGlyph::search, ColorRole::onSurfaceVariant), l10n.conversationsDetailsSearch(), std::nullopt,
                                      [cont, c] {
                                          // Opens the search narrowed to this conversation; the
                                          // organisation goes along in the query.
                                          cont->read(channelGoProvider)(buildLocation(
                                              Routes::search, {{QStringLiteral("conversation"), c.id},
                                                               {QStringLiteral("org"), c.orgId}}));
                                      },
                                      box);
        search->setObjectName(QStringLiteral("details-search"));
        row->addWidget(search);
    }
    QPointer<QWidget> self(box);
    auto *copy = new ActionChip(themedKitIcon(box, KitGlyph::openInNew, ColorRole::onSurfaceVariant), l10n.conversationsDetailsCopyLink(), std::nullopt,
                                [self, c] {
                                    // The clipboard is filled whether or not the row still exists;
                                    // only the toast needs it.
                                    QGuiApplication::clipboard()->setText(conversationLink(c.id, c.isDm(), c.orgId));
                                    if (self) showToast(self, AppFormats::of(self).l10n().conversationsDetailsLinkCopied());
                                },
                                box);
    copy->setObjectName(QStringLiteral("details-copy-link"));
    row->addWidget(copy);
    return box;
}

// build() adds this only when the permissions say canLeave(). Like the edit button it works
// through a guard, whose subscription goes into `subs`, and it passes the flow a QPointer, as the
// holder can be replaced while the user is still deciding.
QWidget *leaveButton(ProviderContainer &container, const Conversation &c, QWidget *parent,
                     std::vector<ProviderSubscription> &subs) {
    const AppLocalizations l10n = AppFormats::of(parent).l10n();
    auto *holder = new QWidget(parent);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(8, 8, 8, 16);
    auto *button = new QPushButton(l10n.conversationsLeave(), holder);
    setThemedKitIcon(button, KitGlyph::back, ColorRole::error);
    button->setObjectName(QStringLiteral("channel-leave"));
    button->setFlat(true);
    setColorRole(button, RolePart::text, ColorRole::error);
    ProviderContainer *cont = &container;
    QPointer<QWidget> ctx(holder);
    QObject::connect(button, &QPushButton::clicked, holder, [ctx, cont, c] { leaveChannelFlow(ctx, *cont, c); });
    row->addWidget(guardOnline(container, button, subs));
    // Takes the rest of the width, so the button stays at its own size on the leading side.
    row->addStretch();
    return holder;
}
}  // namespace

// Looks first among the user's own conversations and then among the channels that could be joined.
// A result without a summary therefore means "visible, but not a member", and callers use exactly
// that as their membership test. An empty result has two causes, a list with no data yet or an id
// in neither place; a caller that must tell them apart looks at the list's state, as build() does.
std::optional<FoundConversation> conversationOf(ProviderContainer &container, const QString &conversationId) {
    auto list = container.read(conversations::conversationListProvider);
    const auto &state = list->state();
    if (!state.value || !*state.value) return std::nullopt;
    const conversations::ConversationListData &data = **state.value;
    if (const ConversationSummary *s = data.byId(conversationId)) return FoundConversation{s->conversation, *s};
    for (const Conversation &c : data.joinable) {
        if (c.id == conversationId) return FoundConversation{c, std::nullopt};
    }
    return std::nullopt;
}

// Lays the pinned messages over the whole window rather than going to a route. The page belongs to
// the window and not to `context`, so it stays open when the details under it are rebuilt.
void pushPinnedMessages(ProviderContainer &container, QWidget *context, const Conversation &conversation) {
    QWidget *window = context->window();
    auto *page = new PinnedMessagesScreen(container, conversation, {}, window);
    QPointer<QWidget> weak(page);
    // Without a back action of its own the page closes itself.
    for (QToolButton *b : page->findChildren<QToolButton *>()) {
        if (b->objectName().isEmpty()) {
            QObject::connect(b, &QToolButton::clicked, page, [weak] {
                // The click comes from a child of the page, so deletion waits for the event loop;
                // deleting here would destroy the button while its signal is still running.
                if (weak) weak->deleteLater();
            });
            break;
        }
    }
    // No layout places the page, so it is given the window's rectangle by hand. The filled
    // background keeps the screen underneath from showing through, and a child added to a visible
    // window stays hidden until show().
    page->setAutoFillBackground(true);
    page->setGeometry(window->rect());
    // The window's screens under the page take no keys and no reader's action meanwhile.
    makeCover(page, CoverOptions{CoverKind::modal, {}, {}});
    page->show();
    page->raise();
}

// Connects the scroll bar first, then the providers, and builds last, so the first content already
// meets handlers that are in place. `openPinned` and `jumpToPinned` may be empty; build() then
// supplies its own ways to the pinned messages.
ConversationDetailsBody::ConversationDetailsBody(ProviderContainer &container, QString conversationId, DetailsSection section,
                                                 std::function<void()> openPinned, std::function<void(QString)> jumpToPinned,
                                                 QWidget *parent)
    : QScrollArea(parent),
      _container(container),
      _id(std::move(conversationId)),
      _section(section),
      _openPinned(std::move(openPinned)),
      _jump(std::move(jumpToPinned)) {
    setObjectName(QStringLiteral("conversation-details"));
    useSurface(this);
    useSurface(viewport());
    setWidgetResizable(true);
    // Sections below the anchor may still be filling in when the scroll is made; follow the
    // anchor as the content grows until the user moves the bar.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (_following) {
            followAnchor();
        } else if (_keptScroll) {
            verticalScrollBar()->setValue(*_keptScroll);
        }
    });
    // The user's own place is held from the move on: a section that reloads under it (and
    // pulls the bar up for a while) before the next rebuild does not take it.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
        _following = false;
        _keptScroll = verticalScrollBar()->sliderPosition();
    });
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rebuilt after the change has settled, never inside the providers' notification.
    auto changed = [this](const auto &) {
        // Several notifications in one turn of the event loop end in a single rebuild: the first
        // starts the timer and the others return here. The flag is cleared before rebuild(), so a
        // change that arrives during the build queues another.
        if (_rebuildQueued) return;
        _rebuildQueued = true;
        QPointer<ConversationDetailsBody> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!self) return;
            self->_rebuildQueued = false;
            self->rebuild();
        });
    };
    _subs.push_back(container.listen<std::shared_ptr<conversations::ConversationListController>>(
        conversations::conversationListProvider, changed));
    _subs.push_back(container.listen<std::optional<ChannelPermissions>>(channelPermissionsProvider(_id), changed));
    _subs.push_back(container.listen<std::shared_ptr<ChannelProjectStream>>(channelProjectInfoProvider(_id), changed));
    // A switch of language composes every section again: matching the shown texts reaches only
    // the plain ones, never a date, a count or "(you)" composed into them.
    followLanguage(this, [this] {
        // An empty shape equals none that build() can compute, so this forces new sections
        // although the data is the same.
        _shape.clear();
        rebuild();
    });
    rebuild();
}

ConversationDetailsBody::~ConversationDetailsBody() = default;

// Null for a section that the present content does not have. The pointer is good only until the
// next build, which replaces the anchors along with the content.
QWidget *ConversationDetailsBody::sectionWidget(DetailsSection section) const { return _anchors.value(int(section)); }

// Called from a timer, from the language handler and from the constructor, none of which handles
// an exception, so a failed build ends here in the log. The body then keeps the sections it had,
// or stays empty if it was the first build.
void ConversationDetailsBody::rebuild() {
    try {
        build();
    } catch (...) {
        logSafe(QStringLiteral("channels: details"), std::current_exception());
    }
}

// Compares the shape of the data with the one shown and returns if nothing changed. Otherwise it
// composes a complete new content widget beside the old one, swaps the two at the end and only
// then sees to the scroll place. Until the swap the old sections stay on the screen, and an
// exception on the way leaves them there.
void ConversationDetailsBody::build() {
    const std::optional<FoundConversation> found = conversationOf(_container, _id);
    const std::optional<ChannelPermissions> permissions = _container.read(channelPermissionsProvider(_id));
    QString shape;
    if (found) {
        const Conversation &c = found->conversation;
        const auto project = _container.read(channelProjectInfoProvider(_id));
        // One text for the data that decides on a rebuild; a value missing here does not cause one
        // by itself. The separator keeps neighbours apart: name "ab" without a description and
        // name "a" with description "b" would otherwise read the same. For a member, "-" as pin
        // rank means not pinned, while a non-member has an empty field.
        shape = QStringList{c.id, c.name.value_or(QString()), c.description.value_or(QString()), QString::number(c.isPrivate),
                            QString::number(c.isOrgWide), QString::number(c.isArchived), QString::number(int(c.pinPolicy)),
                            QString::number(found->summary.has_value()),
                            found->summary ? conversations::notifyLevelName(found->summary->notifyLevel) : QString(),
                            found->summary ? found->summary->pinRank.value_or(QStringLiteral("-")) : QString(),
                            found->summary ? found->summary->participantIds.join(QLatin1Char(',')) : QString(),
                            QString::number(permissions && permissions->canLeave()),
                            QString::number(permissions && permissions->canAdd()),
                            project && project->state() && *project->state() ? (*project->state())->key : QString()}
                    .join(QChar(0x1f));
    } else {
        const auto list = _container.read(conversations::conversationListProvider);
        // "gone" is tested first and matches neither branch further down, so such a conversation
        // leaves the body blank instead of showing the "unavailable" text. "loading" and "missing"
        // differ only in whether the list has a value yet.
        const bool gone = _container.read(conversations::conversationExitsProvider)->isGone(_id);
        shape = gone ? QStringLiteral("gone") : (!list->state().value ? QStringLiteral("loading") : QStringLiteral("missing"));
    }
    // Without content the build goes on even if the shape is the same.
    if (shape == _shape && _content) return;
    // A section that throws leaves the sections shown before (and what follows them), not a
    // second half-built set of them beside those; the next change builds again.
    struct Shown {
        ConversationDetailsBody *body;
        QHash<int, QWidget *> anchors;
        std::vector<ProviderSubscription> subs;
        // Holding the new content here is the mark of an unfinished build: the destructor acts
        // only while this pointer is set.
        std::unique_ptr<QWidget> building;
        ~Shown() {
            if (!building) return;
            // The order counts. The assignment drops the half-built sections' subscriptions, then
            // their widgets go, and then the old anchors return; these still point at live
            // widgets, because the old content never left the scroll area. The cleared shape lets
            // the next change try again even with the same data.
            body->_sectionSubs = std::move(subs);
            building.reset();
            body->_anchors = anchors;
            body->_shape.clear();
        }
    } shown{this, std::exchange(_anchors, {}), std::exchange(_sectionSubs, {}), std::make_unique<QWidget>(this)};
    // Set only after `shown` exists, so that an exception from here on clears it again.
    _shape = shape;
    QWidget *content = shown.building.get();
    content->setObjectName(QStringLiteral("conversation-details-content"));
    useSurface(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const AppLocalizations l10n = AppFormats::of(this).l10n();
    if (!found) {
        if (shape == QLatin1String("loading")) {
            column->addStretch();
            column->addWidget(new ProgressRing(32, 3, content), 0, Qt::AlignCenter);
            column->addStretch();
        } else if (shape == QLatin1String("missing")) {
            auto *missing = new QLabel(l10n.messagesConversationUnavailable(), content);
            missing->setObjectName(QStringLiteral("details-unavailable"));
            missing->setAlignment(Qt::AlignCenter);
            column->addWidget(missing, 1);
        }
    } else {
        // A member of a channel gets about, actions, pinned messages, members, apps and settings.
        // Someone who could join gets about, actions and an empty settings slot. A direct message
        // has no about block; it shows actions, pinned messages and the people, or the agent's
        // home in place of the people. The leave button depends on the permissions alone.
        const Conversation &c = found->conversation;
        const bool member = found->summary.has_value();
        if (!c.isDm()) {
            QWidget *a = about(_container, c, content, _sectionSubs);
            _anchors.insert(int(DetailsSection::about), a);
            column->addWidget(a);
        }
        column->addWidget(quickActions(_container, c, found->summary, content));
        if (member) {
            column->addWidget(divider(content));
            ProviderContainer *cont = &_container;
            QPointer<QWidget> self(this);
            // The side panel passes both callbacks and stays in charge of what it shows. The full
            // page passes none, so there "see all" lays the pinned messages over the window and a
            // tap on one goes to the chat at that message.
            auto seeAll = _openPinned ? _openPinned : std::function<void()>([self, cont, c] {
                if (self) pushPinnedMessages(*cont, self, c);
            });
            auto open = _jump ? _jump : std::function<void(QString)>([cont, c](QString messageId) {
                cont->read(channelGoProvider)(Routes::chat(c.id, c.isDm(), {.message = messageId}));
            });
            auto *pinned = new PinnedPreviewSection(_container, c, seeAll, [open](const QString &id) { open(id); }, content);
            _anchors.insert(int(DetailsSection::pinned), pinned);
            column->addWidget(pinned);
        }
        if (c.agentAppId) {
            column->addWidget(divider(content));
            auto *agent = new agents::AgentHomeSection(_container, *c.agentAppId, content);
            // The agent's home answers for the `about` section. A direct message has no other
            // anchor under that key; where one exists, insert() replaces it.
            _anchors.insert(int(DetailsSection::about), agent);
            column->addWidget(agent);
        } else if (c.isDm() && member) {
            column->addWidget(divider(content));
            // The summary may be dereferenced here because `member` is part of the condition.
            column->addWidget(new DmDetailsSection(_container, *found->summary, content));
        }
        if (!c.isDm() && member) {
            column->addWidget(divider(content));
            auto *members = new ChannelMembersSection(_container, c, content);
            _anchors.insert(int(DetailsSection::members), members);
            column->addWidget(members);
            column->addWidget(new ChannelAppsSection(_container, c, content));
        }
        // The empty widget stands in where there are no settings to change, so the settings anchor
        // exists for every conversation found. The name below is given only if the section did not
        // bring one.
        QWidget *settings = !c.isDm() && member ? static_cast<QWidget *>(new ChannelSettingsSection(_container, c.id, content))
                                                 : new QWidget(content);
        settings->setObjectName(settings->objectName().isEmpty() ? QStringLiteral("details-settings-slot")
                                                                 : settings->objectName());
        _anchors.insert(int(DetailsSection::settings), settings);
        column->addWidget(settings);
        if (permissions && permissions->canLeave()) column->addWidget(leaveButton(_container, c, content, _sectionSubs));
        // Keeps the sections at the top when they are shorter than the viewport.
        column->addStretch();
    }
    if (_content) {
        // A rebuild (Archive, a rename, a new member) keeps the place the user scrolled to;
        // while the body still follows the section it opened on, it goes on following it.
        // A bar that sits at the end above the place held was pulled up by content still
        // filling in: the place held is still the user's.
        if (!_following) {
            QScrollBar *bar = verticalScrollBar();
            // With 600 held, a bar at 250 of 250 was only cut short, so 600 stays. A bar at 180 of
            // 250 is not at its end, so 180 becomes the place held. With nothing held yet, the
            // present value is taken.
            const bool clamped = _keptScroll && bar->value() == bar->maximum() && bar->value() < *_keptScroll;
            if (!clamped) _keptScroll = bar->value();
        }
        _content->deleteLater();
    }
    // Releasing the pointer marks the build as done: the destructor of `shown` returns early, and
    // the old sections' subscriptions go with it. setWidget() then takes the new content over and
    // destroys the one it held, so nothing after it may touch the old sections.
    _content = shown.building.release();
    setWidget(content);
    QPointer<ConversationDetailsBody> self(this);
    // Left to the next turn of the event loop, outside the build. The body may be deleted before
    // then, hence the check.
    QTimer::singleShot(0, this, [self] {
        if (self) self->scrollToSection();
    });
}

// Does its work once in the life of the body, so later rebuilds do not pull the user back to the
// opening section. `about` needs no scroll, as the body opens at the top. While the list is still
// loading there is no anchor, and the one chance is not used up.
void ConversationDetailsBody::scrollToSection() {
    if (_scrolled || _section == DetailsSection::about) return;
    QWidget *anchor = _anchors.value(int(_section));
    if (!anchor) return;  // tried again after the next build
    _scrolled = true;
    _following = true;
    _keptScroll.reset();
    // Lays the content out now; before that the anchor's y would not yet be its final place in the
    // column.
    widget()->adjustSize();
    followAnchor();
}

// The anchor is a direct child of the content, so its y is also the scroll value that puts it at
// the top of the viewport: y 480 means value 480, or the maximum if the bar ends sooner.
void ConversationDetailsBody::followAnchor() {
    QWidget *anchor = _anchors.value(int(_section));
    if (anchor) verticalScrollBar()->setValue(anchor->y());
}

// Holds either the full list of pinned messages or the scrolling body, whichever `section` asks
// for. Buttons inside do not switch the panel themselves: they call `changeSection`, and
// setSection() is what makes the switch. Each of the three callbacks may be empty, and its button
// then does nothing.
ConversationDetailsPanel::ConversationDetailsPanel(ProviderContainer &container, QString conversationId,
                                                   DetailsSection section, std::function<void()> close,
                                                   std::function<void(DetailsSection)> changeSection,
                                                   std::function<void(QString)> goToMessage, QWidget *parent)
    : QWidget(parent),
      _container(container),
      _id(std::move(conversationId)),
      _section(section),
      _close(std::move(close)),
      _change(std::move(changeSection)),
      _goTo(std::move(goToMessage)) {
    setObjectName(QStringLiteral("conversation-details-panel"));
    useSurface(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The title follows the list as it loads; the pinned view needs the conversation found.
    _subs.push_back(container.listen<std::shared_ptr<conversations::ConversationListController>>(
        conversations::conversationListProvider, [this](const auto &) {
            QPointer<ConversationDetailsPanel> self(this);
            QTimer::singleShot(0, this, [self] {
                if (!self) return;
                const std::optional<FoundConversation> found = conversationOf(self->_container, self->_id);
                // Opened on the pinned messages while the list loads, the panel first shows the
                // body, because the pinned view needs a conversation. When it is found, `_found`
                // turns from false to true and the rebuild puts the pinned view in. In the other
                // sections the body follows the list itself and only the title is set again, which
                // spares the user's scroll place.
                if (found.has_value() != self->_found && self->_section == DetailsSection::pinned) {
                    self->rebuild();
                } else if (self->_title) {
                    const AppLocalizations l10n = AppFormats::of(self).l10n();
                    self->_title->setText(found && found->conversation.isDm() ? l10n.conversationsDetailsTitleDm()
                                                                              : l10n.conversationsDetailsTitle());
                }
                self->_found = found.has_value();
            });
        }));
    rebuild();
}

// Asking for the section already shown keeps the view and its scroll place; another one replaces
// everything inside the panel.
void ConversationDetailsPanel::setSection(DetailsSection section) {
    if (section == _section) return;
    _section = section;
    rebuild();
}

void ConversationDetailsPanel::rebuild() {
    if (_inner) {
        // The call may come from a button inside `_inner`, by way of the change callback and
        // setSection(), so the old view cannot be deleted on the spot. It is hidden at once so
        // that it does not share the layout with the new one in the meantime.
        _inner->hide();
        _inner->deleteLater();
    }
    _inner = new QWidget(this);
    layout()->addWidget(_inner);
    auto *column = new QVBoxLayout(_inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const std::optional<FoundConversation> found = conversationOf(_container, _id);
    _found = found.has_value();
    // The old label goes with the old view. The pinned view returns early without setting a new
    // one, and the null tells the list handler that there is no title to change.
    _title = nullptr;
    const AppLocalizations l10n = AppFormats::of(this).l10n();
    // The lambdas below take copies of the callbacks and so do not need the panel itself.
    auto change = _change;
    auto goTo = _goTo;
    if (_section == DetailsSection::pinned && found) {
        column->addWidget(new PinnedPanelHeader(_container, _id, [change] {
            if (change) change(DetailsSection::about);
        }, _close, _inner));
        column->addWidget(divider(_inner));
        auto *view = new PinnedMessagesView(_container, found->conversation, [goTo](const QString &id) {
            if (goTo) goTo(id);
        }, _inner);
        view->setObjectName(_id + QStringLiteral(":pinned"));
        column->addWidget(view, 1);
        return;
    }
    // Also reached for the pinned section when the conversation is not found; the body then shows
    // the loading, unavailable or blank state.
    auto *header = new QWidget(_inner);
    header->setFixedHeight(56);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 8, 0);
    const bool dm = found && found->conversation.isDm();
    auto *title = new QLabel(dm ? l10n.conversationsDetailsTitleDm() : l10n.conversationsDetailsTitle(), header);
    title->setObjectName(QStringLiteral("conversation-details-title"));
    title->setFont(detailsFont(title->font(), 16, true));
    _title = title;
    row->addWidget(title, 1);
    auto *closeButton = new QToolButton(header);
    closeButton->setObjectName(QStringLiteral("conversation-details-close"));
    setThemedKitIcon(closeButton, KitGlyph::close, ColorRole::onSurface);
    closeButton->setToolTip(l10n.conversationsDetailsClose());
    closeButton->setAutoRaise(true);
    auto close = _close;
    connect(closeButton, &QToolButton::clicked, this, [close] {
        if (close) close();
    });
    row->addWidget(closeButton);
    column->addWidget(header);
    column->addWidget(divider(_inner));
    auto *body = new ConversationDetailsBody(_container, _id, _section, [change] {
        if (change) change(DetailsSection::pinned);
    }, [goTo](QString id) {
        if (goTo) goTo(id);
    }, _inner);
    body->setObjectName(QStringLiteral("conversation-details"));
    body->setProperty("bodyKey", _id + QLatin1Char(':') + detailsSectionName(_section));
    column->addWidget(body, 1);
}

// The details as a page of their own. The list's answer on whether this is a direct message wins
// over `isDm`, which counts only while the list does not know the conversation; title and way back
// both depend on it.
ConversationDetailsScreen::ConversationDetailsScreen(ProviderContainer &container, QString conversationId,
                                                     DetailsSection section, bool isDm, std::function<bool()> back,
                                                     QWidget *parent)
    : QWidget(parent) {
    const std::optional<FoundConversation> found = conversationOf(container, conversationId);
    const bool dm = found ? found->conversation.isDm() : isDm;
    ProviderContainer *cont = &container;
    const QString id = conversationId;
    auto goBack = [cont, back, id, dm] {
        // `back` reports whether it did go back. If it is empty or returns false, as a page with
        // nothing behind it might, the user is taken to the conversation's chat.
        if (back && back()) return;
        cont->read(channelGoProvider)(Routes::chat(id, dm));
    };
    useSurface(this);
    // Escape leaves the page as it closes the side panel and a thread's page.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Works while the focus is on the page or inside it, so an Escape pressed elsewhere in the
    // window is left alone.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, goBack);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The pinned page needs the conversation itself. If it is not found, the ordinary page opens
    // on that section, and its body scrolls to the pinned preview once it is there.
    if (section == DetailsSection::pinned && found) {
        setObjectName(QStringLiteral("conversation-details-pinned"));
        column->addWidget(new PinnedMessagesScreen(container, found->conversation, goBack, this));
        return;
    }
    setObjectName(QStringLiteral("conversation-details-page"));
    const AppLocalizations l10n = AppFormats::of(parent ? parent : this).l10n();
    auto *bar = new QWidget(this);
    bar->setFixedHeight(56);
    auto *row = new QHBoxLayout(bar);
    auto *backButton = makeBackButton(bar, QStringLiteral("details-back"), l10n.commonBack());
    connect(backButton, &QToolButton::clicked, this, goBack);
    row->addWidget(backButton);
    auto *title = new QLabel(dm ? l10n.conversationsDetailsTitleDm() : l10n.conversationsDetailsTitle(), bar);
    title->setFont(detailsFont(title->font(), 18, true));
    row->addWidget(title, 1);
    column->addWidget(bar);
    // The empty callbacks make the body use its own ways to the pinned messages and to the chat.
    column->addWidget(new ConversationDetailsBody(container, conversationId, section, {}, {}, this), 1);
}

// Shows one person as a card and any other number as a list of people. Profiles and presence are
// read once, here, so the section is a picture of that moment; a change of participants is part of
// the body's shape and brings a new one.
DmDetailsSection::DmDetailsSection(ProviderContainer &container, ConversationSummary summary, QWidget *parent)
    : QWidget(parent) {
    const AppLocalizations l10n = AppFormats::of(parent ? parent : this).l10n();
    const QString me = container.read(currentUserIdProvider).value_or(QString());
    const Profiles profiles = container.read(conversations::conversationMembersProvider);
    QHash<QString, PresenceStatus> presence;
    // Without a current organisation the map stays empty, and the lookups below then give
    // "offline" for everyone.
    if (auto org = container.read(currentOrgIdProvider)) presence = container.read(orgPresenceProvider(*org))->state();
    QStringList others;
    for (const QString &id : summary.participantIds) {
        if (id != me) others << id;
    }
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    // A member's avatar: their picture once it is there, else their initials.
    auto avatarOf = [&](const QString &id, int size, QWidget *owner) -> InitialsAvatar * {
        InitialsAvatar *avatar = nullptr;
        if (profiles.contains(id)) {
            const MemberProfile &p = profiles[id];
            try {
                avatar = makeMemberAvatar(p.orgId, p.userId, p.displayName, p.avatarKey, size / 2.0,
                                          avatarServicesOf(container), owner);
            } catch (...) {
                // No pictures bound: the initials.
            }
        }
        // Reached when there is no profile and also when the picture services threw. The
        // constructor takes a radius, so a size of 56 is passed as 28. The colour comes from the
        // id on either path, so it does not depend on whether a name is known.
        if (!avatar) avatar = new InitialsAvatar(profiles.contains(id) ? profiles.value(id).displayName : QString(), size / 2.0, owner);
        avatar->setColorKey(id);
        avatar->setFixedSize(size, size);
        return avatar;
    };
    // Two participants, the user and one other, leave one entry and get the card. Three or more
    // get the list, and so does a conversation with oneself, where `others` is empty.
    if (others.size() == 1) {
        setObjectName(QStringLiteral("dm-profile"));
        column->addWidget(new DetailsHeading(l10n.conversationsDmPerson(), nullptr, this));
        const QString id = others.front();
        const bool known = profiles.contains(id);
        auto *card = new QHBoxLayout();
        card->setContentsMargins(16, 4, 16, 4);
        card->addWidget(avatarOf(id, 56, this), 0, Qt::AlignTop);
        auto *lines = new QVBoxLayout();
        auto *name =
            new QLabel(known ? isolatedName(profiles.value(id).displayName) : l10n.conversationsUnknownMember(), this);
        name->setTextFormat(Qt::PlainText);
        name->setAccessibleName(accessibleText(name->text()));
        name->setObjectName(QStringLiteral("dm-profile-name"));
        name->setFont(detailsFont(name->font(), 16, true));
        lines->addWidget(name);
        // An unknown member has just the name line, since role, presence and address hang on the
        // profile.
        if (known) {
            const MemberProfile p = profiles.value(id);
            const QString roleText = p.active ? orgRoleLabel(l10n, p.role) : l10n.messagesMemberDeactivated(orgRoleLabel(l10n, p.role));
            auto *role = new QLabel(roleText, this);
            mute(role, 13);
            lines->addWidget(role);
            auto *status = new QLabel(presenceLabel(l10n, presence.value(id, PresenceStatus::offline)), this);
            mute(status, 13);
            lines->addWidget(status);
            if (p.email && !p.email->isEmpty()) {
                auto *email = wrappedLabel(*p.email, this);
                email->setObjectName(QStringLiteral("dm-profile-email"));
                lines->addWidget(email);
            }
        }
        card->addLayout(lines, 1);
        column->addLayout(card);
        return;
    }
    setObjectName(QStringLiteral("dm-people"));
    QStringList everyone = summary.participantIds;
    auto nameOf = [&](const QString &id) { return profiles.contains(id) ? profiles.value(id).displayName : QString(); };
    std::stable_sort(everyone.begin(), everyone.end(), [&](const QString &a, const QString &b) {
        // The user comes first and the others follow by lower-case name. A member without a
        // profile has an empty name and so comes before the named ones: "Zoe" (the user), "bob",
        // "Anna" and an unknown one become "Zoe", unknown, "Anna", "bob". Equal names keep the
        // order of participantIds, as the sort is stable.
        if ((a == me) != (b == me)) return a == me;
        return QString::compare(nameOf(a).toLower(), nameOf(b).toLower(), Qt::CaseSensitive) < 0;
    });
    column->addWidget(new DetailsHeading(l10n.conversationsDmPeople(int(everyone.size())), nullptr, this));
    for (const QString &id : everyone) {
        auto *row = new QToolButton(this);
        row->setObjectName(QStringLiteral("dm-person-") + id);
        row->setAutoRaise(true);
        row->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QString name = id == kDeletedUserId    ? l10n.profileDeletedUser()
                       : profiles.contains(id) ? isolatedName(profiles.value(id).displayName)
                                               : l10n.conversationsUnknownMember();
        if (id == me) name = l10n.conversationsNameYou(name);
        row->setText(name + QStringLiteral("\n") + presenceLabel(l10n, presence.value(id, PresenceStatus::offline)));
        row->setAccessibleName(accessibleText(row->text()));
        // A tool button takes a picture and not a widget, so the avatar is painted once into a
        // pixmap. It remains a child of the row and has to be hidden, or it would lie over the
        // button.
        row->setIcon(QIcon(avatarOf(id, 36, row)->grab()));
        row->findChild<InitialsAvatar *>()->hide();
        row->setIconSize(QSize(36, 36));
        setKitLook(row, "flat-row");
        // The user's own row and those of unknown members have no click action. The profile is
        // copied into the lambda, as the local map ends with the constructor.
        if (id != me && profiles.contains(id)) {
            ProviderContainer *cont = &container;
            const MemberProfile member = profiles.value(id);
            QPointer<QWidget> ctx(this);
            connect(row, &QToolButton::clicked, this, [cont, ctx, member] {
                if (ctx) showMemberCard(*cont, ctx, member);
            });
        }
        column->addWidget(row);
    }
    auto *newGroup = new QPushButton(l10n.conversationsDmNewGroup(), this);
    newGroup->setObjectName(QStringLiteral("dm-new-group"));
    newGroup->setFlat(true);
    ProviderContainer *cont = &container;
    QPointer<QWidget> ctx(this);
    connect(newGroup, &QPushButton::clicked, this, [cont, ctx, others] {
        // The new group starts from the people already here, without the user.
        if (ctx) newDmFlow(ctx, *cont, QSet<QString>(others.begin(), others.end()));
    });
    auto *holder = new QHBoxLayout();
    holder->setContentsMargins(8, 4, 8, 0);
    // Kept in the section's own `_subs`, so the subscription ends together with the button it
    // serves.
    holder->addWidget(guardOnline(container, newGroup, _subs));
    holder->addStretch();
    column->addLayout(holder);
    auto *hint = new QLabel(l10n.conversationsDmNewGroupHint(), this);
    hint->setContentsMargins(16, 0, 16, 0);
    hint->setWordWrap(true);
    mute(hint, 12);
    column->addWidget(hint);
}

// Made a child of the screen on purpose: maybeOf() finds it by looking among the direct children
// of each widget on its way up.
ConversationDetailsOpener::ConversationDetailsOpener(QWidget *screen, std::function<void(DetailsSection)> open)
    : QObject(screen), _open(std::move(open)) {
    setObjectName(QStringLiteral("conversation-details-opener"));
}

// The nearest enclosing screen wins. Only direct children are searched, because a deeper search
// could return the opener of a neighbouring screen under the same ancestor. Null if no ancestor
// has one, and also for a null context.
ConversationDetailsOpener *ConversationDetailsOpener::maybeOf(const QWidget *context) {
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        if (auto *opener = w->findChild<ConversationDetailsOpener *>(QString(), Qt::FindDirectChildrenOnly)) return opener;
    }
    return nullptr;
}

void ConversationDetailsOpener::open(DetailsSection section) const {
    if (_open) _open(section);
}

// The function is replaced before the signal, so a listener that opens the details at once already
// uses the new one. An empty function is allowed and turns open() into a no-op.
void ConversationDetailsOpener::setAction(std::function<void(DetailsSection)> open) {
    _open = std::move(open);
    Q_EMIT changed();
}

}  // namespace vantery::channels
