/*
 * Checks account deletion against the fake backend, from the refusals and their user-facing texts
 * to the sign-out that follows a successful deletion. One test feeds hand-made error bodies
 * straight into mapAccountDeleteError() to reach answers the fake backend need not produce. The
 * last test covers the unsent-change count and warning, which need no fixture.
 */
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/features/auth/application/auth_test_support.h"
#include "vantery/features/auth/data/account_deletion_repository.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {
namespace {

const QString kOrgA = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const QString kOrgB = QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");

struct AccountDeletion : test::AccountsFixture {
    std::shared_ptr<AccountDeletionRepository> repo() { return container->read(accountDeletionRepositoryProvider); }
    // Adds an organisation with Ann as its one member and owner, which is what makes it block her
    // deletion.
    void own(const QString &org, const QString &name) {
        backend.world().insert(QStringLiteral("orgs"), QJsonObject{{"id", org}, {"name", name}});
        backend.world().insert(
            QStringLiteral("org_members"),
            QJsonObject{{"org_id", org}, {"user_id", test::kAnnId}, {"role", "owner"}, {"status", "active"}});
    }
};

TEST_F(AccountDeletion, LastOwnerCarriesItsOrganisationsAndOtherRefusalsTheirTexts) {
    own(kOrgA, QStringLiteral("Acme"));
    own(kOrgB, QStringLiteral("Beta"));
    signIn(test::kAnnEmail, test::kAnnPassword);
    // The list comparison depends on order, so the organisations must come back as A, then B.
    EXPECT_EQ(test::await(repo()->blockers()), (QList<OwnedOrg>{{kOrgA, "Acme"}, {kOrgB, "Beta"}}));
    try {
        // The password is right, so that ownership is the one reason left for the refusal.
        test::await(repo()->deleteAccount(test::kAnnPassword));
        ADD_FAILURE() << "deleted";
    } catch (const LastOwnerException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("last_owner"));
        EXPECT_EQ(e.orgs(), (QList<OwnedOrg>{{kOrgA, "Acme"}, {kOrgB, "Beta"}}));
        EXPECT_EQ(e.messageIn(englishL10n()), QStringLiteral("Your account can't be deleted yet"));
        EXPECT_FALSE(e.isServer());
    }
    // Ann still owns both organisations, yet the password is what gets reported: the fake backend
    // judges it before ownership.
    EXPECT_EQ(test::failureOf(repo()->deleteAccount(QStringLiteral("wrong"))),
              std::make_pair(QStringLiteral("wrong_password"), QStringLiteral("That isn't your password.")));
    EXPECT_EQ(test::failureOf(repo()->deleteAccount(QString())),
              std::make_pair(QStringLiteral("invalid_request"), QStringLiteral("Enter your password.")));
    // mapAccountDeleteError() has no branch for rate_limited, so this covers the failures it
    // leaves to mapFunctionFailure().
    backend.faults().add("POST", QStringLiteral("/functions/v1/account-delete"), test::Fault::tooMany());
    EXPECT_EQ(test::failureOf(repo()->deleteAccount(test::kAnnPassword)).first, QStringLiteral("rate_limited"));
}

TEST_F(AccountDeletion, LastOwnerDetailsAreReadLeniently) {
    // Of the four entries two survive: o1 without a name gets an empty one, and the number 7
    // becomes the text "7". The object without an id and the bare string are skipped.
    const QJsonObject body{
        {"error", QJsonObject{{"code", "last_owner"},
                              {"details", QJsonObject{{"orgs", QJsonArray{
                                                                   QJsonObject{{"id", "o1"}},
                                                                   QJsonObject{{"id", "o2"}, {"name", 7}},
                                                                   QJsonObject{{"name", "no id"}},
                                                                   QStringLiteral("junk"),
                                                               }}}}}}};
    // std::rethrow_exception() does not return, so no ADD_FAILURE is needed after it. An exception
    // of another type would leave the try and fail the test.
    try {
        std::rethrow_exception(mapAccountDeleteError(std::make_exception_ptr(FunctionException(409, body))));
    } catch (const LastOwnerException &e) {
        EXPECT_EQ(e.orgs(), (QList<OwnedOrg>{{"o1", ""}, {"o2", "7"}}));
    }
    const QJsonObject forbidden{{"error", QJsonObject{{"code", "forbidden"}}}};
    try {
        std::rethrow_exception(mapAccountDeleteError(std::make_exception_ptr(FunctionException(403, forbidden))));
    } catch (const AppException &e) {
        EXPECT_EQ(e.messageIn(englishL10n()), QStringLiteral("You do not have permission to do that."));
    }
}

// Ann owns no organisation here, so nothing blocks the deletion. deleteAccount() removes the
// account in the backend; the hooks and the reset of the local session are checked after
// accountDeleted().
TEST_F(AccountDeletion, DeletionThenSignOutWithTheHooks) {
    signIn(test::kAnnEmail, test::kAnnPassword);
    QStringList ran;
    container->read(signOutHooksProvider)->add([&] { ran << QStringLiteral("wipe"); });
    test::await(repo()->deleteAccount(test::kAnnPassword));
    test::await(auth()->accountDeleted());
    // Comparing the whole list also proves that the hook ran exactly once.
    EXPECT_EQ(ran, QStringList{"wipe"});
    EXPECT_EQ(snapshot(), AuthSnapshot{});
    EXPECT_FALSE(backend.world().userById(test::kAnnId));
}

TEST(UnsentChanges, WarningAndCount) {
    const AppLocalizations &en = englishL10n();
    EXPECT_FALSE(unsentChangesWarning(en, 0));
    // The English text has separate forms for one change and for several, hence the checks with 1
    // and 3.
    EXPECT_EQ(*unsentChangesWarning(en, 1),
              QStringLiteral("1 change made on this device hasn't been sent yet. Deleting your account loses it."));
    EXPECT_TRUE(unsentChangesWarning(en, 3)->startsWith(QStringLiteral("3 changes")));
    auto three = []() -> QCoro::Task<int> { co_return 3; };
    // The co_return after the throw makes this lambda a coroutine. The exception is therefore
    // stored in the task and surfaces at the co_await in countUnsentChanges(), not at the call.
    auto broken = []() -> QCoro::Task<int> {
        throw std::runtime_error("no database");
        co_return 0;
    };
    EXPECT_EQ(test::await(countUnsentChanges(three)), 3);
    EXPECT_EQ(test::await(countUnsentChanges(broken)), 0);
}

}  // namespace
}  // namespace vantery
