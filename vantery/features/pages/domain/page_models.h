#pragma once

// The values every page part passes around: summaries, whole pages, search hits, drafts and
// the closed families a save ends in. Times are microseconds since the epoch.

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <optional>
#include <stdexcept>
#include <variant>

#include "vantery/core/models/orgs/member_text.h"
#include "vantery/core/models/pages/page_merge.h"
#include "vantery/features/pages/domain/page_content.h"

namespace vantery::pages {

// A backend row without one of its required texts.
class PageRowError : public std::runtime_error {
public:
    explicit PageRowError(QString field_) : std::runtime_error("page row error"), field(std::move(field_)) {}
    QString field;
};

struct PageSummary {
    QString id;
    QString orgId;
    QString conversationId;
    std::optional<QString> parentId;
    MemberText title;  // as its writer wrote it: drawn only through the one helper
    qint64 position = 0;
    qint64 version = 1;
    std::optional<QString> createdBy;
    std::optional<QString> updatedBy;
    std::optional<QString> updatedViaAgent;
    std::optional<qint64> createdAt;
    std::optional<qint64> updatedAt;
    bool isHome = false;

    static PageSummary fromRow(const QJsonObject &row);
    friend bool operator==(const PageSummary &, const PageSummary &) = default;
};

struct WikiPage {
    PageSummary summary;
    PageContent body;

    const QString &id() const { return summary.id; }
    PageEdit edit() const { return PageEdit{summary.title.written(), body.markdown}; }
    static WikiPage fromRow(const QJsonObject &row);
    friend bool operator==(const WikiPage &, const WikiPage &) = default;
};

// One conditional write on the backend.
struct PageSaved {
    WikiPage page;
};
struct PageConflict {
    WikiPage page;  // the newer page now stored
};
struct PageGone {};
using SaveOutcome = std::variant<PageSaved, PageConflict, PageGone>;

// A save queued in the local store.
struct QueuedSaveDone {
    WikiPage page;
    bool merged = false;
};
struct QueuedSaveNeedsChoice {
    WikiPage theirs;
    MergeConflict conflict;
};
struct QueuedSaveGone {};
using QueuedSave = std::variant<QueuedSaveDone, QueuedSaveNeedsChoice, QueuedSaveGone>;

// What the page screen receives.
struct SaveDone {
    WikiPage page;
    bool merged = false;
};
struct SaveNeedsChoice {
    WikiPage theirs;
    MergeConflict conflict;
};
struct SaveGone {};
using PageSaveResult = std::variant<SaveDone, SaveNeedsChoice, SaveGone>;

// Why a page's edit is kept as a draft: someone changed the same part (overlap), the page went
// (deleted), its edit right went (notEditable), the server refused the edit (invalid), it was put
// down on the device before any save reached the server (unsaved: at an exit, or a title no save
// takes), or the device's disk had no room for its save (diskFull).
enum class PageAttention { overlap, deleted, notEditable, invalid, unsaved, diskFull };
QString attentionText(PageAttention attention);
// Any text other than the others' reads as invalid.
PageAttention parseAttention(const QString &text);

struct StoredPageDraft {
    QString pageId;
    WikiPage base;
    PageEdit edit;
    std::optional<PageAttention> attention;
    friend bool operator==(const StoredPageDraft &, const StoredPageDraft &) = default;
};

struct PageDraft {
    WikiPage base;
    PageEdit edit;
    std::optional<PageAttention> attention;
    friend bool operator==(const PageDraft &, const PageDraft &) = default;
};

enum class ConflictChoice { keepEditing, useTheirs, saveMine };

}  // namespace vantery::pages
