/*
 * Checks the redirect decision, the internal-path test, the organisation link helpers and the
 * router's memory of its previous location. The redirect cases are rows of one table, each with a
 * location, a state and the wanted answer. States are copied from a base input with one field
 * changed, so a row shows what that field does. A row checks a single decision and not the chain
 * of redirects Router would run.
 */
#include "vantery/core/router/redirect.h"

#include <gtest/gtest.h>

#include "vantery/core/router/org_link.h"
#include "vantery/core/router/router.h"
#include "vantery/core/router/routes.h"

namespace vantery {
namespace {

// In lower case, because idOf is expected to turn the upper-case form into exactly this text.
const QString kOrg = QStringLiteral("0b8f7a52-3c1d-4e2f-9a6b-1c2d3e4f5a6b");
// A valid UUID other than kOrg, so a link that carries it has to go through /open-org.
const QString kOther = QStringLiteral("11111111-2222-4333-8444-555555555555");

// The defaults mean signed out, organisations loading and no current organisation.
RedirectInput signedOut() { return RedirectInput{}; }
// The current organisation is set for every status, which does no harm: resolveRedirect reads it
// only after the loading, error, none and locked guards have passed.
RedirectInput withOrgs(OrgsStatus s) {
    RedirectInput in;
    in.signedIn = true;
    in.orgs = s;
    in.currentOrgId = kOrg;
    return in;
}

TEST(ResolveRedirect, Table) {
    auto out = signedOut();
    auto outHere = signedOut();
    outHere.signedOutHere = true;
    auto outSignup = signedOut();
    outSignup.signupEnabled = true;
    auto loading = withOrgs(OrgsStatus::loading);
    auto orgsError = withOrgs(OrgsStatus::error);
    auto some = withOrgs(OrgsStatus::some);
    auto none = withOrgs(OrgsStatus::none);
    auto locked = withOrgs(OrgsStatus::locked);
    // Built on "some", where /conversations stays put, so a move away from it can only come from
    // the pending invite. The second factor and recovery inputs below work the same way.
    auto invite = some;
    invite.pendingInvite = true;
    auto secondFactor = some;
    secondFactor.secondFactor = true;
    auto recovery = some;
    recovery.recovery = true;
    // With no current organisation an org link can match nothing, so it has to open the
    // organisation it names.
    auto noCurrent = some;
    noCurrent.currentOrgId.reset();
    auto noneSignup = none;
    noneSignup.signupEnabled = true;
    // Both the invite guard and the loading guard apply to this state; reset-password has to
    // outrank the two.
    auto loadingInvite = loading;
    loadingInvite.pendingInvite = true;

    const QString page = QStringLiteral("/pages/p1?edit=1");
    // The page as one encoded value: / is %2F, ? is %3F and = is %3D, so its own query stays apart
    // from that of the location carrying it.
    const QString pageFrom = QStringLiteral("from=%2Fpages%2Fp1%3Fedit%3D1");
    struct Case {
        const char *name;
        QString location;
        RedirectInput input;
        // None means that the location is kept.
        std::optional<QString> want;
    };
    // The rows with a refused "from" rely on decoding: %2Fa%5Cb is read as /a\b,
    // isSafeInternalPath rejects it for the backslash, and the answer falls back to
    // /conversations.
    const Case cases[] = {
        {"signed out at the start", "/conversations", out, "/login"},
        {"signed out with a target", page, out, "/login?" + pageFrom},
        {"signed out where the user signed out", page, outHere, "/login"},
        {"signed-out place stays", "/forgot-password/code", out, std::nullopt},
        {"invite never moves when signed out", "/invite", out, std::nullopt},
        {"invite never moves when signed in", "/invite", some, std::nullopt},
        {"invite never moves with a pending invite", "/invite?x=1", invite, std::nullopt},
        {"sign-up closed", "/start", out, "/login"},
        {"sign-up open", "/start", outSignup, std::nullopt},
        {"second factor", "/conversations", secondFactor, "/sign-in/code"},
        {"second factor stays", "/sign-in/code", secondFactor, std::nullopt},
        {"recovery", "/conversations", recovery, "/reset-password"},
        {"pending invite", "/conversations", invite, "/invite"},
        {"loading keeps the target", "/login?" + pageFrom, loading, "/splash?" + pageFrom},
        {"loading holds at splash", "/splash?" + pageFrom, loading, std::nullopt},
        {"orgs failing to load hold at splash with the target", page, orgsError, "/splash?" + pageFrom},
        {"orgs failing to load stay at splash", "/splash?" + pageFrom, orgsError, std::nullopt},
        {"orgs failing to load: an ordinary place waits at splash", "/conversations/c1", orgsError,
         "/splash?from=%2Fconversations%2Fc1"},
        {"reset-password stays while orgs load", "/reset-password", loading, std::nullopt},
        {"reset-password stays with a pending invite", "/reset-password/", loadingInvite, std::nullopt},
        {"sign-up open: start stays for a user without orgs", "/start", noneSignup, std::nullopt},
        {"sign-up closed: start is no place for a user without orgs", "/start", none, "/no-org"},
        {"sign-up open: a pending invite waits at start", "/start",
         [&] {
             // Open sign-up and a waiting invite together: the start guard comes before the invite
             // guard, so /start is kept and not moved to /invite.
             auto in = noneSignup;
             in.pendingInvite = true;
             return in;
         }(),
         std::nullopt},
        {"loaded leaves splash for from", "/splash?" + pageFrom, some, page},
        {"login after sign-in goes to from", "/login?" + pageFrom, some, page},
        {"entry place without from", "/login", some, "/conversations"},
        {"from beginning with //", "/login?from=%2F%2Fevil.example%2Fx", some, "/conversations"},
        {"from holding a backslash", "/login?from=%2Fa%5Cb", some, "/conversations"},
        {"from with a scheme", "/login?from=https%3A%2F%2Fevil.example", some, "/conversations"},
        {"from pointing at an entry place", "/login?from=%2Flogin", some, "/conversations"},
        {"trailing slash is normalised", "/no-org/", none, std::nullopt},
        {"no orgs", "/conversations", none, "/no-org"},
        {"no orgs may delete the account", "/login?from=%2Fdelete-account", none, "/delete-account"},
        {"no orgs stays at delete-account", "/delete-account", none, std::nullopt},
        {"orgs delete-account moves into settings", "/delete-account", some, "/settings/account/delete"},
        {"all locked", "/conversations", locked, "/two-factor"},
        {"all locked may delete the account", "/delete-account", locked, std::nullopt},
        {"org link to the current org (upper case)", "/conversations/c1?org=" + kOrg.toUpper(), some,
         "/conversations/c1"},
        {"org link to another org", "/conversations/c1?org=" + kOther, some,
         "/open-org?org=" + kOther + "&to=%2Fconversations%2Fc1"},
        {"org link without a current org", "/pages/p?org=" + kOther, noCurrent,
         "/open-org?org=" + kOther + "&to=%2Fpages%2Fp"},
        {"org value that is no uuid is dropped", "/work/ABC-1?org=nope&x=1", some, "/work/ABC-1?x=1"},
        {"empty org value is dropped", "/dms/d1?org=", some, "/dms/d1"},
        {"an ordinary place stays", "/conversations/c1", some, std::nullopt},
    };
    for (const auto &c : cases) {
        // EXPECT does not stop the test, so the remaining rows still run after a failure, and the
        // name tells which row failed.
        EXPECT_EQ(resolveRedirect(c.location, c.input), c.want) << c.name;
    }
}

TEST(IsSafeInternalPath, Cases) {
    EXPECT_TRUE(isSafeInternalPath(QStringLiteral("/pages/p?x=1")));
    // In order: no leading slash, a host after //, a backslash, a scheme, and an empty text.
    for (const char *bad : {"pages", "//host/x", "/a\\b", "https://x", ""}) {
        EXPECT_FALSE(isSafeInternalPath(QString::fromLatin1(bad))) << bad;
    }
}

TEST(OrgLink, HelpersAndShare) {
    EXPECT_EQ(OrgLink::idOf(kOrg.toUpper()), kOrg);
    EXPECT_FALSE(OrgLink::idOf(std::nullopt));
    EXPECT_FALSE(OrgLink::idOf(QStringLiteral("x")));
    EXPECT_TRUE(OrgLink::appliesTo(QStringLiteral("/work/x")));
    EXPECT_FALSE(OrgLink::appliesTo(QStringLiteral("/settings")));
    // No id is given and the location has no "org", so only the origin is put in front.
    EXPECT_EQ(OrgLink::share(QStringLiteral("/pages/p1")), OrgLink::webOrigin() + QStringLiteral("/pages/p1"));
    // An "org" already present is replaced where it stands, even if its value is no UUID, and b=2
    // stays behind it. The next check has none to replace, so the parameter is appended.
    EXPECT_EQ(OrgLink::share(QStringLiteral("/pages/p1?a=1&org=x&b=2"), kOrg),
              OrgLink::webOrigin() + QStringLiteral("/pages/p1?a=1&org=") + kOrg + QStringLiteral("&b=2"));
    EXPECT_EQ(OrgLink::share(QStringLiteral("/pages/p1?a=1"), kOrg),
              OrgLink::webOrigin() + QStringLiteral("/pages/p1?a=1&org=") + kOrg);
}

// Where a screen opened on top goes back to: the location before the current one, kept when
// the same location is gone to again.
TEST(Router, RemembersThePreviousLocation) {
    // The chat route is a sibling of the list and not its child. The list pattern uses up one
    // segment and leaves c1 over, so /conversations/c1 falls through to the second route.
    std::vector<RouteNode> routes{{QStringLiteral("/conversations"), QStringLiteral("List")},
                                  {QStringLiteral("/conversations/:id"), QStringLiteral("Chat")},
                                  {QStringLiteral("/search"), QStringLiteral("Search")}};
    // The empty function means no top-level redirect, and the routes carry none either, so each
    // location is reached as given.
    Router router(routes, {}, QStringLiteral("/conversations"));
    // The constructor sets the current location without going through go, so nothing has been left
    // yet.
    EXPECT_TRUE(router.previousLocation().isEmpty());
    router.go(QStringLiteral("/conversations/c1?message=m1"));
    router.go(QStringLiteral("/search?q=welcome"));
    // The location is remembered whole, with its "message" parameter, unlike the places OrgRoutes
    // keeps.
    EXPECT_EQ(router.previousLocation(), QStringLiteral("/conversations/c1?message=m1"));
    // go moves the current location into _previous only when the new one differs. Without that
    // check the previous location would now be the search itself.
    router.go(QStringLiteral("/search?q=welcome"));
    EXPECT_EQ(router.previousLocation(), QStringLiteral("/conversations/c1?message=m1"));
}

}  // namespace
}  // namespace vantery
