// What other features paint inside rows of the list: link preview cards, GIFs from the stand-in
// GIF service and poll cards, laid out with their rows, painted, clicked, and the close button of
// a poll as a pooled real widget over visible rows only. Renders a gallery to PNG.
#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QScrollBar>

#include "tests/support/stand_in_gifs/stand_in_gifs.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/media/animation_budget.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/cards/application/card_interaction.h"
#include "vantery/features/feedback/application/feedback_state.h"
#include "vantery/features/feedback/presentation/feedback_cards.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/gifs/application/gif_players.h"
#include "vantery/features/gifs/application/gif_state.h"
#include "vantery/features/gifs/data/klipy_gif_provider.h"
#include "vantery/features/gifs/data/user_gifs_repository.h"
#include "vantery/features/gifs/presentation/gif_row_content.h"
#include "vantery/features/messages/presentation/timeline/link_preview_row_content.h"
#include "vantery/features/messages/presentation/timeline/timeline_test_data.h"
#include "vantery/features/messages/presentation/timeline/timeline_view.h"
#include "vantery/features/polls/application/poll_footer_actions.h"
#include "vantery/features/polls/domain/poll_draft.h"
#include "vantery/features/polls/presentation/poll_row_content.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::timeline {
namespace {

using test::kAnn;
using test::kBo;
using test::msg;

// Read once, then used for the message times, the poll cards and the clock the container hands
// out, so ages and closing times agree however long the tests run.
const QDateTime kNow = QDateTime::currentDateTimeUtc();

// Takes the place of the service that sends card answers. Each answer becomes one string, the
// message id, a space and the compact JSON, as in `m3 {"inputs":{"choice":"o2"}}`, so a test can
// compare the target and the payload together. The optional integer is ignored.
class Recording final : public CardInteraction {
public:
    QCoro::Task<void> respond(QJsonObject answer, QString messageId, std::optional<int>) override {
        // `QJsonObject` keeps its keys sorted and the compact form has no spaces, so the same
        // answer gives the same text each time.
        answers << messageId + QLatin1Char(' ') + QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
        co_return;
    }
    QStringList answers;
};

// Text that does not parse gives an empty object rather than an error, so a slip in one of the
// literals shows up later as a card with missing parts.
LinkPreview previewFrom(const char *json) {
    return LinkPreview::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}

// Makes a poll as a message carries it: the fallback text as the body and the card built by
// `polls::pollCard`. The three options get the ids o1, o2 and o3 in the order listed, which is
// what the expected answers refer to.
Message pollMessage(const QString &id, const QString &sender, const QDateTime &when, bool multiple,
                    const char *state = nullptr) {
    messages::CreatePollPayload p;
    p.question = QStringLiteral("Where shall we have the team lunch on Friday?");
    p.options = {QStringLiteral("Noodle bar"), QStringLiteral("The pizza place by the river"), QStringLiteral("Salads")};
    p.multiple = multiple;
    p.closesIn = 3 * 3600;
    Message m = msg(id, sender, when, polls::pollFallback(p.question));
    // `pollCard` returns another library's JSON type, so the card goes through text to become the
    // Qt object `MessageCard` reads.
    m.card = MessageCard::fromJson(QJsonDocument::fromJson(QByteArray::fromStdString(polls::pollCard(p, kNow).dump())).object());
    // The state holds the votes so far. Without it the message keeps its default card state, as m4
    // does, so that poll starts with no counts given.
    if (state) m.cardState = CardState::fromJson(QJsonDocument::fromJson(state).object());
    return m;
}

// A store with nothing in it that accepts each change without keeping it. A favourite a test adds
// therefore lives in the state of `SavedGifsController` alone.
class NoUserGifs final : public gifs::UserGifsRepository {
public:
    QCoro::Task<gifs::SavedGifs> fetch() override { co_return gifs::SavedGifs{{}, {}, true}; }
    QCoro::Task<void> addFavorite(gifs::SavedGif) override { co_return; }
    QCoro::Task<void> remove(gifs::SavedGifKind, QString, QString) override { co_return; }
    QCoro::Task<void> clearRecent() override { co_return; }
};

struct Rig {
    vantery::test::StandInGifs gifs;
    std::shared_ptr<QtHttpClient> http = std::make_shared<QtHttpClient>();
    std::shared_ptr<GifAnimationBudget> budget = std::make_shared<GifAnimationBudget>(12);
    std::shared_ptr<gifs::GifPlayers> players;
    std::shared_ptr<Recording> interaction = std::make_shared<Recording>();
    std::unique_ptr<ProviderContainer> container;
    QStringList opened;
    MessageGif gif;
    QWidget host;  // the localisation scope the list lives in
    std::shared_ptr<gifs::SavedGifsController> saved =
        std::make_shared<gifs::SavedGifsController>(kAnn, std::make_shared<NoUserGifs>(), nullptr);

