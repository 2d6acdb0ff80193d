/*
 * Checks invitations from the link to the joined organisation. The first tests call pure
 * functions: token extraction, expiry texts, row parsing and the mapping of backend errors to
 * invite failures. The fixture tests then run the repository against a stateful backend, where an
 * accepted invitation stays used for the rest of the test. The last test feeds scripted links to
 * the listener and watches the pending token and the navigation.
 */
#include "vantery/core/deep_links/deep_link_source.h"
#include "vantery/core/deep_links/web_app_link.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/features/auth/application/auth_test_support.h"
#include "vantery/features/invites/application/invite_link_listener.h"
#include "vantery/features/invites/data/invite_repository.h"
#include "vantery/features/invites/domain/invite_exception.h"
#include "vantery/features/invites/domain/invite_link.h"
#include "vantery/features/invites/domain/org_invite.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {
namespace {

const QString kToken = QStringLiteral("abcdefghijklmnop");  // 16 allowed characters
const QString kOrg = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");

TEST(InviteLinks, TokensComeOnlyFromInvitationLinks) {
    // The host comes from WebAppLink, so the web cases follow whatever host the app is configured
    // with.
    const QString web = QStringLiteral("https://") + WebAppLink::webHost();
    struct Case {
        QString link;
        std::optional<QString> token;
    };
    // The token pattern needs at least 16 characters: the second case has 15 and gives none. The
    // next three are long enough but carry a space or a percent sign, which the pattern refuses. A
    // link without scheme and host passes by its path alone, while a foreign host, a foreign
    // scheme or a path not ending in "/invite" gives none. When the fragment holds a token it
    // decides alone: "short" gives none although the query's token is valid.
    const Case cases[] = {
        {"vantery://invite?token=" + kToken, kToken},
        {"vantery://invite?token=abcdefghijklmno", std::nullopt},
        {"vantery://invite?token=abcdefgh%20ijklmnop", std::nullopt},
        {"vantery://invite?token=abcdefgh%25ijklmnop", std::nullopt},
        {"vantery://invite?token=abcdefgh%zzijklmnop", std::nullopt},
        {"vantery:///invite#token=" + kToken, kToken},
        {web + "/join/invite/?token=" + kToken, kToken},
        {"vantery://other/invite?token=" + kToken, std::nullopt},
        {"https://evil.example/invite?token=" + kToken, std::nullopt},
        {"//evil.example/invite?token=" + kToken, std::nullopt},
        {"/invite?token=" + kToken, kToken},
        {"vantery://invite?token=" + kToken + "#token=ponmlkjihgfedcba", QStringLiteral("ponmlkjihgfedcba")},
        {"vantery://invite?token=" + kToken + "#token=short", std::nullopt},
        {"ftp://" + WebAppLink::webHost() + "/invite?token=" + kToken, std::nullopt},
        {web + "/?token=" + kToken, std::nullopt},
    };
    for (const Case &c : cases) {
        // The link is streamed so that a failing case can be told from its neighbours in the loop.
        EXPECT_EQ(InviteLink::tokenFrom(QUrl(c.link)), c.token) << c.link.toStdString();
    }
    EXPECT_EQ(InviteLink::tokenFromParts(QString(), QStringLiteral("token=a+b%2Bcdefghijklmnop")), std::nullopt)
        << "a form-encoded '+' is a space";
    // The escaped form %2B decodes to a real '+', which the pattern allows, so this 17-character
    // token is accepted.
    EXPECT_EQ(InviteLink::tokenFromParts(QString(), QStringLiteral("token=ab%2Bcdefghijklmnop")),
              QStringLiteral("ab+cdefghijklmnop"));
}

TEST(InviteExpiry, TextsAndStates) {
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    struct Case {
        qint64 secs;
        const char *text;
    };
    // The largest whole unit wins and the rest is dropped: 90 minutes are 5400 s, 5400 / 86400 is
    // 0 and 5400 / 3600 is 1, hence "1 hour". Thirty seconds divide to 0 minutes and are raised to
    // 1. An offset of 0 already reads as expired, in step with stateAt().
    const Case cases[] = {
        {90 * 60, "Expires in 1 hour"},       {-30, "Expired 1 minute ago"},      {0, "Expired 1 minute ago"},
        {3 * 86400 + 5, "Expires in 3 days"}, {-2 * 3600, "Expired 2 hours ago"}, {59, "Expires in 1 minute"},
        {-86400, "Expired 1 day ago"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(describeExpiry(englishL10n(), now.addSecs(c.secs), now), QString::fromLatin1(c.text)) << c.secs;
    }
    // The expiry equals `now` written in another notation, with fractional seconds and an explicit
    // offset, so the two state checks below sit exactly on the boundary and one second before it.
    const OrgInvite invite = OrgInvite::fromRow(QJsonObject{{"id", "i1"},
                                                            {"org_id", kOrg},
                                                            {"email", "x@example.com"},
                                                            {"role", "admin"},
                                                            {"invited_by", QJsonValue::Null},
                                                            {"created_at", "2026-02-01T10:00:00Z"},
                                                            {"expires_at", "2026-03-01T12:00:00.000000+00:00"},
                                                            {"locale", "es-419"}});
    EXPECT_EQ(invite.role, OrgRole::admin);
    // A JSON null is not a string, so invitedBy stays empty instead of holding an empty text.
    EXPECT_FALSE(invite.invitedBy);
    EXPECT_EQ(invite.stateAt(now), InviteState::expired) << "expired at the exact instant";
    EXPECT_EQ(invite.stateAt(now.addSecs(-1)), InviteState::pending);
    EXPECT_TRUE(invite.locale);
    // "soon" is the value that fails: fromRow checks created_at right after org_id, before it
    // reads the other columns. The missing role is not the cause, since that column is not a
    // required one.
    EXPECT_THROW(OrgInvite::fromRow(QJsonObject{{"id", "i1"},
                                                {"org_id", kOrg},
                                                {"email", "x"},
                                                {"created_at", "soon"},
                                                {"expires_at", "2026-03-01T12:00:00Z"}}),
                 std::invalid_argument);
}

TEST(InviteErrors, FailuresAndTheirTexts) {
    // Runs an error through InviteException::from and returns its failure kind with the English
    // text, so one comparison can cover both.
    const auto of = [](std::exception_ptr e) {
        try {
            std::rethrow_exception(InviteException::from(e));
        } catch (const InviteException &x) {
            return std::make_pair(x.failure(), x.messageIn(englishL10n()));
        }
        return std::make_pair(InviteFailure::other, QString());
    };
    // Builds a function error in the nested shape the mapping reads: an "error" object with "code"
    // and "message".
    const auto fn = [](int status, const char *code, const char *message) {
        return std::make_exception_ptr(
            FunctionException(status, QJsonObject{{"error", QJsonObject{{"code", code}, {"message", message}}}}));
    };
    // The result follows the code 42501, although the message reads "invalid_invite".
    EXPECT_EQ(of(std::make_exception_ptr(PostgrestException("invalid_invite", QStringLiteral("42501")))).first,
              InviteFailure::notForThisAccount);
    // The server's message picks the text: the known "too common" sentence gets its own wording,
    // while "meh" below falls back to the general weak-password text. The failure kind comes from
    // the code.
    EXPECT_EQ(
        of(fn(400, "weak_password", "That password is too common.")),
        std::make_pair(InviteFailure::weakPassword, QStringLiteral("That password is too common. Choose another.")));
    EXPECT_EQ(of(fn(400, "weak_password", "meh")).second,
              QStringLiteral("That password is too weak. Choose a longer or less common one."));
    EXPECT_EQ(of(fn(409, "account_exists", "")).first, InviteFailure::accountExists);
    EXPECT_EQ(of(fn(429, "rate_limited", "")).first, InviteFailure::rateLimited);
    // A database error without an invite meaning of its own still gets a readable text under
    // `other`.
    EXPECT_EQ(of(std::make_exception_ptr(PostgrestException("none", QStringLiteral("P0002")))),
              std::make_pair(InviteFailure::other, QStringLiteral("Not found.")));
    const InviteException x(InviteFailure::invalidInvite, std::nullopt,
                            InviteException::textFor(InviteFailure::invalidInvite, std::nullopt), nullptr);
    EXPECT_TRUE(x.toString().startsWith(QStringLiteral("InviteException(invalidInvite): This invite link is invalid")));
}

struct Invites : test::AccountsFixture {
    std::shared_ptr<InviteRepository> repo() { return container->read(inviteRepositoryProvider); }
    // Adds an open invitation: neither consumed nor revoked, and expiring far in the future so
    // that the clock cannot end it. The table stores a hash of the token, so tests must keep the
    // plain token themselves.
    void invite(const QString &token, const QString &email) {
        // Tests here invite several times into one organisation, so it is inserted only once.
        if (!backend.world().row(QStringLiteral("orgs"), kOrg)) {
            backend.world().insert(QStringLiteral("orgs"), QJsonObject{{"id", kOrg}, {"name", "Acme"}});
        }
        backend.world().insert(QStringLiteral("invites"), QJsonObject{{"org_id", kOrg},
                                                                      {"email", email},
                                                                      {"role", "member"},
                                                                      {"token_hash", test::tokenHash(token)},
                                                                      {"expires_at", "2999-01-01T00:00:00Z"},
                                                                      {"consumed_at", QJsonValue::Null},
                                                                      {"revoked_at", QJsonValue::Null}});
    }
};

// The steps build on each other: the first accept uses up kToken, and the later sign-in as Ben
// decides whose address the redemptions are checked against.
TEST_F(Invites, AcceptAndRedeem) {
    invite(kToken, QStringLiteral("new@example.com"));
    const AcceptedInvite accepted =
        test::await(repo()->accept(QStringLiteral(" New Person "), QStringLiteral("long enough pw"), kToken));
    EXPECT_EQ(accepted, (AcceptedInvite{kOrg, QStringLiteral("new@example.com")}));
    // The name was passed as " New Person " and is sent trimmed. The comparison is byte for byte,
    // so the key order counts too.
    EXPECT_EQ(backend.transport().requestsTo("POST", QStringLiteral("/functions/v1/invite-accept")).last().body,
              QByteArray(R"({"token":"abcdefghijklmnop","display_name":"New Person","password":"long enough pw"})"));

    const QString used = QStringLiteral("ponmlkjihgfedcba");
    invite(used, QStringLiteral("new2@example.com"));
    try {
        // This sends kToken again, already used above. The failure is invalidInvite and not
        // weakPassword, so the spent invitation is reported ahead of the password.
        test::await(repo()->accept(QStringLiteral("X"), QStringLiteral("too common password"), kToken));
        ADD_FAILURE() << "a used invitation was accepted";
    } catch (const InviteException &e) {
        EXPECT_EQ(e.failure(), InviteFailure::invalidInvite);
    }

    signIn(test::kBenEmail, test::kBenPassword);
    try {
        test::await(repo()->redeem(used));
        ADD_FAILURE() << "redeemed an invitation for another address";
    } catch (const InviteException &e) {
        EXPECT_EQ(e.failure(), InviteFailure::notForThisAccount);
        EXPECT_EQ(e.code(), QStringLiteral("42501"));
    }
    const QString forBen = QStringLiteral("bbbbbbbbbbbbbbbbbbbb");
    invite(forBen, test::kBenEmail);
    // Redeeming yields just the organisation's id; the signed-in account supplies the address.
    EXPECT_EQ(test::await(repo()->redeem(forBen)), kOrg);
}

class ScriptedLinks final : public DeepLinkSource {
public:
    struct Stream final : LinkStream {
        void start() override {}
        void cancel() override {}
    };
    std::unique_ptr<LinkStream> links() override {
        auto s = std::make_unique<Stream>();
        last = s.get();
        return s;
    }
    // Not owning: the caller of links() owns the stream, so this pointer is good only while that
    // stream lives.
    Stream *last = nullptr;
};

TEST(InviteLinkListenerTest, HoldsTheInvitationAndOpensTheInviteScreen) {
    ScriptedLinks links;
    auto pending = std::make_shared<PendingInviteController>();
    QStringList went;
    // The listener asks for its stream on construction, which is what sets links.last for the
    // emits below.
    InviteLinkListener listener(links, pending, [&went](QString to) { went << to; });
    // A link of the app's own scheme that is no invitation must leave the pending token alone. The
    // final check of `went` also shows that it caused no navigation.
    Q_EMIT links.last->link(QUrl(QStringLiteral("vantery://connect?x=1")));
    EXPECT_FALSE(pending->state());
    Q_EMIT links.last->link(QUrl(QStringLiteral("vantery://invite?token=") + kToken));
    EXPECT_EQ(pending->state(), kToken);
    EXPECT_EQ(went, QStringList{"/invite"});
}

}  // namespace
}  // namespace vantery
