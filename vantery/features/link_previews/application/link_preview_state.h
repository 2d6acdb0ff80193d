#pragma once

// Link previews as the app reads them: the repositories, the user's switch with its
// remembered copy, the organisation's switches followed from the local org row, preview
// images, fresh code-host cards, the in-app link access check and the removal action.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/link_preview.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/link_previews/application/link_preview_images.h"
#include "vantery/features/link_previews/data/link_preview_repository.h"

class QWidget;

namespace vantery {

class LinkPreviewSettingsRepository;
class PrefsStore;
class ProviderContainer;
namespace local_db {
class OrgDatabase;
}

// The user's "show link previews": the remembered value at once, then the backend's.
class ShowLinkPreviewsController : public Controller<bool> {
    Q_OBJECT
public:
    ShowLinkPreviewsController(std::optional<QString> userId, std::shared_ptr<PrefsStore> prefs,
                               std::shared_ptr<LinkPreviewSettingsRepository> repository);
    ~ShowLinkPreviewsController() override;
    // Moves at once; undone (value and remembered copy) and raised when the backend refuses.
    QCoro::Task<void> set(bool value);
    // Completes when the refresh started at creation has ended.
    QCoro::Task<void> refreshed();

private:
    QCoro::Task<void> refresh();
    QCoro::Task<void> remember(bool value);
    std::optional<QString> _userId;
    std::shared_ptr<PrefsStore> _prefs;
    std::shared_ptr<LinkPreviewSettingsRepository> _repository;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    QFuture<void> _refresh;
};

// One boolean column of the local org row; none until read or without a row.
class OrgSwitchRowController : public Controller<std::optional<bool>> {
    Q_OBJECT
public:
    void set(std::optional<bool> value) {
        if (value != state()) setState(value);
    }
    std::unique_ptr<QObject> follower;
};

// Whether an in-app target exists for the viewer on the backend: true, false, or none when
// the check failed.
class InternalLinkAccess {
public:
    using Lookup = std::function<QCoro::Task<bool>(QString table, QString id)>;
    explicit InternalLinkAccess(Lookup lookup) : _lookup(std::move(lookup)) {}
    QCoro::Task<std::optional<bool>> canSee(InternalTarget target, QString id);

private:
    Lookup _lookup;
};

// Answers of the access check kept while cards show them; asked once per target.
class InternalLinkAccessCache : public QObject {
    Q_OBJECT
public:
    enum class State { running, yes, no, failed };
    explicit InternalLinkAccessCache(std::shared_ptr<InternalLinkAccess> access, QObject *parent = nullptr)
        : QObject(parent), _access(std::move(access)) {}
    State state(InternalTarget target, const QString &id);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> run(InternalTarget target, QString id);
    std::shared_ptr<InternalLinkAccess> _access;
    QHash<QString, State> _states;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Fresh code-host previews of messages; an answer is reused for 300 seconds, failures give
// an empty map (the card keeps its stored preview).
class GitHubFreshCards : public QObject {
    Q_OBJECT
public:
    using NowFn = std::function<QDateTime()>;
    static constexpr qint64 kKeepSecs = 300;
    GitHubFreshCards(std::shared_ptr<LinkPreviewRepository> repository, NowFn now, QObject *parent = nullptr);
    // The fresh preview to show for a stored one: the fresh one when it shows as a card.
    LinkPreview freshOf(const QString &messageId, const LinkPreview &stored);

Q_SIGNALS:
    void changed(const QString &messageId);

private:
    struct Entry {
        QDateTime fetchedAt;
        bool done = false;
        QHash<QString, LinkPreview> cards;
    };
    QCoro::Task<void> fetch(QString messageId);
    std::shared_ptr<LinkPreviewRepository> _repository;
    NowFn _now;
    QHash<QString, Entry> _entries;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The host names of the app's own web app (configuration).
extern const Provider<QSet<QString>> appLinkHostsProvider;
extern const Provider<std::shared_ptr<LinkPreviewRepository>> linkPreviewRepositoryProvider;
extern const Provider<std::shared_ptr<LinkPreviewSettingsRepository>> linkPreviewSettingsRepositoryProvider;
extern const Provider<std::shared_ptr<ShowLinkPreviewsController>> showLinkPreviewsProvider;
extern const ProviderFamily<std::shared_ptr<OrgSwitchRowController>, QString> orgLinkPreviewsEnabledRowProvider;
extern const ProviderFamily<std::shared_ptr<OrgSwitchRowController>, QString> orgEmbedsEnabledRowProvider;
// The current organisation's switches; true without an organisation, while loading or without a row.
extern const Provider<bool> orgLinkPreviewsEnabledProvider;
extern const Provider<bool> orgEmbedsEnabledProvider;
// The download of preview images (capped); replaced in tests.
extern const Provider<LinkPreviewDownload> linkPreviewDownloadProvider;
// The organisation's file cache for preview images; null while screens do not use one.
extern const Provider<std::shared_ptr<LinkPreviewImageCache>> linkPreviewImageCacheProvider;
// Null without a current organisation.
extern const Provider<std::shared_ptr<LinkPreviewImages>> linkPreviewImagesProvider;
extern const Provider<std::shared_ptr<LinkPreviewImageStore>> linkPreviewImageStoreProvider;
extern const Provider<std::shared_ptr<InternalLinkAccess>> internalLinkAccessProvider;
extern const Provider<std::shared_ptr<InternalLinkAccessCache>> internalLinkAccessCacheProvider;
extern const Provider<std::shared_ptr<GitHubFreshCards>> gitHubFreshCardsProvider;

// Local writes of the organisation switches: only that one column of the org row.
QCoro::Task<void> writeOrgLinkPreviewsEnabled(std::shared_ptr<local_db::OrgDatabase> db, QString orgId, bool value);
QCoro::Task<void> writeOrgEmbedsEnabled(std::shared_ptr<local_db::OrgDatabase> db, QString orgId, bool value);

// Takes one link's preview off a message on the server, writes the answer locally and asks a
// running sync engine for a pull; toasts "Preview removed" or the error while `context` lives.
QCoro::Task<void> removeLinkPreview(QWidget *context, ProviderContainer *container, QString messageId, QString url);

}  // namespace vantery