    Rig() {
        L10nScope::installForApplication(&host, ResolvedLocale{});
        players = std::make_shared<gifs::GifPlayers>(http, budget, nullptr, gifs.url().toString());
        // With autoplay on, GIFs start without a click, which the tests of pausing and of
        // animation slots count on.
        players->setAutoplay(gifs::GifAutoplay::always);
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            cardInteractionProvider.overrideWithValue(std::static_pointer_cast<CardInteraction>(interaction)),
            cardFooterActionsProvider.overrideWith(&pollFooterActionsOf),
            currentUserIdProvider.overrideWithValue(std::optional<QString>(kAnn)),
            clockProvider.overrideWithValue(NowFn([] { return kNow; })),
            connectivityProvider.overrideWithValue(ConnectivityState::online),
            gifs::gifServiceConfigProvider.overrideWithValue(
                gifs::GifServiceConfig{gifs.url().toString(), gifs.key(), gifs.mediaHosts(), gifs.url().toString()}),
            gifs::savedGifsProvider.overrideWithValue(saved),
            currentOrgProvider.overrideWithValue(std::optional<OrgMembership>()),
            feedback::feedbackOrgProvider.overrideWithValue(std::optional<feedback::FeedbackOrg>(feedback::FeedbackOrg{
                QStringLiteral("o1"), feedback::FeedbackOrgStatus::active, QStringLiteral("app-feedback"),
                QStringLiteral("c-feedback"), std::nullopt})),
        });
        gifs::setKlipyMediaHosts(gifs.mediaHosts());
        auto provider = std::make_shared<gifs::KlipyGifProvider>(gifs.url().toString(), gifs.key(), http);
        const auto page = vantery::test::await(provider->trending(gifs::GifQuery{gifs::GifContentRating::pg13, QStringLiteral("en")}, 1));
        // This is the second item of the page. `value` gives a default item when the page is
        // shorter, so a failed fetch leaves an empty GIF here instead of reading past the end.
        gif = gifs::toMessageGif(page.items.value(1));
    }

    // The order is part of the contract: link previews at 0, GIFs at 1, polls at 2. Tests pick a
    // source by index and `static_cast` it, so a changed order would cast to the wrong type with
    // no error from the compiler. Each call makes new sources.
    RowContentSources sources(bool dark) {
        const ThemePtr theme = dark ? AppTheme::dark() : AppTheme::light();
        // The theme is captured by value, so the source keeps its own pointer to it. The theme
        // passed on each call is ignored in favour of the captured one.
        auto env = [theme](const Theme &, const QFont &font, const QString &id) -> std::optional<LinkPreviewPaintEnv> {
            LinkPreviewPaintEnv e = linkPreviewPaintEnvOf(*theme, font);
            e.messageId = id;
            return e;
        };
        // Records the address instead of opening a browser. It captures the rig itself, so the
        // sources must not be clicked after the rig is gone.
        auto open = [this](QWidget *, const LinkPreviewHit &hit) { opened << hit.url; };
        polls = std::make_shared<polls::PollRowContents>(*container);
        return {std::make_shared<LinkPreviewRowContents>(env, open),
                std::make_shared<gifs::GifRowContents>(container.get(), players), polls};
    }
    // Kept so that a test can connect to the `changed` signal of the very source its view uses.
    std::shared_ptr<polls::PollRowContents> polls;  // of the last list made

    // Four messages, oldest first, counted back from `kNow`: m1 at 60 minutes, m2 at 59, m3 at 50
    // and m4 at 45. The viewer sent m2 and m4. Bo sent m1 and m3, so the tests have a poll of the
    // viewer's own and one of somebody else's.
    messages::ConversationViewState conversation() const {
        const QDateTime base = kNow.addSecs(-3600);
        QList<Message> list;
        Message link = msg(QStringLiteral("m1"), kBo, base, QStringLiteral("Have you seen the write-up? https://news.example.com/a"));
        link.linkPreviews = QList<LinkPreview>{previewFrom(
            R"({"url":"https://news.example.com/a","domain":"news.example.com","site":"News.Example.com","title":"How a painted list keeps scrolling smooth","description":"Rows are laid out once per width and cached; only what is on screen is painted."})")};
        list << link;
        Message gifMessage = msg(QStringLiteral("m2"), kAnn, base.addSecs(60), QString());
        gifMessage.gif = gif;
        list << gifMessage;
        // One choice per person, so the counts add up to the respondents: 2 for o1 and 5 for o2
        // make 7.
        list << pollMessage(QStringLiteral("m3"), kBo, base.addSecs(600), false,
                            R"({"counts":{"choice":{"o1":2,"o2":5}},"respondents":7})");
        list << pollMessage(QStringLiteral("m4"), kAnn, base.addSecs(900), true);
        messages::ConversationViewState s;
        s.timeline = MessageTimeline::of(list, false, std::nullopt);
        return s;
    }
};

// Makes a shown and settled list. Theme, formats, context, contents and size are all set before
// the state, so the rows are first laid out with what they need. Without a state it shows the
// rig's conversation.
std::unique_ptr<TimelineView> viewOf(Rig &rig, MessageLayout layout, bool dark, int width, int height,
                                     std::optional<messages::ConversationViewState> state = std::nullopt) {
    auto view = std::make_unique<TimelineView>(&rig.host);
    view->setTheme(dark ? AppTheme::dark() : AppTheme::light());
    view->setFormats(test::english());
    view->setContext(test::context());
    view->setLayoutMode(layout);
    view->setRowContents(rig.sources(dark));
    view->resize(width, height);
    view->setState(state ? *state : rig.conversation());
    rig.host.resize(view->size());
    // The host is shown too, because a child widget is not visible until its parent is.
    rig.host.show();
    view->show();
    vantery::test::drainEvents();
    return view;
}

// Draws the same conversation four times, two layouts in two themes, and checks where the parts
// lie as well as saving the pictures.
TEST(RowContents, GalleryOfALinkCardAGifAndPollsInBothLayouts) {
    Rig rig;
    // The pictures go beside the test program under names such as
    // `timeline_contents_bubbles_dark.png`, and the next run writes over them.
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const MessageLayout layout : {MessageLayout::bubbles, MessageLayout::list}) {
        for (const bool dark : {false, true}) {
            auto view = viewOf(rig, layout, dark, 900, 1500);
            // The GIF's still (then its frames) arrive from the stand-in and repaint its row.
            const QRect gifRect = *view->keyRect(QStringLiteral("message-gif-m2"));
            const ThemePtr theme = dark ? AppTheme::dark() : AppTheme::light();
            // The centre of the GIF's box starts out as a plain background. The wait ends when
            // that pixel is neither of the two surface colours, which means a picture has arrived
            // and been painted.
            ASSERT_TRUE(vantery::test::processUntil([&] {
                const QImage shot = view->viewport()->grab().toImage();
                // Widget coordinates are used directly as image coordinates, which holds at a
                // device pixel ratio of 1.
                const QColor c = shot.pixelColor(gifRect.center());
                return c != theme->color(ColorRole::surfaceContainerHighest) && c != theme->color(ColorRole::surface);
            })) << "the GIF's picture is painted in its row";
            // Grabbed again after the wait, so the saved picture has the GIF in it.
            const QImage image = view->viewport()->grab().toImage();
            const QString name = QStringLiteral("%1/timeline_contents_%2_%3.png")
                                     .arg(dir, layout == MessageLayout::list ? "list" : "bubbles", dark ? "dark" : "light");
            ASSERT_TRUE(image.save(name)) << name.toStdString();

            // At least one key from each of the three sources. The vote button is looked for on m4
            // because only a poll with several choices has one.
            for (const QString &key :
                 {QStringLiteral("link-preview-m1-0"), QStringLiteral("message-gif-m2"), QStringLiteral("poll-card-m3"),
                  QStringLiteral("poll-option-m3-o2"), QStringLiteral("poll-submit-m4")}) {
                EXPECT_TRUE(view->keyRect(key).has_value()) << key.toStdString() << " " << name.toStdString();
            }
            // The card sits below its message's bubble, inside the row's height.
            const QRect bubble = *view->keyRect(QStringLiteral("bubble-m1"));
            const QRect card = *view->keyRect(QStringLiteral("link-preview-m1-0"));
            // `QRect::bottom()` is top + height - 1. A bubble from 10 with height 40 ends at 49
            // and a card touching it starts at 50; the check accepts 48 and up, which leaves room
            // for rounding to whole pixels.
            EXPECT_GE(card.top(), bubble.bottom() - 1);
            EXPECT_LE(card.bottom(), view->keyRect(QStringLiteral("message-m1"))->bottom());
            // The poll's question is on its card: the fallback text is not painted as a body.
            EXPECT_EQ(view->tileFor(QStringLiteral("m3"))->body(), nullptr);
            // The card's surface is painted where the card is.
            EXPECT_NE(image.pixelColor(card.left() + 40, card.center().y()).rgb(), theme->color(ColorRole::surface).rgb());
        }
    }
}

