/*
 * Checks the saved GIF lists and the autoplay choice through their controllers, against a test
 * backend whose rows, request log and injected faults are open to the tests. Each test builds its
 * own Saved fixture, so no rows or prefs carry over from one to the next. A controller starts from
 * what it has locally and the backend's answer comes later, so the tests run the event loop with
 * processUntil before they rely on backend state. Writes are judged by the controller's state and
 * by what reached the backend or the prefs.
 */
#include <gtest/gtest.h>

#include "tests/support/stand_in_backend/world_backend.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/gifs/application/gif_state.h"

using namespace vantery;
using namespace vantery::gifs;
using namespace vantery::test;

namespace {

// Members are built in the order written, and that order matters: alice needs backend, and repo
// takes a raw pointer to alice's client, so it must come after alice.
struct Saved {
    WorldBackend backend{orgWorldSeed()};
    WorldClient alice{backend, aliceEmail(), QStringLiteral("alice-pass-1")};
    std::shared_ptr<MemoryPrefsStore> prefs = std::make_shared<MemoryPrefsStore>();
    std::shared_ptr<SupabaseUserGifsRepository> repo = std::make_shared<SupabaseUserGifsRepository>(alice.client.get());

    // Rows go straight into the world, so they don't show up in calls(). The seconds wrap at 60 to
    // keep the timestamp valid: row 61 gets second 01, the same time as row 1. Ids start at fav-0
    // on each call, so a second call in one test would repeat them.
    void seedFavorites(int count) {
        for (int i = 0; i < count; ++i) {
            backend.world().insert(QStringLiteral("user_gifs"),
                                   QJsonObject{{"user_id", kAliceId},
                                               {"kind", "favorite"},
                                               {"provider", "klipy"},
                                               {"provider_id", QStringLiteral("fav-%1").arg(i)},
                                               {"title", "t"},
                                               {"w", 10},
                                               {"h", 10},
                                               {"used_at", QStringLiteral("2026-01-01T00:00:%1+00:00").arg(i % 60, 2, 10, QChar('0'))}});
        }
    }
    int calls(const char *procedure) {
        return int(backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/rpc/") + procedure).size());
    }
    std::unique_ptr<SavedGifsController> controller() {
        return std::make_unique<SavedGifsController>(kAliceId, repo, prefs);
    }
};

// Returns nullopt when nothing was thrown. A failure without a code still gives a value, "<no
// code>", so has_value() alone tells failure from success.
std::optional<QString> codeOf(const std::function<void()> &run) {
    try {
        run();
    } catch (...) {
        return AppException::from(std::current_exception())->code().value_or(QStringLiteral("<no code>"));
    }
    return std::nullopt;
}

}  // namespace

TEST(SavedGifs, StartFromTheLocalCopyThenTheBackendReplacesIt) {
    Saved s;
    s.seedFavorites(2);
    SavedGifs local;
    local.recent = {SavedGif{"klipy", "old", "", 1, 1}};
    await(s.prefs->setString(savedGifsPrefsKey(kAliceId), QString::fromUtf8(local.toJsonText())));
    // The prefs must be filled before this line, because the next check reads the state without
    // letting the event loop run.
    auto c = s.controller();
    EXPECT_EQ(c->state().recent, local.recent) << "the local copy shows at once";
    EXPECT_FALSE(c->state().fromBackend);
    ASSERT_TRUE(processUntil([&] { return c->state().fromBackend; }));
    // Only favourites were seeded, so an empty recent list shows that the backend's answer
    // replaces the local lists and isn't merged into them.
    EXPECT_TRUE(c->state().recent.isEmpty());
    EXPECT_EQ(c->state().favorites.size(), 2);
    const auto stored = SavedGifs::fromJsonText(s.prefs->getString(savedGifsPrefsKey(kAliceId))->toUtf8());
    EXPECT_EQ(stored->favorites.size(), 2);

    // A second read within 30 s is skipped.
    const int reads = int(s.backend.transport().requestsTo("GET", QStringLiteral("/rest/v1/user_gifs")).size());
    await(c->refresh(30));
    EXPECT_EQ(int(s.backend.transport().requestsTo("GET", QStringLiteral("/rest/v1/user_gifs")).size()), reads);
}

TEST(SavedGifs, FavouritesGoFirstLocallyThenToTheBackendAndAreCappedAt200) {
    Saved s;
    auto c = s.controller();
    ASSERT_TRUE(processUntil([&] { return c->state().fromBackend; }));
    const SavedGif cat{"klipy", "cat-1", "Cat", 20, 10};
    const SavedGif dog{"klipy", "dog-1", "Dog", 20, 10};
    await(c->setFavorite(cat, true));
    await(c->setFavorite(dog, true));
    await(c->setFavorite(cat, true));  // again: back to the front, and asked again
    // Starring cat a second time moves it to the front and leaves no duplicate: cat, then dog,
    // then cat gives {cat, dog}.
    EXPECT_EQ(c->state().favorites, (QList<SavedGif>{cat, dog}));
    EXPECT_EQ(s.calls("add_favorite_gif"), 3);
    await(c->setFavorite(dog, false));
    EXPECT_EQ(c->state().favorites, QList<SavedGif>{cat});
    EXPECT_EQ(s.calls("remove_user_gif"), 1);

    // Cat is still a favourite, so 199 more rows make exactly 200, the cap.
    s.seedFavorites(199);
    await(c->refresh());
    ASSERT_EQ(c->state().favorites.size(), 200);
    const int before = s.calls("add_favorite_gif");
    EXPECT_EQ(codeOf([&] { await(c->setFavorite(dog, true)); }), QStringLiteral("favorites_full"));
    EXPECT_EQ(s.calls("add_favorite_gif"), before) << "refused without a call";
    EXPECT_FALSE(c->state().isFavorite("dog-1"));

    // From the local copy only, the backend refuses with 54000 and the star is taken back.
    SavedGifs local;
    local.favorites = c->state().favorites;
    await(s.prefs->setString(savedGifsPrefsKey(kAliceId), QString::fromUtf8(local.toJsonText())));
    // This controller knows its 200 favourites from the prefs alone. It doesn't refuse by itself
    // as the loaded one did, so the call count goes up by one.
    SavedGifsController fresh(kAliceId, s.repo, s.prefs);
    ASSERT_FALSE(fresh.state().fromBackend);
    EXPECT_EQ(codeOf([&] { await(fresh.setFavorite(dog, true)); }), QStringLiteral("favorites_full"));
    EXPECT_EQ(s.calls("add_favorite_gif"), before + 1);
    EXPECT_FALSE(fresh.state().isFavorite("dog-1"));
}

TEST(SavedGifs, AFailedClearRestoresTheRecentListAndSentGifsLeadIt) {
    Saved s;
    auto c = s.controller();
    ASSERT_TRUE(processUntil([&] { return c->state().fromBackend; }));
    MessageGif gif;
    gif.id = QStringLiteral("a");
    gif.w = 2;
    gif.h = 3;
    for (int i = 0; i < 60; ++i) {
        MessageGif other = gif;
        other.id = QStringLiteral("g%1").arg(i);
        c->noteSent(other);
    }
    // Of the 60 sent GIFs the newest 50 stay. Sending "a" twice adds it once, at the front, so the
    // list ends up as a, g59, g58 and so on down to g11.
    c->noteSent(gif);
    c->noteSent(gif);
    EXPECT_EQ(c->state().recent.size(), 50);
    EXPECT_EQ(c->state().recent.front().id, "a");
    EXPECT_EQ(c->state().recent[1].id, "g59");

    s.backend.faults().add("POST", QStringLiteral("/rest/v1/rpc/clear_recent_gifs"), Fault::failWith(500));
    bool emptied = false;
    // The list is empty only between the request and its failure. A check after the await would
    // miss that moment, so the listener records it.
    QObject::connect(c.get(), &ControllerBase::changed, [&] { emptied = emptied || c->state().recent.isEmpty(); });
    EXPECT_TRUE(codeOf([&] { await(c->clearRecent()); }).has_value());
    EXPECT_TRUE(emptied) << "emptied at once";
    EXPECT_EQ(c->state().recent.size(), 50) << "brought back after the failure";
    // The second clear has to succeed, so the test also relies on the fault having been used up by
    // the first.
    await(c->clearRecent());
    EXPECT_TRUE(c->state().recent.isEmpty());
}

TEST(SavedGifs, AutoplayReadsTheBackendAndAFailedWriteRestoresTheChoice) {
    Saved s;
    s.backend.world().insert(QStringLiteral("user_settings"), QJsonObject{{"user_id", kAliceId}, {"gif_autoplay", "tap"}});
    auto repo = std::make_shared<SupabaseGifSettingsRepository>(s.alice.client.get());
    GifAutoplayController c(kAliceId, repo, s.prefs);
    // Before the backend's row is read the choice is automatic; the stored "tap" then becomes
    // tapToPlay and is copied to the prefs.
    EXPECT_EQ(c.state(), GifAutoplay::automatic);
    ASSERT_TRUE(processUntil([&] { return c.state() == GifAutoplay::tapToPlay; }));
    EXPECT_EQ(s.prefs->getString(gifAutoplayPrefsKey(kAliceId)), QStringLiteral("tap"));
    await(c.set(GifAutoplay::always));
    EXPECT_EQ(s.backend.world().rows(QStringLiteral("user_settings")).front().value("gif_autoplay"), "always");
    // The failed write must undo both places the choice lives in, the controller's state and the
    // prefs, and bring back "always".
    s.backend.faults().add("PATCH", QStringLiteral("/rest/v1/user_settings"), Fault::failWith(500));
    EXPECT_TRUE(codeOf([&] { await(c.set(GifAutoplay::tapToPlay)); }).has_value());
    EXPECT_EQ(c.state(), GifAutoplay::always);
    EXPECT_EQ(s.prefs->getString(gifAutoplayPrefsKey(kAliceId)), QStringLiteral("always"));

    // With no user id, set() leaves the choice at automatic and doesn't throw.
    GifAutoplayController signedOut(std::nullopt, repo, s.prefs);
    await(signedOut.set(GifAutoplay::tapToPlay));
    EXPECT_EQ(signedOut.state(), GifAutoplay::automatic);
}
