// A page's kept draft is named by its true cause, in every locale: a full disk never reads as an
// unreachable or refusing server, and an edit put down at an exit as refused by nobody.

#include "vantery/features/pages/presentation/page_draft_causes.h"

#include <gtest/gtest.h>

#include <QtCore/QSet>
#include <stdexcept>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/l10n/locale.h"
#include "vantery/core/local_db/lifecycle/disk_full_writes.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery::pages {
namespace {

const char *const kLocales[] = {"en", "es", "fr", "sr"};

AppLocalizations table(const char *tag) { return lookupAppLocalizations(Locale::fromTag(QString::fromLatin1(tag))); }

TEST(PageDraftCauses, EachCauseHasItsOwnWordsInEveryLocale) {
    const QString title = QStringLiteral("Handbook");
    for (const char *tag : kLocales) {
        SCOPED_TRACE(tag);
        const AppLocalizations l = table(tag);
        // What the untrue causes said, by the words each locale has for them.
        const QString unreachable = l.pagesDetachedOffline(title);
        const QString refused = l.pagesAttentionInvalid();
        struct Case {
            DetachedCause cause;
            PageAttention attention;
            QString toast;
            QString notice;
        };
        const Case cases[] = {
            {DetachedCause::diskFull, PageAttention::diskFull, l.pagesDetachedDiskFull(title),
             l.pagesAttentionDiskFull()},
            {DetachedCause::unreachable, PageAttention::unsaved, unreachable, l.pagesAttentionUnsaved()},
            {DetachedCause::failed, PageAttention::invalid, l.pagesDetachedFailed(title), refused},
        };
        QSet<QString> toasts;
        QSet<QString> notices;
        for (const Case &c : cases) {
            EXPECT_EQ(detachedSaveText(l, c.cause, title), c.toast);
            EXPECT_EQ(attentionOf(c.cause), c.attention);
            EXPECT_EQ(attentionReason(l, attentionOf(c.cause)), c.notice);
            EXPECT_TRUE(c.toast.contains(title));
            toasts.insert(c.toast);
            notices.insert(c.notice);
        }
        EXPECT_EQ(toasts.size(), 3) << "two causes share their words";
        EXPECT_EQ(notices.size(), 3) << "two causes share their words";
        // Every kind of kept draft reads differently, and none of the device's own causes reads
        // as the server's.
        QSet<QString> reasons;
        for (PageAttention a : {PageAttention::overlap, PageAttention::deleted, PageAttention::notEditable,
                                PageAttention::invalid, PageAttention::unsaved, PageAttention::diskFull}) {
            reasons.insert(attentionReason(l, a));
        }
        EXPECT_EQ(reasons.size(), 6);
        for (const QString &own : {l.pagesAttentionDiskFull(), l.pagesAttentionUnsaved()}) {
            EXPECT_NE(own, refused);
        }
        EXPECT_NE(l.pagesDetachedDiskFull(title), unreachable);
    }
}

TEST(PageDraftCauses, EnglishWords) {
    const AppLocalizations l = table("en");
    EXPECT_EQ(l.pagesDetachedDiskFull(QStringLiteral("H")).toStdString(),
              "Couldn't save your last edits to \"H\": this device's disk is full. Make room and open the page again "
              "to keep them.");
    EXPECT_EQ(attentionReason(l, PageAttention::unsaved).toStdString(),
              "Your edits were kept on this device before they could be saved. Edit the page to save them, or copy "
              "them.");
    EXPECT_FALSE(l.pagesAttentionDiskFull().contains(QStringLiteral("server")));
    EXPECT_FALSE(l.pagesAttentionUnsaved().contains(QStringLiteral("server")));
}

TEST(PageDraftCauses, TheErrorTellsTheCause) {
    EXPECT_EQ(detachedCauseOf(local_db::keptWriteFailure(std::make_exception_ptr(std::runtime_error("no room")))),
              DetachedCause::diskFull);
    // The service's refusal has its code; what has none (a lost connection) is worth trying again.
    EXPECT_EQ(detachedCauseOf(std::make_exception_ptr(
                  AppException(ErrorTextKey::Generic, QStringLiteral("invalid")))),
              DetachedCause::failed);
    EXPECT_EQ(detachedCauseOf(std::make_exception_ptr(std::runtime_error("no route"))), DetachedCause::unreachable);
}

TEST(PageDraftCauses, KeptCausesSurviveTheStore) {
    for (PageAttention a : {PageAttention::overlap, PageAttention::deleted, PageAttention::notEditable,
                            PageAttention::invalid, PageAttention::unsaved, PageAttention::diskFull}) {
        EXPECT_EQ(parseAttention(attentionText(a)), a) << attentionText(a).toStdString();
    }
}

}  // namespace
}  // namespace vantery::pages