// Runs on one view from start to end, so the answers add up: the first entry is from m3 and the
// second from m4.
TEST(RowContents, ClicksVoteOpenLinksAndPlayOrPauseGifs) {
    Rig rig;
    auto view = viewOf(rig, MessageLayout::bubbles, false, 900, 1500);
    // Looks the rectangle up at each click, because an earlier click may have laid the rows out
    // again and moved the part. A failed `ASSERT` here leaves only the lambda, and the test goes
    // on to its next check.
    auto click = [&](const QString &key) {
        const std::optional<QRect> r = view->keyRect(key);
        ASSERT_TRUE(r.has_value()) << key.toStdString();
        QTest::mouseMove(view->viewport(), r->center());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r->center());
        vantery::test::drainEvents();
    };

    // A single-choice poll votes on the click.
    click(QStringLiteral("poll-option-m3-o2"));
    // A single choice is sent as a plain string, while the poll with several choices below sends
    // an array.
    EXPECT_EQ(rig.interaction->answers, QStringList{R"(m3 {"inputs":{"choice":"o2"}})"});

    // A several-choice poll ticks options (and lays the row out again) until its vote button.
    EXPECT_FALSE(view->keyEnabled(QStringLiteral("poll-submit-m4")));
    click(QStringLiteral("poll-option-m4-o1"));
    click(QStringLiteral("poll-option-m4-o3"));
    // Still the one answer from m3: the two ticks have changed the row but sent nothing.
    EXPECT_EQ(rig.interaction->answers.size(), 1);
    EXPECT_TRUE(view->keyEnabled(QStringLiteral("poll-submit-m4")));
    click(QStringLiteral("poll-submit-m4"));
    // `value(1)` gives an empty string when there is no second answer, so a vote that was not sent
    // fails the comparison instead of crashing.
    EXPECT_EQ(rig.interaction->answers.value(1), QStringLiteral(R"(m4 {"inputs":{"choice":["o1","o3"]}})"));
    EXPECT_FALSE(view->keyEnabled(QStringLiteral("poll-submit-m4"))) << "the ticks are sent, not kept";

    // The link card opens its link.
    click(QStringLiteral("link-preview-m1-0"));
    EXPECT_EQ(rig.opened, QStringList{QStringLiteral("https://news.example.com/a")});

    // A tap on a playing GIF pauses it.
    ASSERT_TRUE(vantery::test::processUntil([&] {
        // `repaint()` paints at once, so each turn of the wait gives the GIF's row a frame in
        // which it can start playing.
        view->viewport()->repaint();
        const MessageTile *tile = view->tileFor(QStringLiteral("m2"));
        return tile && !tile->contents().empty() && rig.players->isAnimating(tile->contents().front().content.get());
    }));
    click(QStringLiteral("message-gif-m2"));
    view->viewport()->repaint();
    // Asked for again because the click may have replaced the tile, and with it the content the
    // player is known by.
    const MessageTile *tile = view->tileFor(QStringLiteral("m2"));
    EXPECT_FALSE(rig.players->isAnimating(tile->contents().front().content.get()));
}

