#pragma once

// The work references of a message: cutting its text at them and choosing which get cards.

#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/work/work_keys.h"

namespace vantery {

// The text cut into plain pieces and the keys the message refers to (a key it does not refer to
// stays plain); never empty.
QList<work::WorkRefSegment> segmentWorkRefs(const QString &text, const std::optional<QList<work::WorkRef>> &refs);

// The first reference of each distinct target, in order; none at all when four or more remain.
QList<work::WorkRef> workRefCards(const std::optional<QList<work::WorkRef>> &refs);

}  // namespace vantery
