/*
 * Builds the widgets that present an app (avatar, badge, name with badge) and the card dialog that
 * combines them. showAppCard gathers the directory, the user's role, the installer's name and the
 * date, and appCardFacts reduces them to plain display values. AppCard only lays those out, so the
 * decisions about state and settings can be followed without a dialog. The Settings button leaves
 * a location in the card, and showAppCard navigates there once the dialog has closed.
 */
#include "vantery/features/apps/presentation/app_views.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/features/apps/application/app_card_services.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/profiles/application/avatar_url_cache.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

// An app missing from the directory still gets an avatar: the fallback id and name are used and
// the picture reference stays empty.
RemoteAvatar *makeAppAvatar(const std::optional<OrgApp> &app, const QString &fallbackId, const QString &fallbackName,
                            double radius, AvatarServices services, QWidget *parent) {
    const QString id = app ? app->id : fallbackId;
    std::optional<AvatarRef> ref;
    if (app) ref = AvatarRef{QStringLiteral("app"), app->id, QString(), app->avatarKey};
    // Square corners tell an app from a person's round picture.
    auto *avatar = new RemoteAvatar(app ? app->name : fallbackName, ref, id, radius, true, std::move(services), parent);
    avatar->setObjectName(QStringLiteral("app-avatar-") + id);
    return avatar;
}