// A click on a poll option votes (one choice) or ticks it (several), and either asks for the
// poll's row to be laid out again while the handler still reads the poll it was given: the row
// is laid out once the handler returns, so what it reads is never freed under it.
TEST(RowContents, AClickedPollIsLaidOutAgainOnlyAfterItsHandlerReturns) {
    Rig rig;
    auto view = viewOf(rig, MessageLayout::bubbles, false, 900, 1500);
    for (const auto &[message, key] : {std::pair{QStringLiteral("m3"), QStringLiteral("poll-option-m3-o2")},
                                       std::pair{QStringLiteral("m4"), QStringLiteral("poll-option-m4-o1")}}) {
        SCOPED_TRACE(key.toStdString());
        const MessageTile *tile = view->tileFor(message);
        ASSERT_TRUE(tile && !tile->contents().empty());
        // Weak pointers watch the old contents without keeping them alive, so an expired one
        // proves that the row holding it was replaced.
        std::vector<std::weak_ptr<RowContent>> contents;
        for (const MessageTile::PlacedContent &c : tile->contents()) contents.push_back(c.content);
        const auto allHeld = [&] {
            return std::none_of(contents.begin(), contents.end(), [](const auto &c) { return c.expired(); });
        };
        // Connected after the list: runs once the list has had the signal, inside the click.
        std::optional<bool> heldWhenAsked;
        // Sender and receiver live on one thread, so the lambda runs inside the emit, while the
        // click's handler is still on the stack. The optional tells a signal that did not come
        // (empty) from one that came after the contents were freed (false).
        const QMetaObject::Connection watching = QObject::connect(
            rig.polls.get(), &RowContentSource::changed, view.get(), [&] { heldWhenAsked = allHeld(); });
        const std::optional<QRect> r = view->keyRect(key);
        ASSERT_TRUE(r.has_value());
        QTest::mouseMove(view->viewport(), r->center());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r->center());
        // The lambda refers to variables of this loop turn, so it is disconnected before they go
        // out of scope.
        QObject::disconnect(watching);
        ASSERT_TRUE(heldWhenAsked.has_value()) << "the click asked for the row again";
        EXPECT_TRUE(*heldWhenAsked) << "the poll's row was rebuilt inside its click's handler";
        // `tileFor` is called for its effect, since asking for the tile brings its layout up to
        // date. The wait ends when at least one of the old contents has been freed.
        ASSERT_TRUE(vantery::test::processUntil([&] {
            view->tileFor(message);
            return !allHeld();
        })) << "the row is laid out again after the click";
    }
    // The click on m4 only ticked an option, so the vote on m3 is the one answer sent.
    EXPECT_EQ(rig.interaction->answers, QStringList{R"(m3 {"inputs":{"choice":"o2"}})"});
}

