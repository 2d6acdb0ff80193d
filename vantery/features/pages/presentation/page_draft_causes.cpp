/*
 * Turns a failed save into matching texts for the toast and the page. detachedCauseOf sorts the
 * exception into a DetachedCause, detachedSaveText words that cause for the toast, and attentionOf
 * maps it to the PageAttention that attentionReason words as the page's notice. No state is kept,
 * so the two texts agree as long as both start from the same cause.
 */
#include "vantery/features/pages/presentation/page_draft_causes.h"

#include "vantery/features/pages/domain/editor/autosave_run.h"
#include "vantery/features/pages/presentation/page_edit_autosave.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::pages {

QString attentionReason(const AppLocalizations &l, PageAttention attention) {
    switch (attention) {
        case PageAttention::overlap:
            return l.pagesAttentionOverlap();
        case PageAttention::deleted:
            return l.pagesAttentionDeleted();
        case PageAttention::notEditable:
            return l.pagesAttentionNotEditable();
        case PageAttention::invalid:
            return l.pagesAttentionInvalid();
        case PageAttention::unsaved:
            return l.pagesAttentionUnsaved();
        case PageAttention::diskFull:
            return l.pagesAttentionDiskFull();
    }
    return l.pagesAttentionInvalid();
}

DetachedCause detachedCauseOf(const std::exception_ptr &error) {
    // Checked first: a full disk also reads as an error worth trying again.
    if (isDiskFullSaveError(error)) return DetachedCause::diskFull;
    // A null error not already taken for a full disk ends as unreachable, because
    // isTransientEditError counts null as transient.
    return isTransientEditError(error) ? DetachedCause::unreachable : DetachedCause::failed;
}

QString detachedSaveText(const AppLocalizations &l, DetachedCause cause, const QString &title) {
    switch (cause) {
        case DetachedCause::diskFull:
            return l.pagesDetachedDiskFull(title);
        case DetachedCause::unreachable:
            return l.pagesDetachedOffline(title);
        case DetachedCause::failed:
            return l.pagesDetachedFailed(title);
    }
    return l.pagesDetachedFailed(title);
}

PageAttention attentionOf(DetachedCause cause) {
    switch (cause) {
        case DetachedCause::diskFull:
            return PageAttention::diskFull;
        case DetachedCause::unreachable:
            // Not invalid: an unreachable server refused nothing, so the notice must not speak of
            // a refusal.
            return PageAttention::unsaved;
        case DetachedCause::failed:
            return PageAttention::invalid;
    }
    return PageAttention::invalid;
}

}  // namespace vantery::pages
