#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/features/channels/data/channel_repository.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery::channels {
namespace {

using test::await;

// Built on first use and kept for the whole run, so the returned reference stays valid between
// tests.
const AppLocalizations &english() {
    static const AppLocalizations l10n = lookupAppLocalizations(Locale::fromTag(QStringLiteral("en")));
    return l10n;
}

// An app error builds its text only when given a language, so comparing wording means fixing one;
// a changed English string breaks these tests.
QString textOf(const AppException &e) { return e.messageIn(english()); }

// Runs the callable and hands back its failure as a value, so a test can check both text and code.
// A callable that finishes normally fails the test.
template <class F>
AppException failureOf(F &&run) {
    try {
        run();
    } catch (const AppException &e) {
        // App errors come back as they were thrown; the branch below converts all other exception
        // types, so a raw backend or runtime error can be inspected the same way.
        return e;
    } catch (...) {
        return *AppException::from(std::current_exception());
    }
    // ADD_FAILURE marks the test as failed but doesn't stop it, so a placeholder error still has
    // to be returned for the caller to read.
    ADD_FAILURE() << "no failure";
    return *AppException::from(std::make_exception_ptr(std::runtime_error("none")));
}

// The lookup goes by the error's message, with the same code P0001 throughout. Several words may
// share a text: channel_not_found and channel_dm both read as an unavailable channel.
TEST(MapChannelError, EveryReasonWordHasItsText) {
    const std::vector<std::pair<QString, QString>> cases{
        {"channel_last_manager", "You're this channel's only manager: name another one first."},
        {"channel_last_member", "You're the last member of this private channel. Archive it instead."},
        {"channel_not_allowed", "You can't do that in this channel."},
        {"not_allowed", "You can't do that in this channel."},
        {"channel_archived", "This channel is archived."},
        {"channel_org_wide", "Everyone is in this channel: nobody leaves it or is removed."},
        {"channel_not_found", "This channel isn't available."},
        {"channel_dm", "This channel isn't available."},
        {"channel_not_member", "They aren't in this channel."},
        {"channel_guest_manager", "Guests can't manage channels."},
        {"channel_has_project", "This channel has a project: turn the project off, or archive the channel, instead."},
        {"channel_name_mismatch", "Type the channel's name exactly to delete it."},
        {"channel_name_invalid", "Enter a name."},
        {"channel_too_many", "Add at most 100 people at a time."},
        {"channel_not_org_member", "Only people in the org can be added."},
        {"channel_private", "Make the channel public first."},
    };
    for (const auto &[word, text] : cases) {
        const AppException e = mapChannelError(std::make_exception_ptr(PostgrestException(word, QStringLiteral("P0001"))));
        EXPECT_EQ(textOf(e), text) << word.toStdString();
        // The backend's code has to survive the mapping, and a refusal by rule must not count as a
        // server fault.
        EXPECT_EQ(e.code(), QStringLiteral("P0001"));
        EXPECT_FALSE(e.isServer());
    }
    // A unique violation is the taken name whatever it says.
    const AppException taken =
        mapChannelError(std::make_exception_ptr(PostgrestException(QStringLiteral("channel_dm"), QStringLiteral("23505"))));
    // The message channel_dm alone would give "This channel isn't available.", so this text shows
    // that code 23505 is looked at before the word.
    EXPECT_EQ(textOf(taken), "A channel with that name already exists.");
    // An app error passes unchanged; an unknown message goes the generic way.
    const AppException own(std::nullopt, [](const AppLocalizations &) { return QStringLiteral("own"); }, false,
                           QStringLiteral("x"));
    EXPECT_EQ(textOf(mapChannelError(std::make_exception_ptr(own))), "own");
    const AppException plain = mapChannelError(
        std::make_exception_ptr(PostgrestException(QStringLiteral("relation does not exist"), QStringLiteral("42P01"))));
    // Compared with what the general conversion yields rather than with a fixed sentence, so
    // rewording the generic text doesn't break this test.
    EXPECT_EQ(textOf(plain), textOf(*AppException::from(std::make_exception_ptr(
                                 PostgrestException(QStringLiteral("relation does not exist"), QStringLiteral("42P01"))))));
}

// A remote that records calls and can fail.
class RecordingRemote final : public ChannelRepository {
public:
    QStringList calls;
    bool fail = false;
    // The call is noted before the failure is thrown, so a failed call still appears in the list.
    // Because this is a coroutine, the exception is held in the task and reaches the caller when
    // the task is awaited.
    QCoro::Task<void> step(QString what) {
        calls << what;
        if (fail) throw PostgrestException(QStringLiteral("channel_not_allowed"), QStringLiteral("42501"));
        co_return;
    }
    // Only the operation and the id are recorded, here and in the overrides below; names, flags
    // and user ids are dropped, so the list can't show which values were passed on.
    QCoro::Task<void> update(QString id, std::optional<QString>, std::optional<QString>) override { return step("update " + id); }
    QCoro::Task<void> setPrivate(QString id, bool) override { return step("setPrivate " + id); }
    QCoro::Task<void> setOrgWide(QString id, bool) override { return step("setOrgWide " + id); }
    QCoro::Task<void> setArchived(QString id, bool) override { return step("setArchived " + id); }
    QCoro::Task<void> remove(QString id, QString) override { return step("delete " + id); }
    QCoro::Task<void> leave(QString id) override { return step("leave " + id); }
    QCoro::Task<QStringList> addMembers(QString id, QStringList ids) override {
        auto s = step("add " + id);
        // Awaiting the step rethrows its failure, so with fail set the ids are not returned.
        co_await std::move(s);
        co_return ids;
    }
    QCoro::Task<void> removeMember(QString id, QString) override { return step("removeMember " + id); }
    QCoro::Task<void> setManager(QString id, QString, bool) override { return step("setManager " + id); }
};

// An online repository with its collaborators under the test's control. The callbacks hold a
// pointer to this object, so it must stay where it was built and not be moved.
struct Wrapped {
    // Shared with the repository, so the test can still read the calls and switch failure on after
    // handing it over.
    std::shared_ptr<RecordingRemote> remote = std::make_shared<RecordingRemote>();
    ConnectivityState state = ConnectivityState::online;
    QStringList refreshes;
    bool refreshFails = false;
    std::unique_ptr<OnlineChannelRepository> repo;
    Wrapped() {
        repo = std::make_unique<OnlineChannelRepository>(
            remote, [this] { return state; },
            [this](QString id, bool mine) -> QCoro::Task<void> { return refresh(this, id, mine); });
    }
    // A static coroutine taking the object as a parameter: parameters are kept in the coroutine's
    // own frame, whereas a lambda's captures live in the lambda object and could be gone after a
    // suspension.
    static QCoro::Task<void> refresh(Wrapped *self, QString id, bool mine) {
        // Noted before the possible throw, so a refresh that fails still counts as attempted. Id c
        // with mine true becomes "c:mine", otherwise "c:gone".
        self->refreshes << id + (mine ? ":mine" : ":gone");
        if (self->refreshFails) throw std::runtime_error("pull failed");
        co_return;
    }
};

TEST(OnlineChannelRepository, RefusesOfflineBeforeSendingAnything) {
    Wrapped w;
    w.state = ConnectivityState::offline;
    const AppException e = failureOf([&] { await(w.repo->leave(QStringLiteral("c1"))); });
    EXPECT_EQ(e.code(), QStringLiteral("needs_connection"));
    EXPECT_EQ(textOf(e), "Needs a connection");
    // Both lists must be empty: the error text alone wouldn't show that the remote was left
    // untouched.
    EXPECT_TRUE(w.remote->calls.isEmpty());
    EXPECT_TRUE(w.refreshes.isEmpty());
}

TEST(OnlineChannelRepository, LeavingAndDeletingRefreshAsGoneEverythingElseAsMine) {
    Wrapped w;
    await(w.repo->update("c", QStringLiteral("n"), std::nullopt));
    await(w.repo->setPrivate("c", true));
    await(w.repo->setOrgWide("c", true));
    await(w.repo->setArchived("c", true));
    await(w.repo->removeMember("c", "u"));
    await(w.repo->setManager("c", "u", true));
    EXPECT_EQ(await(w.repo->addMembers("c", {"u1", "u2"})), QStringList({"u1", "u2"}));
    await(w.repo->leave("l"));
    await(w.repo->remove("d", "name"));
    // The seven "c:mine" entries are the six plain changes plus addMembers, which must also return
    // its ids through the wrapper. After leaving or deleting, the user no longer has the channel,
    // hence "gone".
    EXPECT_EQ(w.refreshes, QStringList({"c:mine", "c:mine", "c:mine", "c:mine", "c:mine", "c:mine", "c:mine", "l:gone",
                                        "d:gone"}));
}

TEST(OnlineChannelRepository, AFailedRefreshStillSucceedsAndAFailedCallSkipsIt) {
    Wrapped w;
    w.refreshFails = true;
    await(w.repo->setArchived("c", true));  // no throw
    // The change was already made by the remote, so a failing refresh is swallowed; reporting it
    // would tell the user that a successful action had failed.
    EXPECT_EQ(w.refreshes, QStringList{"c:mine"});
    w.refreshFails = false;
    w.remote->fail = true;
    // The wrapper passes the remote's exception on with its type unchanged. The list below still
    // has its single entry from the first call, so no refresh followed the failure.
    EXPECT_THROW(await(w.repo->setArchived("c", false)), PostgrestException);
    EXPECT_EQ(w.refreshes, QStringList{"c:mine"});
}

// The procedures against the stand-in backend, which applies the same rules as the app.
class ChannelBackend : public ::testing::Test {
protected:
    // Must stay declared above the clients: members are built in declaration order, and signing in
    // uses the backend. They are destroyed in reverse, so the clients go first.
    test::WorldBackend backend{test::orgWorldSeed()};
    std::unique_ptr<SupabaseClient> alice = signIn(test::aliceEmail(), QStringLiteral("alice-pass-1"));
    std::unique_ptr<SupabaseClient> bob = signIn(test::bobEmail(), QStringLiteral("bob-pass-1"));

