/*
 * Checks the profile and avatar code from name validation up to the controllers. The first two
 * tests call plain functions; the others run on a fixture with a simulated backend, a recording
 * upload client and a clock moved by hand. They act through the repositories, the cache or the
 * controllers, then compare the state shown, the requests sent and the rows stored. Since the work
 * is asynchronous, they await tasks or process events until a condition holds.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "tests/support/recording_signed_links.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/features/orgs/tests/orgs_test_support.h"
#include "vantery/features/profiles/application/avatar_url_cache.h"
#include "vantery/features/profiles/application/profile_controller.h"
#include "vantery/features/profiles/data/avatar_repository.h"
#include "vantery/features/profiles/data/profile_repository.h"

namespace vantery::test {
namespace {
// The organisation in which Ann is only a guest; it is added late in ProfileOverridesAndChanges
// and not in SetUp.
const QString kOrgC = QStringLiteral("cccccccc-0000-4000-8000-00000000000c");

using FakeUploads = test::RecordingSignedLinks;

// Covers the rules for a valid name, the name shown for a member, and the error text for a name
// the database refuses.
TEST(Profiles, NamesAndTheDeletedUser) {
    const auto &t = englishL10n();
    EXPECT_EQ(validateDisplayName(t, QStringLiteral("   ")), QStringLiteral("Enter a name."));
    EXPECT_EQ(validateDisplayName(t, std::nullopt), QStringLiteral("Enter a name."));
    // A zero-width space, a word joiner and a right-to-left override: nothing visible, so it
    // counts as no name. One of them in front of "Ann" is accepted, because visible text remains.
    EXPECT_EQ(validateDisplayName(t, QStringLiteral("\u200B\u2060\u202E")), QStringLiteral("Enter a name."));
    EXPECT_EQ(validateDisplayName(t, QStringLiteral("\u200BAnn")), std::nullopt);
    // 102 characters as typed but 100 after trimming, so the limit applies to the trimmed name.
    // The next case has 101 and is refused.
    EXPECT_EQ(validateDisplayName(t, QStringLiteral(" ") + QString(100, QLatin1Char('a')) + QStringLiteral(" ")),
              std::nullopt);
    EXPECT_EQ(validateDisplayName(t, QString(101, QLatin1Char('a'))), QStringLiteral("Use at most 100 characters."));
    QHash<QString, MemberProfile> members;
    members.insert(kAnnId, MemberProfile{kOrgA, kAnnId, OrgRole::owner, true, QStringLiteral("Ann")});
    // The deleted user's id gets its text even without a member list, while an unknown member or
    // no id at all gives none and leaves the wording to the caller.
    EXPECT_EQ(memberName(t, nullptr, deletedUserId()), QStringLiteral("Deleted user"));
    EXPECT_EQ(memberName(t, &members, kAnnId), QStringLiteral("Ann"));
    EXPECT_EQ(memberName(t, &members, kBenId), std::nullopt);
    EXPECT_EQ(memberName(t, &members, std::nullopt), std::nullopt);
    const AppException tooLong = mapProfileError(std::make_exception_ptr(
        PostgrestException(QStringLiteral("check violation"), QStringLiteral("23514"), {}, {}, 400)));
    EXPECT_EQ(tooLong.messageIn(t), QStringLiteral("Names must be 1 to 100 characters."));
    EXPECT_EQ(tooLong.code(), QStringLiteral("23514"));
    EXPECT_EQ(parsePushPreview(QStringLiteral("none")), PushPreview::none);
    // Text that is not a known setting reads as `full`. This differs from a setting not read yet,
    // for which PushPreviewController::effective() answers `none`.
    EXPECT_EQ(parsePushPreview(QStringLiteral("other")), PushPreview::full);
}

TEST(Avatars, ReferencesAndErrors) {
    // The key "k" is part of the reference but must not appear in the request item compared below.
    const AvatarRef member = avatarRef(AvatarTarget::orgMember, kOrgA, kAnnId, QStringLiteral("k"));
    EXPECT_EQ(avatarItemJson(member), (QJsonObject{{QStringLiteral("target"), QStringLiteral("org_member")},
                                                   {QStringLiteral("id"), kOrgA},
                                                   {QStringLiteral("user_id"), kAnnId}}));
    // The final colon stays when there is no user id, so the text has three parts for every
    // target.
    EXPECT_EQ(avatarLookupText(avatarRef(AvatarTarget::profile, kAnnId, std::nullopt, std::nullopt)),
              QStringLiteral("profile:") + kAnnId + QLatin1Char(':'));
    // A member picture of A is not kept for B, whereas a conversation picture is kept for any
    // organisation.
    EXPECT_FALSE(avatarKeptInOrg(member, kOrgB));
    EXPECT_TRUE(
        avatarKeptInOrg(avatarRef(AvatarTarget::conversation, QStringLiteral("c"), std::nullopt, std::nullopt), kOrgB));

    // One code for each text that mapAvatarError can choose. The status is 400 in all cases, so
    // the code alone must decide the text.
    const struct {
        const char *code;
        QString text;
    } cases[] = {{"image_invalid", QStringLiteral("Use a JPEG, PNG, WebP or GIF image.")},
                 {"too_large", QStringLiteral("Avatars can be at most 2 MB.")},
                 {"upload_mismatch", QStringLiteral("The picture didn't upload. Try again.")},
                 {"forbidden", QStringLiteral("You do not have permission to do that.")},
                 {"not_found", QStringLiteral("Not found.")}};
    for (const auto &c : cases) {
        const QJsonObject body{
            {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QString::fromLatin1(c.code)}}}};
        const AppException e = mapAvatarError(std::make_exception_ptr(FunctionException(400, body)));
        EXPECT_EQ(e.messageIn(englishL10n()), c.text) << c.code;
        EXPECT_EQ(e.code(), QString::fromLatin1(c.code));
        EXPECT_FALSE(e.isServer());
    }
}

// Signs Ann in as owner of A and member of B. Uploads go to a recording client, so a test can
// inspect each PUT or have it refused.
struct AvatarTest : OrgsFixture {
    std::shared_ptr<FakeUploads> uploads = std::make_shared<FakeUploads>();
    // The time the caches see. It stands still until a test moves it, which lets the expiry rules
    // be checked without waiting.
    QDateTime now = QDateTime::currentDateTimeUtc();

    void SetUp() override {
        OrgsFixture::SetUp();
        auto u = uploads;
        // Has to be in `extra` before rebuild(), so that the container used by the tests hands out
        // the recording client. The lambda holds its own shared pointer and not the fixture.
        extra.push_back(avatarUploadHttpProvider.overrideWith([u](Ref &) -> std::shared_ptr<SignedLinkClient> { return u; }));
        rebuild();
        addOrg(kOrgA, QStringLiteral("A"), kAnnId, QStringLiteral("owner"));
        addOrg(kOrgB, QStringLiteral("B"), kAnnId, QStringLiteral("member"));
        addProfile(kAnnId, QStringLiteral("Ann"));
        signIn(kAnnEmail, kAnnPassword);
    }
    std::shared_ptr<AvatarRepository> repo() { return container->read(avatarRepositoryProvider); }
    // The loader keeps the repository alive through `r`, but the clock reads `now` through `this`,
    // so a cache must not outlive the fixture.
    AvatarUrlCache makeCache() {
        auto r = repo();
        return AvatarUrlCache([r](QList<AvatarRef> refs) { return r->download(std::move(refs)); },
                              [this] { return now; });
    }
    // Returns the bodies sent to the avatar function since index `from`, which a test takes from
    // requestCount() beforehand. PUTs are not among them; they are in uploads->puts.
    QList<QJsonObject> avatarBodies(qsizetype from) {
        QList<QJsonObject> out;
        for (qsizetype i = from; i < backend.transport().requests().size(); ++i) {
            const auto &r = backend.transport().requests()[i];
            if (r.path.endsWith(QLatin1String("/functions/v1/files-avatar"))) {
                out << r.json();
            }
        }
        return out;
    }
};

// 250 pictures asked for together must go out as requests of 100, 100 and 50 items. The ids all
// differ and each reference has a key, so none is merged or answered without a request.
TEST_F(AvatarTest, OneTurnOfRequestsIsBatchedBy100) {
    AvatarUrlCache cache = makeCache();
    const qsizetype from = requestCount();
    std::vector<QCoro::Task<std::optional<QString>>> tasks;
    for (int i = 0; i < 250; ++i) {
        tasks.push_back(cache.resolve(
            avatarRef(AvatarTarget::conversation, QStringLiteral("c%1").arg(i), std::nullopt, QStringLiteral("k"))));
    }
    // Awaited only after all have been asked for; awaiting each in the first loop would let the
    // events run between them and split the batches.
    for (auto &t : tasks) {
        await(std::move(t));
    }
    QList<int> sizes;
    for (const QJsonObject &b : avatarBodies(from)) {
        sizes << int(b.value(QLatin1String("items")).toArray().size());
    }
    // Sorted because the order in which the batches leave is not part of the rule.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (QList<int>{50, 100, 100}));
}

// A waiter must end with an exception when its cache is destroyed; otherwise the awaiting code
// would hang.
TEST_F(AvatarTest, ACacheClosedMidRequestReleasesItsWaiters) {
    auto r = repo();
    auto cache = std::make_unique<AvatarUrlCache>(
        [r](QList<AvatarRef> refs) { return r->download(std::move(refs)); }, [this] { return now; });
    auto waiting = cache->resolve(avatarRef(AvatarTarget::profile, kAnnId, std::nullopt, QStringLiteral("k")));
    // The request is queued for the next turn; the cache goes before it is answered.
    cache.reset();
    EXPECT_THROW(await(std::move(waiting)), std::runtime_error);
}

// Follows one profile through the cache: no key, a key without a picture on the server, a link,
// and an eviction. The steps build on each other, as the clock only moves forward.
TEST_F(AvatarTest, CachingRulesOfLinks) {
    AvatarUrlCache cache = makeCache();
    const AvatarRef none = avatarRef(AvatarTarget::profile, kAnnId, std::nullopt, std::nullopt);
    qsizetype from = requestCount();
    EXPECT_EQ(await(cache.resolve(none)), std::nullopt);
    EXPECT_TRUE(cache.knownEmpty(none));
    EXPECT_TRUE(avatarBodies(from).isEmpty()) << "a reference without key makes no request";

    // The profile has no picture on the server: absent, and trusted for 3,000 s.
    const AvatarRef stale = avatarRef(AvatarTarget::profile, kAnnId, std::nullopt, QStringLiteral("old-key"));
    // The reference still has a key, so the cache has to ask; the answer without a link is then
    // remembered as "no picture".
    EXPECT_EQ(await(cache.resolve(stale)), std::nullopt);
    EXPECT_EQ(avatarBodies(from).size(), 1);
    EXPECT_EQ(avatarBodies(from).first(),
              (QJsonObject{{QStringLiteral("action"), QStringLiteral("download")},
                           {QStringLiteral("items"),
                            QJsonArray{QJsonObject{{QStringLiteral("target"), QStringLiteral("profile")},
                                                   {QStringLiteral("id"), kAnnId}}}}}));
    EXPECT_TRUE(cache.knownEmpty(stale));
    // At 2,999 s the absence is still trusted and the request count stays at 1. One second later,
    // at exactly 3,000 s, it is asked for again.
    now = now.addSecs(2999);
    await(cache.resolve(stale));
    EXPECT_EQ(avatarBodies(from).size(), 1);
    now = now.addSecs(1);
    await(cache.resolve(stale));
    EXPECT_EQ(avatarBodies(from).size(), 2) << "asked again after 3,000 s";

    // A link expiring in nine minutes is not served.
    backend.world().update(QStringLiteral("profiles"), kAnnId,
                           QJsonObject{{QStringLiteral("avatar_key"), QStringLiteral("k1")}});
    const AvatarRef pic = avatarRef(AvatarTarget::profile, kAnnId, std::nullopt, QStringLiteral("k1"));
    const auto url = await(cache.resolve(pic));
    ASSERT_TRUE(url);
    // peek() answers from memory and is not awaited; it must give the very link that resolve()
    // returned.
    EXPECT_EQ(cache.peek(pic), url);
    now = now.addSecs(3600 - 540);  // the stand-in's links last an hour
    EXPECT_EQ(cache.peek(pic), std::nullopt);
    // Counting starts anew, so the 1 expected below is the request that replaces the link no
    // longer served.
    from = requestCount();
    await(cache.resolve(pic));
    EXPECT_EQ(avatarBodies(from).size(), 1);
    // Eviction goes by target and id without the key, so it also clears a link that was fetched
    // under another key.
    cache.evict(AvatarTarget::profile, kAnnId);
    EXPECT_EQ(cache.peek(pic), std::nullopt);
}

// Follows an upload through all its steps, then has the PUT refused and finally tries a type the
// service does not take.
TEST_F(AvatarTest, UploadsGoThroughTheTicketAndAreConfirmed) {
    const qsizetype from = requestCount();
    const QByteArray bytes(1000, 'x');
    const QString key = await(repo()->upload(bytes, QStringLiteral("image/png"), kOrgA, AvatarTarget::orgMember));
    const auto bodies = avatarBodies(from);
    ASSERT_EQ(bodies.size(), 2);
    // For a member picture the id is the organisation. The user is not named in the body.
    EXPECT_EQ(bodies[0], (QJsonObject{{QStringLiteral("action"), QStringLiteral("upload")},
                                      {QStringLiteral("target"), QStringLiteral("org_member")},
                                      {QStringLiteral("id"), kOrgA},
                                      {QStringLiteral("content_type"), QStringLiteral("image/png")},
                                      {QStringLiteral("size_bytes"), 1000}}));
    EXPECT_EQ(bodies[1], (QJsonObject{{QStringLiteral("action"), QStringLiteral("complete")},
                                      {QStringLiteral("target"), QStringLiteral("org_member")},
                                      {QStringLiteral("id"), kOrgA},
                                      {QStringLiteral("key"), key}}));
    ASSERT_EQ(uploads->puts.size(), 1);
    EXPECT_EQ(uploads->puts[0].method, QByteArray("PUT"));
    // The repository itself adds only Content-Type, so this header shows that those of the ticket
    // were passed on.
    EXPECT_EQ(uploads->puts[0].header("x-upload-owner"), kAnnId.toUtf8());
    EXPECT_EQ(backend.world().orgMember(kAnnId, kOrgA)->value(QLatin1String("avatar_key")).toString(), key);

    // A refused PUT sends no complete action.
    uploads->status = 403;
    const qsizetype before = requestCount();
    const auto [code, text] =
        failureOf(repo()->upload(bytes, QStringLiteral("image/png"), std::nullopt, AvatarTarget::profile));
    EXPECT_EQ(code, QStringLiteral("put_failed"));
    // The single request is the one for the ticket; a second would mean that a refused upload had
    // been confirmed.
    EXPECT_EQ(avatarBodies(before).size(), 1);
    const auto [typeCode, typeText] =
        failureOf(repo()->upload(bytes, QStringLiteral("image/bmp"), std::nullopt, AvatarTarget::profile));
    // The upload client still refuses every PUT here, which would give the text "didn't upload".
    // The text about types shows that the failure came earlier, when the ticket was asked for.
    EXPECT_EQ(typeText, QStringLiteral("Use a JPEG, PNG, WebP or GIF image."));
}

// Runs the controller's changes against the backend and checks both the state read afterwards and
// the stored rows.
TEST_F(AvatarTest, ProfileOverridesAndChanges) {
    // The subscription keeps the organisations' controller in use for the whole test; the one for
    // the profile below does the same.
    ProviderSubscription orgsAlive =
        container->listen<std::shared_ptr<MyOrgsController>>(myOrgsProvider, [](const auto &) {});
    // Both memberships must be known before B is selected and the profile controller is first
    // read, as its list of organisations is built from them.
    processUntil(
        [&] { return container->read(myOrgsProvider)->state().value.value_or(QList<OrgMembership>{}).size() == 2; });
    await(container->read(selectedOrgIdProvider)->select(kOrgB));
    ProviderSubscription alive =
        container->listen<std::shared_ptr<ProfileController>>(profileControllerProvider, [](const auto &) {});
    // Reads the provider at each use, so the checks go to the controller that is current at that
    // moment.
    auto profile = [&] { return container->read(profileControllerProvider); };
    processUntil([&] { return profile()->state().value.has_value(); });
    ASSERT_TRUE(profile()->state().value) << "profile loaded";
    const ProfileState state = *profile()->state().value;
    ASSERT_EQ(state.overrides.size(), 2);
    // B was added second and selected since, so finding it first shows that the order follows the
    // selection.
    EXPECT_EQ(state.overrides[0].orgId, kOrgB) << "the current organisation first";
    EXPECT_EQ(state.override_()->orgId, kOrgB);

    await(profile()->saveName(QStringLiteral("  Ann Lee ")));
    // The new name is visible as soon as the task ends, because the profile is read again as part
    // of the save. The spaces around it were trimmed.
    EXPECT_EQ(profile()->state().value->profile.displayName, QStringLiteral("Ann Lee"));
    // The owner of A names herself there; spaces only go back to the default.
    await(profile()->saveOrgName(kOrgA, QStringLiteral("Boss")));
    EXPECT_EQ(backend.world().orgMember(kAnnId, kOrgA)->value(QLatin1String("display_name")).toString(),
              QStringLiteral("Boss"));
    await(profile()->saveOrgName(kOrgA, QStringLiteral("   ")));
    // Null and not an empty string: null is what makes the global name show again.
    EXPECT_TRUE(backend.world().orgMember(kAnnId, kOrgA)->value(QLatin1String("display_name")).isNull());
    // In B she is a plain member: her own name there is still hers to set.
    await(profile()->saveOrgName(kOrgB, QStringLiteral("Boss")));
    EXPECT_EQ(backend.world().orgMember(kAnnId, kOrgB)->value(QLatin1String("display_name")).toString(),
              QStringLiteral("Boss"));
    // As a guest the update reaches no row, which must not pass for a save.
    addOrg(kOrgC, QStringLiteral("C"), kAnnId, QStringLiteral("guest"));
    // The update itself raises no error in this case. The failure comes from runOne asking for the
    // updated row and finding none.
    const auto [deniedCode, deniedText] = failureOf(profile()->saveOrgName(kOrgC, QStringLiteral("Boss")));
    EXPECT_EQ(deniedCode, QStringLiteral("42501"));
    EXPECT_EQ(deniedText, QStringLiteral("You do not have permission to do that."));

    const qsizetype from = requestCount();
    // One byte more than kMaxAvatarBytes (2,097,152), the smallest size that must be refused.
    const auto [code, text] =
        failureOf(profile()->uploadAvatar(QByteArray(2'097'153, 'x'), QStringLiteral("image/png"), std::nullopt));
    EXPECT_EQ(code, QStringLiteral("too_large"));
    EXPECT_TRUE(avatarBodies(from).isEmpty()) << "refused before any request";

    // Removing the global picture evicts the profile and every member picture of the user.
    auto cache = container->read(avatarUrlCacheProvider);
    // Gives the profile a picture, so that the removal has something to clear and the cache a link
    // to fetch.
    backend.world().update(QStringLiteral("profiles"), kAnnId,
                           QJsonObject{{QStringLiteral("avatar_key"), QStringLiteral("p")}});
    const AvatarRef mine = avatarRef(AvatarTarget::profile, kAnnId, std::nullopt, QStringLiteral("p"));
    // The same key as `mine` but another lookup text ("org_member:B:Ann" against "profile:Ann:",
    // with the real ids), hence a cache entry of its own that the removal must find as well.
    const AvatarRef inB = avatarRef(AvatarTarget::orgMember, kOrgB, kAnnId, QStringLiteral("p"));
    await(cache->resolve(mine));
    await(cache->resolve(inB));
    await(profile()->removeAvatar());
    // False also rules out a remembered "no picture": the entry has to be gone, so that the next
    // look asks the service.
    EXPECT_FALSE(cache->knownEmpty(inB)) << "no entry left";
    EXPECT_EQ(cache->peek(mine), std::nullopt);
    EXPECT_TRUE(backend.world().row(QStringLiteral("profiles"), kAnnId)->value(QLatin1String("avatar_key")).isNull());
}

TEST_F(AvatarTest, PushPreviewShowsAtOnceAndRestoresOnFailure) {
    // The row must exist beforehand, since setting the preview only updates and never inserts.
    backend.world().insert(
        QStringLiteral("user_settings"),
        QJsonObject{{QStringLiteral("user_id"), kAnnId}, {QStringLiteral("push_preview"), QStringLiteral("none")}});
    ProviderSubscription alive =
        container->listen<std::shared_ptr<PushPreviewController>>(pushPreviewProvider, [](const auto &) {});
    auto preview = [&] { return container->read(pushPreviewProvider); };
    processUntil([&] { return preview()->state().value.has_value(); });
    EXPECT_EQ(preview()->state().value, PushPreview::none);
    // Saved successfully, which makes `sender` the value to return to when the next write fails.
    await(preview()->set(PushPreview::sender));
    EXPECT_EQ(backend.world()
                  .findRow(QStringLiteral("user_settings"), QJsonObject{{QStringLiteral("user_id"), kAnnId}})
                  ->value(QLatin1String("push_preview")),
              QStringLiteral("sender"));
    // Updates are sent as PATCH, so only the write fails; reading the setting still works.
    backend.faults().add("PATCH", "/rest/v1/user_settings", Fault::failWith(500));
    // The task is kept and not awaited yet: the state has to change before the backend has
    // answered.
    auto setting = preview()->set(PushPreview::full);
    EXPECT_EQ(preview()->state().value, PushPreview::full) << "shown at once";
    EXPECT_ANY_THROW(await(std::move(setting)));
    // Back to `sender`, the value before the failed write, and not to `none`, which was read
    // first.
    EXPECT_EQ(preview()->state().value, PushPreview::sender);
}

// What a notification may show while the setting is not known is the most private form; a failed
// read is tried again, a later failure keeps what was read, and a read begun before a choice made
// here does not undo it.
TEST_F(AvatarTest, PushPreviewIsTheMostPrivateUntilReadAndIsReadAgain) {
    backend.world().insert(
        QStringLiteral("user_settings"),
        QJsonObject{{QStringLiteral("user_id"), kAnnId}, {QStringLiteral("push_preview"), QStringLiteral("sender")}});
    // Only the first read fails; the controller's own retry then succeeds without help from the
    // test.
    backend.faults().add("GET", "/rest/v1/user_settings", Fault::failWith(503).times(1));
    ProviderSubscription alive =
        container->listen<std::shared_ptr<PushPreviewController>>(pushPreviewProvider, [](const auto &) {});
    // Read once: read again at every look, the provider woke the event loop each time and the
    // waits held a whole processor.
    const auto controller = container->read(pushPreviewProvider);
    auto preview = [&] { return controller; };
    EXPECT_EQ(preview()->effective(), PushPreview::none) << "loading";
    ASSERT_TRUE(processUntil([&] { return preview()->state().hasError(); }));
    EXPECT_EQ(preview()->effective(), PushPreview::none) << "the read failed";
    // Tried again by itself, without a restart.
    ASSERT_TRUE(processUntil([&] { return preview()->state().value.has_value(); }));
    EXPECT_EQ(preview()->effective(), PushPreview::sender);

    // Changed on another device: a fresh read follows it; a failed one keeps what was known.
    const QString row = backend.world()
                            .findRow(QStringLiteral("user_settings"), QJsonObject{{QStringLiteral("user_id"), kAnnId}})
                            ->value(QLatin1String("id"))
                            .toString();
    // Written straight into the backend's data, past the controller, just as a change from another
    // device would be. Only a refresh can bring it in.
    backend.world().update(QStringLiteral("user_settings"), row, QJsonObject{{QStringLiteral("push_preview"), QStringLiteral("none")}});
    preview()->refresh();
    ASSERT_TRUE(processUntil([&] { return preview()->effective() == PushPreview::none; }));
    backend.faults().add("GET", "/rest/v1/user_settings", Fault::failWith(503).times(1));
    // Taken before the refresh, so that the wait below ends once the failing request has been
    // sent.
    const qsizetype from = requestCount();
    preview()->refresh();
    ASSERT_TRUE(processUntil([&] { return requestCount() > from; }));
    // Lets the failed answer be handled. Without this the checks below could pass simply because
    // it had not arrived yet.
    drainEvents();
    EXPECT_EQ(preview()->effective(), PushPreview::none);
    // Once a value is known, a failed refresh leaves the state without an error as well, not just
    // the value unchanged.
    EXPECT_FALSE(preview()->state().hasError());

    // A slow read that began before a choice made here does not bring the old value back. The
    // slow read is counted when it arrives, so what is awaited is its late answer going out.
    auto lateAnswers = std::make_shared<int>(0);
    backend.transport().lateAnswerTrace = [lateAnswers](const QString &) { ++*lateAnswers; };
    // Delays one read by 300 ms, so that the write started right after it finishes first and the
    // old `none` arrives last.
    backend.faults().add("GET", "/rest/v1/user_settings", Fault::delay(300).times(1));
    preview()->refresh();
    await(preview()->set(PushPreview::full));
    ASSERT_TRUE(processUntil([&] { return *lateAnswers == 1; }));
    // Waits for the wrong value to appear, so running into the time limit is the good outcome. The
    // result is therefore ignored and the check follows on its own line.
    processUntil([&] { return preview()->effective() != PushPreview::full; }, std::chrono::milliseconds(1000));
    EXPECT_EQ(preview()->effective(), PushPreview::full) << "the late answer of the read begun before the choice won";
    backend.transport().lateAnswerTrace = {};

    // Two reads overlap (the change feed and the window coming to the front): the older one,
    // answered late with what it read before the change elsewhere, does not undo the newer.
    backend.faults().add("GET", "/rest/v1/user_settings", Fault::delay(400).times(1));
    const qsizetype slow = requestCount();
    preview()->refresh();
    // The older read must have reached the backend before the row changes. It then takes the
    // single delay and carries the old `full`, while the second read is answered at once with
    // `none`.
    ASSERT_TRUE(processUntil([&] { return requestCount() > slow; }));
    backend.world().update(QStringLiteral("user_settings"), row,
                           QJsonObject{{QStringLiteral("push_preview"), QStringLiteral("none")}});
    preview()->refresh();
    ASSERT_TRUE(processUntil([&] { return preview()->effective() == PushPreview::none; }));
    // Again waits for a change that must not come. 1,000 ms is well beyond the delay of 400 ms, so
    // the older answer has arrived by then.
    processUntil([&] { return preview()->effective() != PushPreview::none; }, std::chrono::milliseconds(1000));
    EXPECT_EQ(preview()->effective(), PushPreview::none) << "the late answer of the older read won";
}

}  // namespace
}  // namespace vantery::test
