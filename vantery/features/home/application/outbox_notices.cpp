/*
 * Turns a dropped or refused outbox write into a toast. A notice from the connected source reaches
 * show(), which asks textOf() for text and key and hands them to the window's toaster. textOf()
 * tries the read-only reason first, then the claims, then the text functions in list order, and no
 * text means no toast.
 */
#include "vantery/features/home/application/outbox_notices.h"

#include "vantery/l10n/app_formats.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/home/application/shell_account.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {
// Pins per section.
constexpr int kPinLimit = 10;
}  // namespace

std::optional<QString> chatOutboxNoticeText(const AppLocalizations &l10n, const ShellOutboxNotice &notice) {
    // Table and reason must both match: pin_limit on messages gives no text here.
    if (notice.entityTable == QLatin1String("messages") && notice.reason == QLatin1String("edit_not_saved_deleted")) {
        return l10n.localDataEditNotSavedDeleted();
    }
    if (notice.entityTable == QLatin1String("conversation_user_state") && notice.reason == QLatin1String("pin_limit")) {
        return l10n.conversationsPinLimitDropped(kPinLimit);
    }
    return std::nullopt;
}

void OutboxNoticeClaims::release(const QString &table) {
    // The last claim removes the entry, and a release without a claim leaves nothing below zero.
    // With two claims, one release still leaves the table claimed.
    if (_counts.value(table) <= 1) {
        _counts.remove(table);
    } else {
        --_counts[table];
    }
}

OutboxNoticeHost::OutboxNoticeHost(QWidget *context, ShellAccount *account, QList<OutboxNoticeText> texts,
                                   std::shared_ptr<OutboxNoticeClaims> claims)
    : QObject(context), _context(context), _account(account), _texts(std::move(texts)), _claims(std::move(claims)) {}

void OutboxNoticeHost::setSource(OutboxNoticeSource *source) {
    // Dropped first, so one source at most is heard; a null source leaves none.
    disconnect(_connection);
    if (source) _connection = connect(source, &OutboxNoticeSource::notice, this, &OutboxNoticeHost::show);
}

std::optional<std::pair<QString, QString>> OutboxNoticeHost::textOf(const ShellOutboxNotice &notice) const {
    if (!_context) return std::nullopt;
    const AppLocalizations l10n = AppFormats::of(_context).l10n();
    if (notice.reason == QLatin1String("org_read_only")) {
        const auto org = _account->currentOrg();
        // Without a current organisation the member's text is used.
        const bool admin = org && (org->role == OrgRole::owner || org->role == OrgRole::admin);
        return std::make_pair(admin ? l10n.errorOrgReadOnlyAdmin() : l10n.errorOrgReadOnlyMember(),
                              QStringLiteral("outbox-notice-org-read-only"));
    }
    // Comes after the read-only check, so a claim never hides that notice.
    if (_claims && _claims->claims(notice.entityTable)) return std::nullopt;
    for (const OutboxNoticeText &text : _texts) {
        if (auto found = text(l10n, notice)) return std::make_pair(*found, QStringLiteral("outbox-notice"));
    }
    return std::nullopt;
}

void OutboxNoticeHost::show(const ShellOutboxNotice &notice) {
    if (!_context) return;
    const auto text = textOf(notice);
    if (!text) return;
    if (const auto toaster = Toaster::maybeOf(_context)) {
        ToastOptions options;
        options.key = text->second;
        toaster->show(text->first, options);
    }
}

}  // namespace vantery