AppBadge::AppBadge(QWidget *parent) : QLabel(parent) {
    // The texts are looked up through the parent when there is one, otherwise through the badge
    // itself.
    const AppLocalizations t = AppLocalizations::of(parent ? static_cast<QObject *>(parent) : this);
    setObjectName(QStringLiteral("app-badge"));
    setText(t.appsBadge());
    setAccessibleName(t.appsBadgeSemantics());
    setKitLook(this, "tag");
    setColorRole(this, RolePart::text, ColorRole::onSurfaceVariant);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

AppNameWithBadge::AppNameWithBadge(const QString &name, int maxLines, QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    _name = new QLabel(isolateAppText(name, true), this);
    _name->setObjectName(QStringLiteral("app-name"));
    // The name is app-supplied, and a QLabel left to detect the format could render markup in it.
    _name->setTextFormat(Qt::PlainText);
    // maxLines only switches wrapping on or off; it does not cap the number of lines, so 2 and 5
    // behave alike.
    _name->setWordWrap(maxLines > 1);
    // May shrink below its text: the badge always stays whole.
    _name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    _name->setMinimumWidth(24);
    row->addWidget(_name, 1);
    row->addWidget(new AppBadge(this), 0, Qt::AlignVCenter);
    // Maximum keeps the row from growing past its size hint, so spare width does not push the
    // badge away from a short name.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
}

// Works for an unknown app too: it gets the placeholder name, an empty description, no state and
// no settings.
AppCardFacts appCardFacts(const AppDirectory &directory, const QString &appId, bool admin,
                          const std::optional<QString> &installerName, const QString &installedDate,
                          const AppLocalizations &t) {
    AppCardFacts facts;
    const std::optional<OrgApp> app = directory.app(appId);
    const std::optional<AppInstallation> installation = directory.installationOf(appId);
    facts.name = app ? app->name : t.appsUnknownApp();
    facts.description = app && app->description ? app->description->trimmed() : QString();
    if (app) {
        // The gravest state wins: a deleted app that is also disabled reads as deleted, and a
        // disabled app with a paused installation reads as disabled. An active app leaves the
        // state empty, and the card then omits that line.
        if (app->deletedAt) {
            facts.state = t.appsCardDeleted();
        } else if (app->disabledAt || (installation && installation->status == AppInstallStatus::disabled)) {
            facts.state = t.appsErrorAppDisabled();
        } else if (installation && installation->status == AppInstallStatus::paused) {
            facts.state = t.appsCardPaused();
        }
    }
    // The date is what brings this line up; an installer's name without a date shows nothing.
    if (installation && installation->installedAt) {
        facts.installed =
            installerName ? t.appsCardInstalledBy(*installerName, installedDate) : t.appsCardInstalledOn(installedDate);
    }
    facts.settings = admin && app && !app->deletedAt;
    return facts;
}

// Takes over the avatar by reparenting it, so the caller must not delete it afterwards. Lines
// without content are left out rather than shown empty.
AppCard::AppCard(const AppCardFacts &facts, QWidget *avatar, const QString &appId, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("app-card-") + appId);
    // A window of its own titled with an app's name: marked as an app's.
    setWindowTitle(windowTitleText(AppLocalizations::of(parent).messagesReactionAppName(shownLine(facts.name))));
    if (const ThemePtr theme = AppTheme::of(parent)) AppTheme::applyTo(this, theme);
    setAutoFillBackground(true);
    const AppLocalizations t = AppLocalizations::of(parent ? static_cast<QObject *>(parent) : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(8);
    avatar->setParent(this);
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    auto *name = new AppNameWithBadge(facts.name, 2, this);
    // The font has to be set before the width is measured below, or the metrics would be those of
    // the smaller text. A name 150 pixels wide gets a minimum of 152; one of 400 is held to 240
    // and wraps. This replaces the minimum of 24 set by AppNameWithBadge.
    QFont title = name->nameLabel()->font();
    title.setPixelSize(18);
    title.setWeight(QFont::DemiBold);
    name->nameLabel()->setFont(title);
    // A wrapping label asks for less than its text; up to the card's width it shows on one line.
    name->nameLabel()->setMinimumWidth(
        qMin(name->nameLabel()->fontMetrics().horizontalAdvance(name->nameLabel()->text()) + 2, 240));
    name->nameLabel()->setAccessibleDescription(t.appsBadgeSemantics());
    column->addWidget(name, 0, Qt::AlignHCenter);
    auto *isApp = new QLabel(t.appsCardIsApp(), this);
    isApp->setObjectName(QStringLiteral("app-card-is-app"));
    setColorRole(isApp, RolePart::text, ColorRole::onSurfaceVariant);
    column->addWidget(isApp, 0, Qt::AlignHCenter);
    // Plain text matters here because the description comes from the app and the installed line
    // can hold a member's name. The label is returned so that callers can colour it.
    const auto line = [&](const QString &key, const QString &text) {
        auto *label = new QLabel(text, this);
        label->setObjectName(key);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignHCenter);
        column->addWidget(label);
        return label;
    };
    if (facts.state)
        setColorRole(line(QStringLiteral("app-card-state"), *facts.state), RolePart::text, ColorRole::error);
    if (!facts.description.isEmpty()) line(QStringLiteral("app-card-description"), isolateAppText(facts.description));
    if (facts.installed) {
        setColorRole(line(QStringLiteral("app-card-installed"), *facts.installed), RolePart::text,
                     ColorRole::onSurfaceVariant);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    if (facts.settings) {
        auto *settings = new QPushButton(t.appsCardSettings(), this);
        settings->setObjectName(QStringLiteral("app-card-settings"));
        settings->setProperty("variant", QStringLiteral("text"));
        // Computed now and captured by value, since the appId reference may no longer be valid
        // when the button is clicked.
        const QString location = Routes::orgApp(appId);
        connect(settings, &QPushButton::clicked, this, [this, location] {
            // Stored before accept(), because closing the dialog is what lets showAppCard go on
            // and read it.
            _location = location;
            accept();
        });
        buttons->addWidget(settings);
    }
    auto *close = new QPushButton(t.commonClose(), this);
    close->setObjectName(QStringLiteral("app-card-close"));
    close->setProperty("variant", QStringLiteral("filled"));
    // Rejecting leaves the location untouched, so closing this way leads to no navigation.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);
    column->addLayout(buttons);
    setMinimumWidth(320);
}

// The id is taken by value so that the coroutine keeps its own copy while suspended. The container
// and context are used only before the wait; after it, the code relies on its own copies and the
// guarded card pointer.
QCoro::Task<std::optional<QString>> showAppCard(ProviderContainer &container, QWidget *context, QString appId) {
    const AppCardGoTo goTo = container.read(appCardGoToProvider);
    const AppFormats formats = AppFormats::of(context);
    const AppLocalizations &t = formats.l10n();
    const AppDirectory directory = container.read(appsProvider);
    const std::optional<OrgMembership> org = container.read(currentOrgProvider);
    // Without a navigation callback even an admin counts as not one here, which hides a Settings
    // button that could lead nowhere.
    const bool admin = org && (org->role == OrgRole::owner || org->role == OrgRole::admin) && bool(goTo);
    std::optional<QString> installer;
    QString date;
    if (const std::optional<AppInstallation> installation = directory.installationOf(appId)) {
        // Converted first because the local day can differ: 23:30 UTC is already the next day at
        // UTC+2.
        if (installation->installedAt) date = formats.date(installation->installedAt->toLocalTime());
        if (org && installation->installedBy) {
            const auto members = container.read(orgMembersProvider(org->orgId))->state();
            // Uses the member list as it is now, without waiting for it to load. If the list or
            // the member is missing, the card falls back to the wording with the date alone.
            if (members.value) {
                const auto found = members.value->constFind(*installation->installedBy);
                if (found != members.value->constEnd()) installer = found->displayName;
            }
        }
    }
    const AppCardFacts facts = appCardFacts(directory, appId, admin, installer, date, t);
    AvatarServices services;
    services.links = container.read(avatarUrlCacheProvider);
    // Passing facts.name gives an unknown app's avatar the same placeholder name as the card. It
    // has no parent until the AppCard constructor adopts it.
    RemoteAvatar *avatar = makeAppAvatar(directory.app(appId), appId, facts.name, 16, services, nullptr);
    // The context owns the card and may be destroyed while it is open. The QPointer then turns
    // null, and the code after the wait yields no location instead of touching a dead dialog.
    QPointer<AppCard> card = new AppCard(facts, avatar, appId, context);
    AppCard *raw = card;
    // open() returns at once; the coroutine, not a nested event loop, waits for the closing.
    raw->open();
    auto finished = dialogClosed(raw);
    co_await std::move(finished);
    std::optional<QString> location = card ? card->location() : std::nullopt;
    // Deferred deletion, so the card is not destroyed while one of its own signals may still be
    // running.
    if (card) card->deleteLater();
    if (location && goTo) goTo(*location);
    co_return location;
}

}  // namespace vantery
