#include "vantery/main/account_binding.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/keychain/key_store.h"
#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/unstored_writes.h"
#include "vantery/core/local_db/wipe/kept_session.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/auth/application/account_hooks.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/messages/application/composer/composer_drafts.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/pages/application/page_providers.h"
#include "vantery/features/settings/presentation/settings_shell.h"
#include "vantery/features/signup/application/signup_controller.h"

namespace vantery {

namespace {

// The copy stays for the next sign-in, with its unsent changes counted while they can be.
// The container goes at the quit's end: looked at after each wait, as the count may outlast it.
QCoro::Task<void> keepEndedSession(QPointer<ProviderContainer> container, QString userId, QString email) {
    // The sign-out hooks are wiping this user's copy: a sign-out, not an ending, however it came.
    if (container->read(local_db::localDatabasesProvider)->isUserSuspended(userId)) co_return;
    std::shared_ptr<PrefsStore> prefs = container->read(prefsStoreProvider);
    const std::shared_ptr<EndedSessionNote> note = container->read(accountEndedSessionNoteProvider);
    note->loss = {};
    // Whose copy waits is written before the slow count: a quit meanwhile (the count opens every
    // copy) would otherwise leave no record, and the next start a plain sign-in screen. A record
    // the disk has no room for is held in memory by the store and written once there is: it never
    // stops what was typed from being kept.
    try {
        auto keeping = local_db::keepSession(*prefs, local_db::KeptSession{userId, email, std::nullopt});
        co_await std::move(keeping);
    } catch (...) {
        logSafe(QStringLiteral("local data: the ended session's record not written yet"), std::current_exception());
    }
    if (!container) co_return;
    // What was typed and not yet stored joins the copy kept for this account's next sign-in; a
    // keep that could store nothing is named on the sign-in screen, with what waits in memory.
    {
        auto keepingTyped =
            container->read(unsavedEditsProvider)->keepAll(UnsavedExit::sessionEnded, kKeepUnsavedLimit);
        note->loss.notKept = co_await std::move(keepingTyped);
    }
    note->loss.inMemory = local_db::appUnstoredWrites().count();
    if (!container) co_return;
    // What only the device keeps, as the ledger counts it (queued writes, the edits, replies, page
    // and description edits typed here, the kept fields): the next account's sign-in deletes
    // them with it. A copy that could not be read warns without a number.
    auto counting = countUnsentLeft(*container);
    const UnsentLeft left = co_await std::move(counting);
    if (!left.queued || !container) co_return;
    const std::optional<int> unsent = *left.queued + left.deviceTyped() + local_db::countKeptPrefs(*prefs, userId);
    try {
        auto keeping = local_db::keepSession(*prefs, local_db::KeptSession{userId, email, unsent});
        co_await std::move(keeping);
    } catch (...) {
        logSafe(QStringLiteral("local data: the ended session's count not written yet"), std::current_exception());
    }
}

QCoro::Task<void> countKept(QPointer<ProviderContainer> container, local_db::KeptSession kept) {
    std::optional<int> unsent;
    try {
        // The count reads both across its waits, and the container may go meanwhile.
        const std::shared_ptr<local_db::LocalDbLocation> location = container->read(local_db::localDbLocationProvider);
        const std::shared_ptr<local_db::KeyStore> keys = container->read(local_db::keyStoreProvider);
        auto counting = local_db::countKeptWrites(*location, *keys, kept.userId);
        unsent = co_await std::move(counting);
        if (unsent && container) {
            *unsent += local_db::countKeptPrefs(*container->read(prefsStoreProvider), kept.userId);
        }
    } catch (...) {
        logSafe(QStringLiteral("local data: the kept copy's queued writes could not be counted"),
                std::current_exception());
    }
    if (!unsent || !container || container->read(currentUserIdProvider)) co_return;
    // Someone signed in meanwhile, or another ending was kept: the record is theirs now.
    if (local_db::keptSession(*container) != kept) co_return;
    kept.unsent = unsent;
    const std::shared_ptr<PrefsStore> prefs = container->read(prefsStoreProvider);
    auto keeping = local_db::keepSession(*prefs, kept);
    co_await std::move(keeping);
}

// After a plain sign-out no copy is kept, yet a full disk may keep that account's writes in
// memory for its next sign-in: another address signing in lets go of them, so it is warned
// first, as after an ended session. Only at a sign-in (an address given): the screen shown after
// a sign-out is a plain one.
std::optional<KeptCopy> keptAfterSignOut(const QString &email) {
    if (email.trimmed().isEmpty()) return std::nullopt;
    const QHash<QString, QString> owners = local_db::appUnstoredWrites().ownersWithEmail();
    for (auto it = owners.constBegin(); it != owners.constEnd(); ++it) {
        if (it->compare(email.trimmed(), Qt::CaseInsensitive) == 0) continue;
        if (const int unstored = local_db::appUnstoredWrites().countOf(it.key())) return KeptCopy{*it, unstored};
    }
    return std::nullopt;
}

// The queue sends with the client's session: between a session's end and the next sign-in no
// write of the account goes as no one.
class ClientSessionSender final : public outbox::OutboxSender {
public:
    explicit ClientSessionSender(AuthClient &auth) : _auth(&auth) {
        connect(_auth, &AuthClient::authStateChanged, this, [this] { Q_EMIT changed(); });
    }
    bool signedIn() const override { return _auth && _auth->currentSession().has_value(); }

private:
    QPointer<AuthClient> _auth;
};

}  // namespace

QCoro::Task<void> keepSessionRefusedAtStart(std::shared_ptr<PrefsStore> prefs) {
    SupabaseClient *client = appSupabaseClient();
    if (!client || !prefs) co_return;
    const std::optional<AuthClient::RefusedSession> &refused = client->auth().refusedAtStart();
    if (!refused) co_return;
    if (const std::optional<local_db::KeptSession> kept = local_db::keptSession(*prefs);
        kept && kept->userId == refused->userId) {
        co_return;
    }
    auto keeping = local_db::keepSession(*prefs, local_db::KeptSession{refused->userId, refused->email, std::nullopt});
    co_await std::move(keeping);
}

void countKeptCopy(ProviderContainer &container) {
    const std::optional<local_db::KeptSession> kept = local_db::keptSession(container);
    if (!kept || kept->unsent || container.read(currentUserIdProvider)) return;
    auto counting = countKept(QPointer<ProviderContainer>(&container), *kept);
    Q_UNUSED(counting);
}

namespace {
QCoro::Task<void> composerDraftsWritten(UnsavedExit exit) {
    if (exit == UnsavedExit::whileTyping) co_return;
    auto written = composer::draftSavesWritten();
    co_await std::move(written);
}

// await-safe: the container is looked at before it is read; the drafts are held by a shared_ptr
QCoro::Task<void> pageDraftsWritten(QPointer<ProviderContainer> container, UnsavedExit exit) {
    if (exit == UnsavedExit::whileTyping || !container) co_return;
    const std::shared_ptr<pages::PageDrafts> drafts = container->read(pages::pageDraftsProvider);
    if (!drafts) co_return;
    auto written = drafts->written();
    co_await std::move(written);
}
}  // namespace

std::vector<ProviderOverride> accountBindingOverrides() {
    return {
        // The composers (a conversation's draft, a message's edit, a thread's reply, an item's
        // comment) and the pages put their drafts down on timers of their own: every exit and
        // every question writes what waits first, so that what it counts is all there is.
        unsavedEditsProvider.overrideWith([](Ref &ref) {
            auto edits = std::make_shared<UnsavedEdits>(ref.read(timerFactoryProvider));
            QPointer<ProviderContainer> container(&ref.container());
            edits->add(QStringLiteral("composer drafts"), composerDraftsWritten);
            edits->add(QStringLiteral("page drafts"),
                       [container](UnsavedExit exit) { return pageDraftsWritten(container, exit); });
            return edits;
        }),
        outbox::outboxSenderProvider.overrideWith([](Ref &) -> std::shared_ptr<outbox::OutboxSender> {
            SupabaseClient *client = appSupabaseClient();
            if (!client) return std::make_shared<outbox::OutboxSender>();
            return std::make_shared<ClientSessionSender>(client->auth());
        }),
        accountOrgsProvider.overrideWith([](Ref &ref) { return ref.watch(myOrgsProvider)->state(); }),
        accountSignupProvider.overrideWith([](Ref &ref) { return ref.watch(signupAvailabilityProvider); }),
        accountSessionEndingProvider.overrideWith([](Ref &ref) {
            ProviderContainer *container = &ref.container();
            return SessionEndingHook([container](QString userId, QString email) {
                return keepEndedSession(QPointer<ProviderContainer>(container), std::move(userId), std::move(email));
            });
        }),
        accountSignOutQuestionProvider.overrideWith([](Ref &ref) {
            ProviderContainer *container = &ref.container();
            return SignOutQuestion([container](QWidget *context) {
                return confirmSignOut(context ? context : QApplication::activeWindow(), *container);
            });
        }),
        accountKeptCopyProvider.overrideWith([](Ref &ref) {
            ProviderContainer *container = &ref.container();
            return KeptCopyCheck([container](const QString &email) -> std::optional<KeptCopy> {
                const std::optional<local_db::KeptSession> kept = local_db::keptSession(*container);
                if (!kept) return keptAfterSignOut(email);
                if (kept->email.compare(email.trimmed(), Qt::CaseInsensitive) == 0) return std::nullopt;
                // The writes a full disk keeps in memory for that account go with its copy.
                const int unstored = local_db::appUnstoredWrites().countOf(kept->userId);
                return KeptCopy{kept->email, kept->unsent ? *kept->unsent + unstored : -1};
            });
        }),
    };
}

}  // namespace vantery
