#pragma once

// A page's markdown body, and the rules a title and a body must meet before a save is queued.

#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/errors/app_exception.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::pages {

inline constexpr int kPageTitleMaxLength = 200;            // characters (code points), as the server counts
inline constexpr qint64 kPageBodyMaxBytes = 1024 * 1024;   // UTF-8 bytes
inline constexpr int kPageMaxDepth = 32;

struct PageContent {
    QString markdown;

    // A non-text body (missing, null, a number) reads as an empty page.
    static PageContent fromStored(const QJsonValue &value);
    qint64 encodedBytes() const;
    bool isEmpty() const { return markdown.trimmed().isEmpty(); }
    QString debugText() const;
    // Exact: no trimming, no normalisation.
    friend bool operator==(const PageContent &, const PageContent &) = default;
};

enum class PageTitleProblem { empty, tooLong };
enum class PageContentProblem { tooLong, linkedImage };

// None is treated as empty; the length is counted trimmed, in characters (code points).
std::optional<PageTitleProblem> checkPageTitle(const std::optional<QString> &title);
// The size first: a body both too long and holding a linked image is tooLong.
std::optional<PageContentProblem> checkPageContent(const PageContent &content);
std::optional<QString> validatePageTitle(const AppLocalizations &l10n, const std::optional<QString> &title);

QString problemText(const AppLocalizations &l10n, PageTitleProblem problem);
QString problemText(const AppLocalizations &l10n, PageContentProblem problem);
LocalizedText problemWording(PageTitleProblem problem);
LocalizedText problemWording(PageContentProblem problem);
// Code "invalid", the problem's text, not from the server.
AppException problemException(PageTitleProblem problem);
AppException problemException(PageContentProblem problem);

}  // namespace vantery::pages
