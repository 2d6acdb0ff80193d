/*
 * Checks the apps feature's rules without a server or a window: how JSON answers become records,
 * which text a state or failure gets, how scopes and events depend on each other, how errors map
 * to codes, and when an app may be added to a channel. Inputs are JSON literals or records built
 * by hand, and the tests share no state. Several use a table of cases in which neighbouring rows
 * differ in one point, so the order of the rules shows. Expected texts mostly come from the same
 * English localisations as the code under test, so rewording a translation seldom breaks them.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/features/apps/data/apps_admin_repository.h"
#include "vantery/features/apps/data/apps_errors.h"
#include "vantery/features/apps/domain/apps_admin_records.h"
#include "vantery/features/apps/domain/channel_app_rules.h"
#include "vantery/features/apps/presentation/apps_admin_widgets.h"
#include "vantery/features/apps/presentation/apps_dialogs.h"
#include "vantery/features/apps/presentation/apps_settings_pages.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::apps {
namespace {

// Text that does not parse gives an empty object and no error, so a typo in a literal shows up as
// missing fields in the test that uses it.
QJsonObject json(const char *text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// Of the three entries the one of kind "agent" is dropped, which leaves a1 and a2. A fractional
// limit is truncated, 12.9 to 12, and one that is not a number falls back to 10.
TEST(AppsAdminRecords, OverviewReadsLimitsDropsAgentsAndFillsAMissingInstallation) {
    const AppsAdminOverview o = AppsAdminOverview::fromJson(json(R"({"enabled":true,"limit":12.9,"apps":[
        {"id":"a1","name":"Deploy bot"},{"id":"g1","kind":"agent"},{"id":"a2"}]})"));
    EXPECT_TRUE(o.enabled);
    EXPECT_EQ(o.limit, 12);
    // The null entry reads as an empty map: a decoding failure would have thrown.
    EXPECT_THROW(AppsAdminOverview::fromJson(json(R"({"apps":[null]})")), AppsAnswerError);
    // An ASSERT and not an EXPECT, because the test goes on to read the first element and must
    // stop if the list is empty.
    ASSERT_EQ(o.apps.size(), 2);
    EXPECT_EQ(AppsAdminOverview::fromJson(json(R"({"limit":"x"})")).limit, 10);
    // a1 came without an "installation", so the values below are the defaults: the channels:read
    // scope, no events, webhook delivery, open to members, active and without a pause reason.
    const AdminApp &a = o.apps[0];
    EXPECT_EQ(a.scopes, QStringList{QStringLiteral("channels:read")});
    EXPECT_TRUE(a.events.isEmpty());
    EXPECT_EQ(a.delivery, AppDelivery::webhook);
    EXPECT_EQ(a.channelPolicy, AppChannelPolicy::members);
    EXPECT_EQ(a.status, AppInstallStatus::active);
    EXPECT_FALSE(a.pausedReason.has_value());
}

TEST(AppsAdminRecords, PlatformAppsAndTheirStateLines) {
    const AppLocalizations l(QStringLiteral("en"));
    const AppsAdminOverview o = AppsAdminOverview::fromJson(json(R"({"apps":[],"platform_apps":[
        {"id":"fb","name":"Feedback","kind":"feedback","status":"active","channel_name":"fb","can_turn_off":"yes","can_turn_on":true},
        {"name":"no id"}]})"));
    ASSERT_EQ(o.platformApps.size(), 1) << "an entry without an id is left out";
    PlatformApp app = o.platformApps.first();
    EXPECT_FALSE(app.canTurnOff) << "only true counts";
    EXPECT_TRUE(app.canTurnOn);
    EXPECT_TRUE(app.isOn());
    const QString org = QStringLiteral("Harbour");
    // The fourth row has the same active status as the first but is also turned off by the
    // platform, and that text wins. The last two rows show that the kind picks a different set of
    // sentences for the host app.
    struct Case {
        PlatformAppStatus status;
        AppPlatformKind kind;
        bool platformOff;
        QString text;
    } cases[] = {
        {PlatformAppStatus::active, AppPlatformKind::feedback, false, l.feedbackAppStatusOn(isolateAppText(QStringLiteral("fb")))},
        {PlatformAppStatus::offByOrg, AppPlatformKind::feedback, false, l.feedbackAppStatusOffByOrg(isolatedName(org))},
        {PlatformAppStatus::offByPlatform, AppPlatformKind::feedback, false, l.appsStatusPlatformDisabled()},
        {PlatformAppStatus::active, AppPlatformKind::feedback, true, l.feedbackAppStatusPlatformDisabled()},
        {PlatformAppStatus::active, AppPlatformKind::feedbackHost, false, l.feedbackHostStatusOn(isolateAppText(QStringLiteral("fb")))},
        {PlatformAppStatus::off, AppPlatformKind::feedbackHost, false, l.feedbackHostStatusOff()},
    };
    // One record is reused for all rows. Its three varying fields are set each time, including
    // clearing the platform date, so nothing of the fourth row carries over to the fifth; the
    // channel name "fb" stays from the JSON.
    for (const Case &c : cases) {
        app.status = c.status;
        app.kind = c.kind;
        app.platformDisabledAt = c.platformOff ? std::optional<QDateTime>(QDateTime::currentDateTimeUtc()) : std::nullopt;
        EXPECT_EQ(platformAppStatusText(l, app, org), c.text) << int(c.status) << int(c.kind) << c.platformOff;
        // On means both active and not turned off by the platform; either one alone is not enough.
        EXPECT_EQ(app.isOn(), c.status == PlatformAppStatus::active && !c.platformOff);
    }
}

// The two ids are required and must be strings, so the number 7 spoils the answer, while a missing
// name is tolerated and reads as empty.
TEST(AppsAdminRecords, ANameConflictNeedsItsAppAndMember) {
    const AppNameConflict c = AppNameConflict::fromJson(json(R"({"app_id":"a","user_id":"u","app_name":"Deploy bot"})"));
    EXPECT_EQ(c.appName, QStringLiteral("Deploy bot"));
    EXPECT_TRUE(c.memberName.isEmpty()) << "a missing name is empty";
    EXPECT_THROW(AppNameConflict::fromJson(json(R"({"app_id":"a","user_id":7})")), AppsAnswerError);
}

// A call row without an integer repeat count stands for one call; numbers are truncated; the
// next page's cursor is the map's "at" and "id"; a channel without its id spoils the answer.
TEST(AppsAdminRecords, ApiCallsAndPrivateChannelsReadTheirAnswers) {
    // The rows differ in what they lack. c1 has fractions and a target of the wrong type: 12.9 ms
    // reads as 12, 2.7 repeats as 2, and the 4 among the targets is dropped. c2 has its repeats as
    // the string "3", which does not count as a number, so it stands for one call.
    const QJsonObject page = QJsonDocument::fromJson(R"({"items": [
        {"id": "c1", "endpoint": "messages.post", "status": 403, "at": "2026-12-01T10:00:00Z", "error_code": "scope_missing",
         "duration_ms": 12.9, "targets": ["#releases", 4], "repeats": 2.7},
        {"id": "c2", "status": 200, "repeats": "3"},
        {"id": "c3", "status": 200}],
        "next": {"at": "2026-12-01T10:00:00Z", "id": "c3"}})").object();
    const AppCallsPage read = AppCallsPage::fromJson(page);
    ASSERT_EQ(read.items.size(), 3);
    const AppApiCall &c1 = read.items[0];
    EXPECT_EQ(c1.status, 403);
    EXPECT_FALSE(c1.succeeded());
    EXPECT_EQ(c1.errorCode, QStringLiteral("scope_missing"));
    EXPECT_EQ(c1.durationMs, 12);
    EXPECT_EQ(c1.targets, QStringList{QStringLiteral("#releases")});
    EXPECT_EQ(c1.repeats, 2);
    EXPECT_TRUE(c1.at.has_value());
    EXPECT_EQ(read.items[1].repeats, 1);
    EXPECT_TRUE(read.items[1].endpoint.isEmpty());
    // An absent duration or error code stays empty instead of turning into 0 or an empty string,
    // so "not given" can be told from a real value.
    EXPECT_EQ(read.items[2].durationMs, std::nullopt);
    EXPECT_EQ(read.items[2].errorCode, std::nullopt);
    EXPECT_EQ(read.next, (AppLogCursor{QStringLiteral("2026-12-01T10:00:00Z"), QStringLiteral("c3")}));
    // A null "next" gives no cursor, which is how the last page reads.
    EXPECT_EQ(AppCallsPage::fromJson(QJsonObject{{QStringLiteral("next"), QJsonValue::Null}}).next, std::nullopt);
    // A call without its id is refused, though the other fields of a call may be missing.
    EXPECT_THROW(AppApiCall::fromJson(QJsonObject{{QStringLiteral("status"), 200}}), AppsAnswerError);

    const QJsonObject saved = QJsonDocument::fromJson(
        R"({"private_channels": [{"id": "w", "name": "war-room"}, {"id": "x"}], "private_channels_others": 2.9})").object();
    // The two keys are passed in because the same shape occurs under different names, here
    // "private_channels" and further down "channels". Channel x has no name and is kept with an
    // empty one; 2.9 others are read as 2.
    const AppPrivateChannels channels = AppPrivateChannels::fromJson(saved, "private_channels", "private_channels_others");
    EXPECT_EQ(channels, (AppPrivateChannels{{AppChannelRef{QStringLiteral("w"), QStringLiteral("war-room")}, AppChannelRef{QStringLiteral("x"), {}}}, 2}));
    // With neither key present the result is empty and not an error.
    EXPECT_FALSE(AppPrivateChannels::fromJson(QJsonObject{}, "channels", "others").any());
    EXPECT_THROW(AppPrivateChannels::fromJson(QJsonDocument::fromJson(R"({"channels": [{"name": "x"}]})").object(), "channels", "others"),
                 AppsAnswerError);
}

// Adds one state after another to the same app, so each check shows the newer state hiding the
// earlier one: paused, then turned off, then turned off by the platform.
TEST(AppsAdminRecords, StatusTextsFollowDisabledBeforePaused) {
    const AppLocalizations l(QStringLiteral("en"));
    AdminApp app = AdminApp::fromJson(json(R"({"id":"a","installation":{"status":"paused","paused_reason":"x"}})"));
    // An unknown reason from the server reads as "other", which keeps the app recognisable as
    // paused.
    EXPECT_EQ(app.pausedReason, AppPausedReason::other);
    EXPECT_EQ(appStatusText(l, app), l.appsStatusPaused());
    app.disabledAt = QDateTime::currentDateTimeUtc();
    EXPECT_TRUE(app.isDisabled());
    // The installation's status is still paused here; the date in disabledAt alone makes
    // isPaused() false.
    EXPECT_FALSE(app.isPaused());
    EXPECT_EQ(appStatusText(l, app), QStringLiteral("Turned off"));
    app.platformDisabledAt = app.disabledAt;
    EXPECT_EQ(appStatusText(l, app), l.appsStatusPlatformDisabled());
}

// The http rule wants exactly three digits and lower case, so http_5030 and HTTP_503 fall through
// to the general text. guard_port, guard_scheme and guard_too_long have sentences of their own,
// and guard_x shows what another guard_ code gets, so the specific codes must be matched before
// the prefix.
TEST(AppsAdminRecords, FailureTextsMatchInTheTablesOrder) {
    const AppLocalizations l(QStringLiteral("en"));
    const struct {
        const char *code;
        QString text;
    } cases[] = {
        {"http_503", l.appsFailureHttp(QStringLiteral("503"))},
        {"http_5030", l.appsFailureOther(QStringLiteral("\u2068http_5030\u2069"))},
        {"HTTP_503", l.appsFailureOther(QStringLiteral("\u2068HTTP_503\u2069"))},
        {"guard_port", l.appsFailureHttpsOnly()},
        {"guard_scheme", l.appsFailureHttpsOnly()},
        {"guard_too_long", l.appsFailureTooLong()},
        {"guard_x", l.appsFailurePrivateAddress()},
        {"no_secret", l.appsErrorSecretMissing()},
        {"challenge_mismatch", l.appsFailureChallenge()},
    };
    for (const auto &c : cases) EXPECT_EQ(appFailureText(l, QString::fromLatin1(c.code)), c.text) << c.code;
    // A server's code cannot break the line or turn the sentence around.
    const QString spoof = appFailureText(l, QStringLiteral("x\u202E\nevil"));
    // U+202E reverses the direction of the text after it, and a line feed would split the
    // sentence. Both are removed from a code before it is shown.
    EXPECT_FALSE(spoof.contains(QChar(0x202E)));
    EXPECT_FALSE(spoof.contains(QLatin1Char('\n')));
}

TEST(AppsAdminRecords, ScopeAndEventSetsKeepTheEnumerationOrderOnTheWire) {
    // Given in the opposite order to the enumeration and with one unknown name. The unknown one is
    // dropped, and the wire list below comes out as channels:read, projects:read whatever the
    // input order was.
    const AppScopeSet scopes = parseScopes({QStringLiteral("projects:read"), QStringLiteral("channels:read"), QStringLiteral("nope")});
    EXPECT_EQ(scopes, (AppScopeSet{AppScope::projectsRead, AppScope::channelsRead}));
    EXPECT_EQ(scopeWires(scopes), (QStringList{QStringLiteral("channels:read"), QStringLiteral("projects:read")}));
    EXPECT_EQ(withAlwaysScopes({}), AppScopeSet{AppScope::channelsRead});
    // Adding the scope that is always present does not double it when it is already there.
    EXPECT_EQ(withAlwaysScopes({AppScope::channelsRead}).size(), 1);
    // Either mentions:read or messages:read is enough for a mention event; the two checks give one
    // scope each to prove that neither needs the other.
    EXPECT_TRUE(eventAllowed(AppEventType::appMentioned, {AppScope::mentionsRead}));
    EXPECT_TRUE(eventAllowed(AppEventType::appMentioned, {AppScope::messagesRead}));
    EXPECT_TRUE(eventAllowed(AppEventType::reactionAdded, {AppScope::messagesWrite}));
    EXPECT_FALSE(parseAppEventType(QStringLiteral("url_verification")).has_value());
    // Unticking the only scope that allows a chosen event drops the event in the same change.
    const auto [left, events] = AppPermissionsEditor::toggledScope({AppScope::mentionsRead}, {AppEventType::appMentioned},
                                                                   AppScope::mentionsRead, false);
    // The starting set held mentions:read alone, so channels:read was put in by the change itself.
    EXPECT_EQ(left, AppScopeSet{AppScope::channelsRead});
    EXPECT_TRUE(events.isEmpty());
    // channels:read cannot be unticked.
    EXPECT_TRUE(AppPermissionsEditor::toggledScope({}, {}, AppScope::channelsRead, false).first.contains(AppScope::channelsRead));
}

// Covers the ways a code arrives: as the start of a message, as a bare HTTP status, and inside a
// function's JSON body. A code in capitals is not recognised.
TEST(AppsErrors, CodesAreTheTextBeforeTheColonTrimmedAndExact) {
    EXPECT_EQ(parseAppsErrorCode(QStringLiteral("event_not_dead: only failed events")), AppsErrorCode::eventNotDead);
    EXPECT_EQ(parseAppsErrorCode(QStringLiteral("  rate_limited  ")), AppsErrorCode::rateLimited);
    EXPECT_FALSE(parseAppsErrorCode(QStringLiteral("RATE_LIMITED")).has_value());
    // There is no body to read a code from, so the status 429 by itself has to give rateLimited.
    const std::exception_ptr bare429 = mapAppsError(std::make_exception_ptr(FunctionException(429)));
    EXPECT_EQ(appsCodeOf(bare429), AppsErrorCode::rateLimited);
    const std::exception_ptr aal2 = mapAppsError(std::make_exception_ptr(PostgrestException(QStringLiteral("aal2_required: refused"))));
    EXPECT_TRUE(isAal2Required(aal2));
    EXPECT_FALSE(isAal2Required(mapAppsError(std::make_exception_ptr(PostgrestException(QStringLiteral("not_allowed"))))));
    // Here the code sits nested under error.code, and the step-up must be recognised just as from
    // the database message above.
    const std::exception_ptr function = mapAppsError(std::make_exception_ptr(
        FunctionException(403, QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QStringLiteral("aal2_required")}}}})));
    EXPECT_TRUE(isAal2Required(function));
}

TEST(AppsSecrets, TextFormsNeverHoldTheValueAndTheLatestOldEndIsKept) {
    // Of the two valid dates the later, 3 January, is kept, and the 7 is skipped without failing
    // the answer. It comes last in the list, so the result cannot come from simply taking the last
    // entry.
    const ShownSecret token = shownTokenOf(json(R"({"id":"t2","token":"vta_SECRET","previous":[
        {"expires_at":"2026-01-02T00:00:00Z"},{"expires_at":"2026-01-03T00:00:00Z"},{"expires_at":7}]})"));
    EXPECT_EQ(token.value(), QStringLiteral("vta_SECRET"));
    EXPECT_EQ(token.expiresAt(), QDateTime::fromString(QStringLiteral("2026-01-03T00:00:00Z"), Qt::ISODate));
    // A secret's text form may end up in a log, so it must not contain the value; value() is the
    // way to get it. The two checks further down ask the same of ShownValue and CreatedApp, which
    // give just a key or an app id.
    EXPECT_FALSE(token.toString().contains(QStringLiteral("SECRET")));
    EXPECT_FALSE(shownTokenOf(json(R"({"token":"x"})")).expiresAt().has_value());
    const ShownValue shown{QStringLiteral("secret"), QStringLiteral("Signing secret"), QStringLiteral("vts_SECRET"), {}};
    EXPECT_EQ(shown.toString(), QStringLiteral("ShownValue(secret)"));
    const CreatedApp created{AdminApp::fromJson(json(R"({"id":"a9"})")), token, std::nullopt};
    EXPECT_EQ(created.toString(), QStringLiteral("CreatedApp(a9)"));
}

// The first call is the one combination that leaves the values readable. Each of the others flips
// a single argument of it, so each condition covers them by itself.
TEST(AppsSecrets, CoveredWheneverTheWindowIsNotInFront) {
    EXPECT_FALSE(secretsCovered(true, false, true));
    EXPECT_TRUE(secretsCovered(false, false, true));
    EXPECT_TRUE(secretsCovered(true, true, true));
    EXPECT_TRUE(secretsCovered(true, false, false));
}

TEST(ChannelApps, TheFirstBlockingRuleWins) {
    OrgApp app;
    app.id = QStringLiteral("a");
    app.name = QStringLiteral("Deploy bot");
    AppInstallation inst;
    inst.appId = app.id;
    // The base channel, in which nothing stands in the way of a member. The variants below are
    // copies with one fact changed, so a block in the table can be traced to that fact.
    const ChannelFacts open{true, false, false, false, QStringLiteral("releases")};
    ChannelFacts privateChannel = open;
    privateChannel.isPrivate = true;
    ChannelFacts orgWide = open;
    orgWide.isOrgWide = true;
    ChannelFacts archived = open;
    archived.isArchived = true;
    AppInstallation adminsOnly = inst;
    adminsOnly.channelPolicy = QStringLiteral("admins");
    AppInstallation off = inst;
    off.status = AppInstallStatus::disabled;
    AppInstallation paused = inst;
    paused.status = AppInstallStatus::paused;
    // Each row names the first rule expected to stop the user, or none. An admin who has not
    // joined may add the app to a public channel but not to a private one, and a plain member who
    // has not joined is stopped in either case by membership. A turned-off app is refused even to
    // an owner, while a paused one can still be added. The last two rows differ in role alone.
    const struct {
        const char *name;
        ChannelFacts channel;
        std::optional<AppInstallation> installation;
        bool member;
        OrgRole role;
        std::optional<AppAddBlock> block;
    } cases[] = {
        {"dm", ChannelFacts{false}, inst, true, OrgRole::owner, AppAddBlock::notChannel},
        {"guest", open, inst, true, OrgRole::guest, AppAddBlock::guest},
        {"admin not joined, public", open, inst, false, OrgRole::admin, std::nullopt},
        {"admin not joined, private", privateChannel, inst, false, OrgRole::admin, AppAddBlock::notMember},
        {"member not joined", open, inst, false, OrgRole::member, AppAddBlock::notMember},
        {"org-wide member", orgWide, inst, true, OrgRole::member, AppAddBlock::orgWideAdminsOnly},
        {"archived", archived, inst, true, OrgRole::member, AppAddBlock::archived},
        {"turned off", open, off, true, OrgRole::owner, AppAddBlock::appUnavailable},
        {"paused can be added", open, paused, true, OrgRole::member, std::nullopt},
        {"admins only", open, adminsOnly, true, OrgRole::member, AppAddBlock::appAdminsOnly},
        {"admins only, admin", open, adminsOnly, true, OrgRole::admin, std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(appAddBlock(app, c.channel, c.installation, c.member, c.role), c.block) << c.name;
    const AppLocalizations l(QStringLiteral("en"));
    // The installation was given no scopes in this test, so seeing the channel is the one ability
    // listed.
    EXPECT_EQ(appChannelAbilities(l, QStringLiteral("D"), inst, open), QStringList{l.appsAddCanSeeChannel(QStringLiteral("D"))});
}

}  // namespace
}  // namespace vantery::apps
