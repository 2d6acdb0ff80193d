#pragma once

// Turns a work filter into a condition over `work_items w` with its bind values, and names the
// tables the condition reads. The condition's text depends only on the filter's shape: every
// value is bound, never written into the text.

#include <QtCore/QDateTime>
#include <QtCore/QStringList>
#include <functional>

#include "vantery/core/models/work/work_filter.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/work/data/local_work_item_repository.h"

namespace vantery::work {

// The search terms of a free text (none for stop words and punctuation only).
using WorkSearchTerms = std::function<QStringList(const QString &)>;

// Folded terms of the first 100 characters, split at anything but letters and digits, of the
// first 8 pieces those that are no stop words, at most 4.
QStringList workSearchTerms(const QString &text);
// Each term quoted for FTS5 (inner quotes doubled) as a prefix, joined with spaces.
QString workFtsMatch(const QStringList &terms);

class WorkFilterCompiler {
public:
    virtual ~WorkFilterCompiler() = default;
    // `now` in its own zone gives today; `userId` stands for "me" (empty when nobody is signed in).
    virtual WorkCondition compile(const WorkFilter &filter, const QDateTime &now, const QString &userId) const = 0;
    // "work_items", then the watcher, sprint and search tables the filter needs, in that order.
    virtual QStringList readsFrom(const WorkFilter &filter) const = 0;
};

class LocalWorkFilterCompiler final : public WorkFilterCompiler {
public:
    explicit LocalWorkFilterCompiler(WorkSearchTerms terms = workSearchTerms) : terms_(std::move(terms)) {}
    WorkCondition compile(const WorkFilter &filter, const QDateTime &now, const QString &userId) const override;
    QStringList readsFrom(const WorkFilter &filter) const override;

private:
    WorkSearchTerms terms_;
};

extern const Provider<std::shared_ptr<const WorkFilterCompiler>> workFilterCompilerProvider;

}  // namespace vantery::work
