#pragma once

// Why a page's edit was kept as a draft, in the words the page and its toast use: the true cause
// only (a full disk is not the server, an edit put down at an exit was refused by nobody).

#include <QtCore/QString>
#include <exception>

#include "vantery/features/pages/domain/page_models.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::pages {

// The kept draft's notice on its page.
QString attentionReason(const AppLocalizations &l, PageAttention attention);

// Why the save made as the editor went (its page left, a sign-out, the session's end) could not
// end: the device's disk had no room, the server could not be reached, or it failed otherwise.
enum class DetachedCause { diskFull, unreachable, failed };
DetachedCause detachedCauseOf(const std::exception_ptr &error);
// The toast that names it, for the page titled `title` (isolated by the caller).
QString detachedSaveText(const AppLocalizations &l, DetachedCause cause, const QString &title);
// The draft it leaves: the page then says the same cause.
PageAttention attentionOf(DetachedCause cause);

}  // namespace vantery::pages
