#pragma once

// Merging of the device search's full-text indexes off the write path. Each statement that
// writes a full-text table leaves a new small segment behind; FTS5's own merging of those
// segments runs inside the write that crosses its threshold and can make one page of changes
// wait hundreds of milliseconds. Here that merging is turned off and done instead in small
// steps of their own, each its own short transaction queued behind the writes already
// waiting, after every commit that wrote an index, until no level of an index is left with
// enough segments to merge. FTS5's crisis merge (a level of 16 segments) stays as the bound
// should the steps ever fall behind.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <memory>

namespace vantery::local_db {
class OrgDatabase;
}  // namespace vantery::local_db

namespace vantery::sync {

// The full-text tables whose merging is done here.
const QStringList &mergedFullTextTables();

// The shape of one full-text index: its segments in all and in its fullest level.
struct FullTextShape {
    int levels = 0;
    int segments = 0;
    int fullestLevel = 0;
};
// Read from the index's structure record; empty for an index never written.
QCoro::Task<FullTextShape> fullTextShape(local_db::OrgDatabase &db, QString table);
// Would FTS5's 'merge' command merge anything in the index with this structure record, given
// its 'usermerge' setting (`fewest`)? True for a record that cannot be read.
bool fullTextMergeDue(const QByteArray &structure, int fewest);

class SearchIndexMerger : public QObject {
    Q_OBJECT
public:
    // Leaf pages of index merged at most per table and step: a few milliseconds of work.
    static constexpr int kStepPages = 48;

    explicit SearchIndexMerger(std::shared_ptr<local_db::OrgDatabase> db, int stepPages = kStepPages,
                               QObject *parent = nullptr);
    ~SearchIndexMerger() override;

    // Turns FTS5's own merging off and follows the database's commits; runs the steps
    // that what is already stored may need.
    void start();
    // No step starts after this; one under way ends with its transaction.
    void stop();

    // One step over every table; true when it merged something (more may remain). The
    // merger must outlive the awaited step.
    QCoro::Task<bool> step();
    // Steps until one merges nothing (what the idle chain does, awaited); the count of steps
    // that merged.
    QCoro::Task<int> mergeUntilSettled();

    bool isMerging() const { return _running; }
    int stepsRun() const { return _steps; }

Q_SIGNALS:
    // The chain of steps ran out of work.
    void settled();

private:
    void schedule();
    static QCoro::Task<void> chain(SearchIndexMerger *merger, std::shared_ptr<bool> alive);
    static QCoro::Task<void> configure(std::shared_ptr<local_db::OrgDatabase> db);
    static QCoro::Task<bool> mergeStep(std::shared_ptr<local_db::OrgDatabase> db, int pages, bool configureFirst);

    std::shared_ptr<local_db::OrgDatabase> _db;
    int _stepPages;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    bool _started = false;
    bool _stopped = false;
    bool _configured = false;
    bool _running = false;
    bool _pending = false;
    int _steps = 0;
};

}  // namespace vantery::sync