// "+1 · Me too" on a colleague's report marks the card busy and asks for its row again while its
// handler still walks the card's buttons: the row is laid out after the handler returns.
TEST(RowContents, APlusOneIsLaidOutAgainOnlyAfterItsHandlerReturns) {
    Rig rig;
    Message report = msg(QStringLiteral("m9"), kBo, kNow.addSecs(-60), QStringLiteral("Bug: Crash on start"));
    // A report comes from an app: with no sender and an app id, the message counts as the app's
    // own. The id must match the one in the rig's feedback organisation.
    report.senderId.reset();
    report.appId = QStringLiteral("app-feedback");
    report.card = MessageCard::fromJson(
        QJsonDocument::fromJson(
            R"({"v":2,"source":"feedback","header":{"title":"Bug report"},"template":{"id":"submission","params":{"kind":"bug","title":"Crash on start","reporter_id":"u-bo","reporter_name":"Bo"}}})")
            .object(),
        report.appId);
    messages::ConversationViewState state;
    // Checked early, so that a card which could not be read fails here and not as a timeout in the
    // wait for its button.
    ASSERT_TRUE(report.card.card()) << "a card the app reads";
    state.timeline = MessageTimeline::of({report}, false, std::nullopt);
    auto view = viewOf(rig, MessageLayout::bubbles, false, 900, 800, state);
    // These rows take the place of the rig's sources after the view is already showing, so the
    // wait below gives the list time to lay the message out with its new card.
    auto cards = std::make_shared<feedback::FeedbackCardRows>(*rig.container);
    view->setRowContents({cards});
    const QString key = QStringLiteral("feedback-plus-one-m9");
    ASSERT_TRUE(vantery::test::processUntil([&] { return view->keyRect(key).has_value(); }));
    const MessageTile *tile = view->tileFor(QStringLiteral("m9"));
    ASSERT_TRUE(tile && !tile->contents().empty());
    const std::weak_ptr<RowContent> card = tile->contents().front().content;
    std::optional<bool> heldWhenAsked;
    const QMetaObject::Connection watching = QObject::connect(
        cards.get(), &RowContentSource::changed, view.get(), [&] {
            // Only the first signal counts. A later one may rightly come after the old card was
            // replaced, and would turn the result to false.
            if (!heldWhenAsked) heldWhenAsked = !card.expired();
        });
    const QRect r = *view->keyRect(key);
    QTest::mouseMove(view->viewport(), r.center());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    // No events are run between the click and this check, so the signal has to come from within
    // the click itself.
    ASSERT_TRUE(heldWhenAsked.has_value()) << "the +1 asked for its row again";
    EXPECT_TRUE(*heldWhenAsked) << "the card's row was rebuilt inside its click's handler";
    // The answer may be sent later than the signal, so this waits for it. The watcher stays
    // connected meanwhile, which does no harm because it ignores further signals.
    ASSERT_TRUE(vantery::test::processUntil([&] { return !rig.interaction->answers.isEmpty(); }));
    QObject::disconnect(watching);
    EXPECT_EQ(rig.interaction->answers, QStringList{R"(m9 {"action":"plus_one"})"});
}

