/*
 * Checks a page's title and markdown body against their limits and turns a failed check into text
 * for the user. The checks return a problem value or nothing and need no localization.
 * problemText() words a problem at once, while problemWording() defers that until a localization
 * is supplied, which is the form problemException() carries.
 */
#include "vantery/features/pages/domain/page_content.h"

#include "vantery/core/models/orgs/visible_name.h"
#include "vantery/features/pages/domain/markdown_images.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::pages {

// A stored value that is not a JSON string, null included, gives an empty body instead of an
// error.
PageContent PageContent::fromStored(const QJsonValue &value) {
    return PageContent{value.isString() ? value.toString() : QString()};
}

qint64 PageContent::encodedBytes() const { return markdown.toUtf8().size(); }

QString PageContent::debugText() const {
    return QStringLiteral("PageContent(") + QString::number(markdown.size()) + QStringLiteral(" chars)");
}

std::optional<PageTitleProblem> checkPageTitle(const std::optional<QString> &title) {
    // A missing title is treated as an empty one. The trimmed copy is only measured, so outer
    // blanks don't count towards the limit, but the caller's title keeps them.
    const QString trimmed = title ? title->trimmed() : QString();
    // A title of blanks and invisible characters is no title, as a name of them is no name.
    if (!hasVisibleText(trimmed)) {
        return PageTitleProblem::empty;
    }
    // Characters, as the server counts them: an emoji is one, not two UTF-16 units.
    if (trimmed.toUcs4().size() > kPageTitleMaxLength) {
        return PageTitleProblem::tooLong;
    }
    return std::nullopt;
}

std::optional<PageContentProblem> checkPageContent(const PageContent &content) {
    // Two bytes per UTF-16 unit at most cost three in UTF-8: a short body skips the encoding.
    if (qint64(content.markdown.size()) * 3 > kPageBodyMaxBytes && content.encodedBytes() > kPageBodyMaxBytes) {
        return PageContentProblem::tooLong;
    }
    // Runs after the size check, so an oversized body is never scanned and is reported as too long
    // even if it also holds a linked image.
    if (hasMarkdownImageUrl(content.markdown)) {
        return PageContentProblem::linkedImage;
    }
    return std::nullopt;
}

std::optional<QString> validatePageTitle(const AppLocalizations &l10n, const std::optional<QString> &title) {
    const auto problem = checkPageTitle(title);
    if (!problem) {
        return std::nullopt;
    }
    return problemText(l10n, *problem);
}

QString problemText(const AppLocalizations &l10n, PageTitleProblem problem) {
    switch (problem) {
    case PageTitleProblem::empty:
        return l10n.pagesTitleEmpty();
    case PageTitleProblem::tooLong:
        return l10n.pagesTitleTooLong(kPageTitleMaxLength);
    }
    return l10n.pagesTitleEmpty();
}

QString problemText(const AppLocalizations &l10n, PageContentProblem problem) {
    switch (problem) {
    case PageContentProblem::tooLong:
        return l10n.pagesContentTooLong();
    case PageContentProblem::linkedImage:
        return l10n.pagesContentLinkedImage();
    }
    return l10n.pagesContentTooLong();
}

LocalizedText problemWording(PageTitleProblem problem) {
    // The problem is captured by value, so the callable can outlive this call; the language is
    // chosen by whichever localization it is later given.
    return [problem](const AppLocalizations &l10n) { return problemText(l10n, problem); };
}

LocalizedText problemWording(PageContentProblem problem) {
    return [problem](const AppLocalizations &l10n) { return problemText(l10n, problem); };
}

AppException problemException(PageTitleProblem problem) {
    return AppException(std::nullopt, problemWording(problem), false, QStringLiteral("invalid"));
}

AppException problemException(PageContentProblem problem) {
    return AppException(std::nullopt, problemWording(problem), false, QStringLiteral("invalid"));
}

}  // namespace vantery::pages
