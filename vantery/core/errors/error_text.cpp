/*
 * Chooses the text a user sees for an error. L10nContext::errorText() tries the read-only case
 * first, then errors that bring their own words, then the general AppException mapping. The admin
 * wording depends on one process-wide reader installed with setOrgAdminReader().
 */
#include "vantery/core/errors/error_text.h"

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/error_checks.h"

namespace vantery {

QString orgReadOnlyText(const AppLocalizations &l10n, bool isAdmin) {
    return errorKeyText(l10n, isAdmin ? ErrorTextKey::OrgReadOnlyAdmin : ErrorTextKey::OrgReadOnlyMember);
}

namespace {
// Created on first use, so it can be set even during static initialisation.
OrgAdminReader &orgAdminReader() {
    static OrgAdminReader reader;
    return reader;
}

bool currentUserIsAdmin(ProviderContainer *container) {
    // An empty std::function would throw when called, so it is tested along with the container.
    if (!container || !orgAdminReader()) {
        return false;
    }
    try {
        return orgAdminReader()(*container);
    } catch (...) {
        return false;  // a failed read counts as not admin
    }
}
}  // namespace

void setOrgAdminReader(OrgAdminReader reader) { orgAdminReader() = std::move(reader); }

std::optional<ErrorTextKey> settingWriteWords(const std::exception_ptr &error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const WordedError &e) {
        // The base class is enough to match; the derived error picks its key.
        return e.words();
    } catch (...) {
    }
    return std::nullopt;
}

QString L10nContext::errorText(const std::exception_ptr &error) const {
    // This has to come first, because the general mapping knows nothing of the admin flag.
    if (isOrgReadOnlyError(error)) {
        return orgReadOnlyText(_l10n, currentUserIsAdmin(_container));
    }
    if (const std::optional<ErrorTextKey> key = settingWriteWords(error)) return errorKeyText(_l10n, *key);
    return AppException::from(error)->messageIn(_l10n);
}

}  // namespace vantery