    std::unique_ptr<SupabaseClient> signIn(const QString &email, const QString &password) {
        // Takes the client out of a temporary that ends with this statement; the fixture then owns
        // it.
        return std::move(test::WorldClient(backend, email, password).client);
    }
    // The repository only borrows the client through the callback, so the client must outlive it;
    // the fixture's clients last for the whole test.
    static SupabaseChannelRepository repoOf(SupabaseClient *client) {
        return SupabaseChannelRepository([client] { return client; });
    }
    // A missing row gives an empty object, whose fields read as empty strings or false. To check
    // that a row is gone, query the backend itself, as the delete test does.
    QJsonObject conversation(const QString &id) { return backend.world().row("conversations", id).value_or(QJsonObject()); }
    // Calls the procedure directly as Alice, which makes her the new channel's only member and
    // manager; the leaving test relies on that.
    QString makeChannel(const QString &name, bool isPrivate) {
        const QJsonValue row = await(alice->rpc(QStringLiteral("create_channel"),
                                                QJsonObject{{"p_org_id", test::kOrgId},
                                                            {"p_name", name},
                                                            {"p_visibility", isPrivate ? "private" : "public"},
                                                            {"p_description", QJsonValue::Null},
                                                            {"p_is_org_wide", false}}));
        return row.toObject().value("id").toString();
    }
};

TEST_F(ChannelBackend, UpdateSendsOnlyWhatWasGivenAndTrims) {
    const QString id = makeChannel(QStringLiteral("design"), false);
    auto repo = repoOf(alice.get());
    await(repo.update(id, QStringLiteral("  launch "), std::nullopt));
    // The stored name has lost its outer spaces: "  launch " became "launch".
    EXPECT_EQ(conversation(id).value("name").toString(), "launch");
    await(repo.update(id, std::nullopt, QStringLiteral("  notes ")));
    // An absent name leaves the stored one alone, so changing the description can't blank it.
    EXPECT_EQ(conversation(id).value("name").toString(), "launch");
    EXPECT_EQ(conversation(id).value("description").toString(), "notes");
    // The existing channel is stored as "general", so the clash with "General" shows that names
    // are compared without regard to case.
    const AppException taken = failureOf([&] { await(repo.update(id, QStringLiteral("General"), std::nullopt)); });
    EXPECT_EQ(textOf(taken), "A channel with that name already exists.");
}

// What the member's screen hides, the backend refuses too, however the call is made.
TEST_F(ChannelBackend, APlainMemberIsRefusedWhatTheScreensHide) {
    auto asBob = repoOf(bob.get());
    const QString general = test::kGeneralId;  // org-wide, Bob a plain member
    // The calls are stored as functions and run in the loop below; they capture by reference, so
    // the repository and the id must stay in scope until then.
    const std::vector<std::pair<const char *, std::function<void()>>> refused{
        {"rename", [&] { await(asBob.update(general, QStringLiteral("mine"), std::nullopt)); }},
        {"archive", [&] { await(asBob.setArchived(general, true)); }},
        {"delete", [&] { await(asBob.remove(general, QStringLiteral("general"))); }},
        {"org-wide off", [&] { await(asBob.setOrgWide(general, false)); }},
        {"remove", [&] { await(asBob.removeMember(general, test::kAliceId)); }},
        {"make manager", [&] { await(asBob.setManager(general, test::kBobId, true)); }},
    };
    for (const auto &[name, run] : refused) {
        EXPECT_EQ(textOf(failureOf(run)), "You can't do that in this channel.") << name;
    }
    // Kept out of the table because the reason differs: leaving is refused for the channel being
    // org-wide, not for Bob's lack of rights.
    EXPECT_EQ(textOf(failureOf([&] { await(asBob.leave(general)); })),
              "Everyone is in this channel: nobody leaves it or is removed.");
    // The refused rename must also have left the row untouched.
    EXPECT_EQ(conversation(general).value("name").toString(), "general");
}

TEST_F(ChannelBackend, AddingReturnsOnlyThoseAddedAndAGuestCannotBeMadeManager) {
    const QString id = makeChannel(QStringLiteral("design"), false);
    auto repo = repoOf(alice.get());
    const QString gina = QStringLiteral("44444444-4444-4444-8444-444444444444");
    // Alice is already a member, so she is left out of the result, while the two new people keep
    // the order they were given in.
    EXPECT_EQ(await(repo.addMembers(id, {test::kBobId, gina, test::kAliceId})), QStringList({test::kBobId, gina}));
    EXPECT_EQ(textOf(failureOf([&] { await(repo.setManager(id, gina, true)); })), "Guests can't manage channels.");
    EXPECT_EQ(textOf(failureOf([&] { await(repo.addMembers(id, {QStringLiteral("33333333-3333-4333-8333-333333333333")})); })),
              "Only people in the org can be added.");
    QStringList many;
    // One entry over the limit of 100. All are the same person, so the limit counts entries in the
    // request, not distinct people.
    for (int i = 0; i < 101; ++i) many << test::kBobId;
    EXPECT_EQ(textOf(failureOf([&] { await(repo.addMembers(id, many)); })), "Add at most 100 people at a time.");
    // Bob, a plain member, may add; he may not remove.
    auto asBob = repoOf(bob.get());
    EXPECT_EQ(textOf(failureOf([&] { await(asBob.removeMember(id, gina)); })), "You can't do that in this channel.");
    await(repo.removeMember(id, gina));
    EXPECT_FALSE(backend.world().findRow("conversation_members", {{"conversation_id", id}, {"user_id", gina}}));
}

TEST_F(ChannelBackend, LeavingNeedsASuccessorAndTheLastStaffOfAPrivateChannelArchives) {
    const QString open = makeChannel(QStringLiteral("open"), false);
    const QString closed = makeChannel(QStringLiteral("closed"), true);
    auto repo = repoOf(alice.get());
    await(repo.addMembers(open, {test::kBobId}));
    // Adding Bob isn't enough, since he joins as a plain member; Alice can go only once he has
    // been made a manager.
    EXPECT_EQ(textOf(failureOf([&] { await(repo.leave(open)); })),
              "You're this channel's only manager: name another one first.");
    await(repo.setManager(open, test::kBobId, true));
    await(repo.leave(open));
    EXPECT_FALSE(backend.world().findRow("conversation_members", {{"conversation_id", open}, {"user_id", test::kAliceId}}));
    // Alice is both the only manager and the only member here, and the last-member text wins:
    // there is nobody she could name instead.
    EXPECT_EQ(textOf(failureOf([&] { await(repo.leave(closed)); })),
              "You're the last member of this private channel. Archive it instead.");
    await(repo.setArchived(closed, true));
    EXPECT_TRUE(conversation(closed).value("is_archived").toBool());
    // Archiving keeps the row and its members but closes the channel to new ones, even when its
    // manager asks.
    EXPECT_EQ(textOf(failureOf([&] { await(repo.addMembers(closed, {test::kBobId})); })), "This channel is archived.");
}

TEST_F(ChannelBackend, DeleteChecksTheTypedNameAgainAndVisibilityFollowsTheRules) {
    const QString id = makeChannel(QStringLiteral("Design"), false);
    auto repo = repoOf(alice.get());
    EXPECT_EQ(textOf(failureOf([&] { await(repo.remove(id, QStringLiteral("desig"))); })),
              "Type the channel's name exactly to delete it.");
    await(repo.setPrivate(id, true));
    EXPECT_EQ(conversation(id).value("visibility").toString(), "private");
    // Org-wide and private exclude each other, so this refusal depends on the channel having been
    // made private just above.
    EXPECT_EQ(textOf(failureOf([&] { await(repo.setOrgWide(id, true)); })), "Make the channel public first.");
    // Accepted although the channel is stored as "Design": letter case is ignored, but a missing
    // letter, as in "desig", is not.
    await(repo.remove(id, QStringLiteral("design")));
    EXPECT_FALSE(backend.world().row("conversations", id));
    // Once the row is gone, a further call gets the not-available text, not one about membership.
    EXPECT_EQ(textOf(failureOf([&] { await(repo.leave(id)); })), "This channel isn't available.");
}

}  // namespace
}  // namespace vantery::channels
