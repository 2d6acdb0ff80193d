#pragma once

// What the backend's pages table does itself: the organisation, authorship and version of a
// row, its check constraints (title of 1 to 200 characters, body of at most 1 MiB, no linked
// images) and the move triggers (channels only, the same channel, no cycle, at most 32 levels
// deep), and who may write pages (non-guest members of a channel that is not archived).

#include <QtCore/QJsonObject>
#include <QtCore/QString>

namespace vantery::test {

class World;

// Whether the user may write pages of the conversation; the REST path refuses with 42501.
bool mayWritePages(const World &world, const QString &userId, const QString &conversationId);
// Whether the user may delete the page: a writer of its channel who created it, or an owner or
// admin of the organisation.
bool mayDeletePage(const World &world, const QString &userId, const QJsonObject &page);
// A new row as the table's defaults and triggers complete it; throws the constraint errors.
void completePageInsert(const World &world, const QString &userId, QJsonObject &row);
// The patch as the triggers apply it to `current` (the version raised, the editor stamped);
// throws the constraint errors. Other tables: `patch` unchanged.
QJsonObject pageUpdate(const World &world, const QString &userId, const QString &table, const QJsonObject &current,
                       const QJsonObject &patch);

}  // namespace vantery::test