// A screen reader finds each code-host card under its message as one link read by its label,
// with nothing inside it, and presses it as a click does; another's title reaches it without
// control characters.
TEST(RowContents, CodeHostCardsAreLinksAReaderReadsAndPresses) {
    Rig rig;
    messages::ConversationViewState s;
    Message m =
        msg(QStringLiteral("gh"), kBo, kNow.addSecs(-60), QStringLiteral("https://github.com/o/r/pull/7 and a fix"));
    // The escapes sit in raw strings, so the JSON parser decodes them, not the compiler. The first
    // title thus holds a null character and a direction override, and both must be absent from the
    // name read out. The commit has neither title nor state, which covers the shortest label.
    m.linkPreviews = QList<LinkPreview>{
        previewFrom(
            R"({"url":"https://github.com/o/r/pull/7","domain":"github.com","kind":"github","repo":"o/r","gh":"pull","ref":"7","state":"open","title":"Fix the\u0000 login\u202e"})"),
        previewFrom(
            R"({"url":"https://github.com/o/r/issues/9","domain":"github.com","kind":"github","repo":"o/r","gh":"issue","ref":"9","state":"closed","title":"Crash on start"})"),
        previewFrom(
            R"({"url":"https://github.com/o/r/commit/0123456789ab","domain":"github.com","kind":"github","repo":"o/r","gh":"commit","ref":"0123456789ab"})")};
    s.timeline = MessageTimeline::of({m}, false, std::nullopt);
    auto view = viewOf(rig, MessageLayout::bubbles, false, 900, 900, s);

    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view.get());
    ASSERT_TRUE(list);
    QAccessibleInterface *row = nullptr;
    // The row is found by its label, so the test does not depend on what else the list has as
    // children or in which order.
    for (int i = 0; i < list->childCount(); ++i) {
        if (list->child(i)->text(QAccessible::Name) == view->rowLabel(QStringLiteral("gh"))) row = list->child(i);
    }
    ASSERT_TRUE(row);
    // Each name joins the parts its card has: a kind, the repository with the reference, then
    // title and state where given, then the domain. The commit's reference 0123456789ab is cut to
    // its first seven characters, 0123456.
    const QStringList expected{QStringLiteral("Link preview: Pull request, o/r #7, Fix the login, Open, github.com"),
                               QStringLiteral("Link preview: Issue, o/r #9, Crash on start, Closed, github.com"),
                               QStringLiteral("Link preview: Commit, o/r 0123456, github.com")};
    // An exact count, so nothing but the three cards is listed under the row. It also keeps the
    // loop within the row's children.
    ASSERT_EQ(row->childCount(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QAccessibleInterface *card = row->child(i);
        ASSERT_TRUE(card && card->isValid());
        EXPECT_EQ(card->text(QAccessible::Name), expected[i]);
        EXPECT_EQ(card->role(), QAccessible::Link);
        EXPECT_EQ(card->childCount(), 0);
        EXPECT_EQ(card->parent(), row);
        EXPECT_EQ(row->indexOfChild(card), i);
        EXPECT_TRUE(row->child(i) == card) << "the same node each time it is asked";
        // `rect()` is in screen coordinates and `childAt` takes the same, so the centre must lead
        // back to the card it came from.
        const QRect where = card->rect();
        EXPECT_FALSE(where.isEmpty());
        EXPECT_EQ(row->childAt(where.center().x(), where.center().y()), card);
    }
    // The second card is pressed, not the first, so the recorded address also shows that a press
    // reaches the card it was made on.
    QAccessibleActionInterface *press = row->child(1)->actionInterface();
    ASSERT_TRUE(press);
    EXPECT_EQ(press->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    press->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(vantery::test::processUntil([&] { return !rig.opened.isEmpty(); }));
    EXPECT_EQ(rig.opened, QStringList{QStringLiteral("https://github.com/o/r/issues/9")});
}

TEST(RowContents, GifAndPollActionsJoinTheMessageMenu) {
    Rig rig;
    auto view = viewOf(rig, MessageLayout::bubbles, false, 900, 1500);
    const AppFormats formats = test::english();
    // Builds the menu from the message's permissions each time it is called and keeps only the row
    // keys, in menu order.
    auto keysOf = [&](const QString &id) {
        QStringList keys;
        for (const MenuRow &row : contextMenuRows(formats.l10n(), view->permissionsOf(id), {})) keys << row.key;
        return keys;
    };
    const QStringList gifMenu = keysOf(QStringLiteral("m2"));
    for (const char *key : {"menu-gif-favorite", "menu-gif-full-screen", "menu-gif-download", "menu-gif-report"}) {
        EXPECT_TRUE(gifMenu.contains(QString::fromUtf8(key))) << key;
    }
    EXPECT_FALSE(gifMenu.contains(QStringLiteral("menu-close-poll")));
    EXPECT_TRUE(keysOf(QStringLiteral("m4")).contains(QStringLiteral("menu-close-poll"))) << "the viewer's own poll";
    EXPECT_FALSE(keysOf(QStringLiteral("m3")).contains(QStringLiteral("menu-close-poll"))) << "someone else's poll";
    EXPECT_FALSE(keysOf(QStringLiteral("m1")).contains(QStringLiteral("menu-gif-report")));

    // Adding to the favourites goes through the saved GIFs and turns the row into "Remove".
    auto *gifSource = static_cast<gifs::GifRowContents *>(view->rowContents()[1].get());
    // A bare message with an id and a GIF is enough for the action, so nothing else of m2 is
    // filled in.
    Message m2;
    m2.id = QStringLiteral("m2");
    m2.gif = rig.gif;
    // The argument says which way to go: "1" adds the GIF to the favourites. Once it is there, the
    // same menu row carries "0" to take it out, as checked at the end.
    ASSERT_TRUE(gifSource->runAction(m2, MessageAction{MessageActionKind::gifFavorite, QStringLiteral("1")}, view.get()));
    ASSERT_TRUE(vantery::test::processUntil([&] { return rig.saved->state().isFavorite(rig.gif.id); }));
    const QList<MenuRow> rows = contextMenuRows(formats.l10n(), view->permissionsOf(QStringLiteral("m2")), {});
    const auto favorite = std::find_if(rows.begin(), rows.end(),
                                       [](const MenuRow &r) { return r.key == QLatin1String("menu-gif-favorite"); });
    // An `ASSERT`, because the checks after it read through the iterator.
    ASSERT_NE(favorite, rows.end());
    EXPECT_EQ(favorite->text, QStringLiteral("Remove from favorites"));
    EXPECT_EQ(favorite->action.argument, QStringLiteral("0"));
}

// A poll's options and its vote button are stops of their own over the painted card: named by
// their text for a screen reader, reached by Tab, and pressed they vote as a click does.
TEST(RowContents, PollOptionsAreStopsThatVote) {
    Rig rig;
    auto view = viewOf(rig, MessageLayout::bubbles, false, 900, 1500);
    // Collects the buttons laid over one poll and sorts them from top to bottom, so that an index
    // means the same option whatever order the widgets were made or reused in.
    auto stops = [&](const QString &id) {
        QList<QAbstractButton *> out;
        for (QWidget *w : view->rowWidgetsOf(id)) {
            if (w->objectName().endsWith(QStringLiteral("-stop"))) out << qobject_cast<QAbstractButton *>(w);
        }
        std::sort(out.begin(), out.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
        return out;
    };
    // Adds " (off)" to a disabled button, so one comparison covers the names and whether each can
    // be pressed.
    auto names = [&](const QString &id) {
        QStringList out;
        for (QAbstractButton *b : stops(id)) out << b->accessibleName() + (b->isEnabled() ? "" : " (off)");
        return out;
    };
    view->viewport()->repaint();
    // Four stops: the three options and the vote button below them.
    ASSERT_TRUE(vantery::test::processUntil([&] { return stops(QStringLiteral("m4")).size() == 4; }));
    EXPECT_EQ(names(QStringLiteral("m4")), (QStringList{"Noodle bar", "The pizza place by the river", "Salads", "Vote (off)"}));
    for (QAbstractButton *b : stops(QStringLiteral("m4"))) {
        EXPECT_TRUE(b->focusPolicy() & Qt::TabFocus);
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(b);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::Button);
        EXPECT_EQ(a->text(QAccessible::Name), b->accessibleName());
        EXPECT_FALSE(a->state().invisible);
    }
    // Index 2 is Salads, the third option, whose id is o3. The stops are collected again after
    // each press, since the row's widgets may have changed with its new layout.
    stops(QStringLiteral("m4")).at(2)->click();
    ASSERT_TRUE(vantery::test::processUntil([&] { return names(QStringLiteral("m4")).contains(QStringLiteral("Vote")); }));
    EXPECT_TRUE(names(QStringLiteral("m4")).contains(QStringLiteral("Salads, Checked")));
    // The vote button lies lowest, so it is the last one in the sorted list.
    stops(QStringLiteral("m4")).last()->click();
    ASSERT_TRUE(vantery::test::processUntil([&] { return rig.interaction->answers.size() == 1; }));
    // A single tick is still sent as an array, because the poll allows several.
    EXPECT_EQ(rig.interaction->answers.first(), QStringLiteral(R"(m4 {"inputs":{"choice":["o3"]}})"));

    // One answer: pressing an option votes at once; the results read with their counts.
    const QStringList results = names(QStringLiteral("m3"));
    // Three and not four: a poll with one choice votes on the option itself and has no vote
    // button.
    ASSERT_EQ(results.size(), 3);
    // The 5 is the count for o2 in the message's state. Only the start of the name is compared, so
    // what follows the count may vary.
    EXPECT_TRUE(results.at(1).startsWith(QStringLiteral("The pizza place by the river, 5 votes"))) << results.at(1).toStdString();
    stops(QStringLiteral("m3")).at(0)->click();
    ASSERT_TRUE(vantery::test::processUntil([&] { return rig.interaction->answers.size() == 2; }));
    EXPECT_EQ(rig.interaction->answers.last(), QStringLiteral(R"(m3 {"inputs":{"choice":"o1"}})"));
}

TEST(RowContents, PollCloseButtonsArePooledWidgetsOverVisibleRowsOnly) {
    Rig rig;
    // Many polls of the viewer: each may be closed, but only the visible ones get a button.
    QList<Message> list;
    // The ids run from p00 to p39, padded to two digits so that sorting them as text also sorts
    // them by number. The polls are one minute apart with p39 the newest, which puts it at the
    // bottom.
    for (int i = 0; i < 40; ++i) {
        list << pollMessage(QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')), kAnn, kNow.addSecs(-4000 + i * 60),
                            false);
    }
    messages::ConversationViewState s;
    s.timeline = MessageTimeline::of(list, false, std::nullopt);
    auto view = std::make_unique<TimelineView>(&rig.host);
    view->setTheme(AppTheme::light());
    view->setFormats(test::english());
    view->setContext(test::context());
    view->setRowContents(rig.sources(false));
    view->resize(800, 700);
    view->setState(s);
    rig.host.resize(view->size());
    rig.host.show();
    view->show();
    vantery::test::drainEvents();
    view->viewport()->repaint();

    // Widgets that are not in use stay in the pool, so only the visible ones count as shown.
    auto shown = [&] {
        QStringList names;
        for (QWidget *w : view->rowWidgets()) {
            if (w->isVisible() && w->objectName().startsWith(QStringLiteral("poll-close-"))) names << w->objectName();
        }
        names.sort();
        return names;
    };
    const QStringList atBottom = shown();
    ASSERT_FALSE(atBottom.isEmpty());
    // The list opens at its newest message without any scrolling, so the last poll must already
    // have its button.
    EXPECT_TRUE(atBottom.contains(QStringLiteral("poll-close-p39")));
    EXPECT_LT(atBottom.size(), 8) << "only rows on screen get a button";
    for (const QString &name : atBottom) {
        // A slot's key is also its widget's object name, so the name finds the rectangle the
        // button belongs to.
        const std::optional<QRect> r = view->keyRect(name);
        ASSERT_TRUE(r.has_value()) << name.toStdString();
        EXPECT_TRUE(view->viewport()->rect().intersects(*r));
    }

    // Scrolled to the top: the buttons move to the rows shown there, reused rather than made anew.
    const int made = view->pooledWidgetCount();
    // They are placed between frames, once the scroll's queued placement has run.
    view->verticalScrollBar()->setValue(0);
    vantery::test::drainEvents();
    const QStringList atTop = shown();
    ASSERT_FALSE(atTop.isEmpty());
    EXPECT_TRUE(atTop.contains(QStringLiteral("poll-close-p00")));
    EXPECT_FALSE(atTop.contains(QStringLiteral("poll-close-p39")));
    // The rows at the top may be cut off differently and need a few more buttons at once, hence
    // the margin of 4. Making new buttons for each of the rows scrolled past would go well beyond
    // it.
    EXPECT_LE(view->pooledWidgetCount(), made + 4);
}

TEST(RowContents, GifsLeavingTheScreenGiveBackTheirAnimationSlot) {
    Rig rig;
    QList<Message> list;
    for (int i = 0; i < 30; ++i) {
        Message m = msg(QStringLiteral("g%1").arg(i, 2, 10, QLatin1Char('0')), kBo, kNow.addSecs(-3000 + i * 400), QString());
        // Every row carries the same GIF, so the counts below depend on which rows are showing and
        // not on the pictures.
        m.gif = rig.gif;
        list << m;
    }
    messages::ConversationViewState s;
    s.timeline = MessageTimeline::of(list, false, std::nullopt);
    // The test keeps its own copy of the list of sources, so the raw pointer taken from it stays
    // valid beside the view.
    auto sources = rig.sources(false);
    auto *gifs = static_cast<gifs::GifRowContents *>(sources[1].get());
    TimelineView view(&rig.host);
    view.setTheme(AppTheme::light());
    view.setFormats(test::english());
    view.setContext(test::context());
    view.setRowContents(sources);
    view.resize(800, 600);
    view.setState(s);
    rig.host.resize(view.size());
    rig.host.show();
    view.show();
    vantery::test::drainEvents();
    view.viewport()->repaint();
    const int atBottom = gifs->shownCount();
    EXPECT_GT(atBottom, 0);
    EXPECT_LT(atBottom, 6) << "only rows on screen hold a GIF";
    // A slot is taken only when a GIF starts to play, which needs its picture first, so the test
    // paints and waits until one is held.
    ASSERT_TRUE(vantery::test::processUntil([&] {
        view.viewport()->repaint();
        return rig.budget->held() > 0;
    }));
    // Fewer than six rows show while the rig's budget is 12, so it is the visible rows that keep
    // this number down and not the budget's limit.
    EXPECT_LE(rig.budget->held(), atBottom);

    view.verticalScrollBar()->setValue(0);
    // One paint right after the scroll and no events run in between: by the end of that paint the
    // rows that left must have given their slots back.
    view.viewport()->repaint();
    EXPECT_LE(gifs->shownCount(), 6);
    EXPECT_TRUE(view.visibleRowIds().contains(QStringLiteral("g00")));
    EXPECT_LE(rig.budget->held(), gifs->shownCount()) << "rows scrolled away released their slots";
}

TEST(RowContents, APlayedCardGetsItsPlayerWhileItsRowShowsAndStopsWhenScrolledAway) {
    Rig rig;
    int made = 0;
    auto sources = rig.sources(false);
    auto *previews = static_cast<LinkPreviewRowContents *>(sources[0].get());
    // Hands out an empty widget in place of a real player, so nothing is loaded from the network,
    // and counts how often one is asked for. The parent passed in owns the widget.
    previews->setEmbedFactory([&made](QWidget *parent, const link_previews::EmbedTarget &, const LinkPreview &) {
        ++made;
        return new QWidget(parent);
    });
    QList<Message> list;
    // Two hours old, while the fillers start 200 seconds later, so the video is the topmost row
    // and thirty messages lie between it and the bottom.
    Message video = msg(QStringLiteral("v1"), kBo, kNow.addSecs(-7200), QStringLiteral("Watch this"));
    video.linkPreviews = QList<LinkPreview>{previewFrom(
        R"({"url":"https://youtu.be/dQw4w9WgXcQ","domain":"youtu.be","kind":"video","provider":"youtube","title":"A video that plays in its card","site":"YouTube"})")};
    list << video;
    for (int i = 0; i < 30; ++i) {
        list << msg(QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0')), kAnn, kNow.addSecs(-7000 + i * 60),
                    QStringLiteral("Filler message %1").arg(i));
    }
    messages::ConversationViewState s;
    s.timeline = MessageTimeline::of(list, false, std::nullopt);
    TimelineView view(&rig.host);
    view.setTheme(AppTheme::light());
    view.setFormats(test::english());
    view.setContext(test::context());
    view.setRowContents(sources);
    view.resize(800, 500);
    view.setState(s);
    rig.host.resize(view.size());
    rig.host.show();
    view.show();
    // The list opens at the bottom, so it is scrolled up first to bring the card on screen, where
    // its play button can be clicked.
    view.verticalScrollBar()->setValue(0);
    view.viewport()->repaint();

    const std::optional<QRect> play = view.keyRect(QStringLiteral("link-preview-v1-0-play"));
    ASSERT_TRUE(play.has_value());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, play->center());
    vantery::test::drainEvents();
    view.viewport()->repaint();
    // A `QPointer` turns null when its widget is deleted, and that is how the wait below notices
    // that the player is gone.
    QPointer<QWidget> player = view.findChild<QWidget *>(QStringLiteral("link-preview-v1-0-player"));
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->isVisible());
    EXPECT_TRUE(player->geometry().intersects(*view.keyRect(QStringLiteral("link-preview-v1-0"))));
    EXPECT_EQ(made, 1);

    // Scrolled away, the player goes and the card is no longer playing.
    view.verticalScrollBar()->setValue(view.scrollMaximum());
    view.viewport()->repaint();
    // Both must hold: the widget is deleted, not merely hidden like a pooled button, and the
    // source has forgotten that the card was playing. If it still counted as playing, scrolling
    // back would ask for another player.
    ASSERT_TRUE(vantery::test::processUntil([&] { return !player && !previews->playing(QStringLiteral("link-preview-v1-0")); }));
    view.verticalScrollBar()->setValue(0);
    view.viewport()->repaint();
    vantery::test::drainEvents();
    view.viewport()->repaint();
    EXPECT_FALSE(view.findChild<QWidget *>(QStringLiteral("link-preview-v1-0-player")));
    EXPECT_EQ(made, 1) << "scrolling back shows the card, not a new player";
}

}  // namespace
}  // namespace vantery::timeline
