#pragma once

// How far each outbox upload is: the fraction sent by file id, announced at most once per
// whole percent. The attachment PUT reports every taken chunk and drops the entry when it ends.

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider.h"

namespace vantery::files {

class UploadProgress : public QObject {
    Q_OBJECT
public:
    void update(const QString &fileId, qint64 sent, qint64 total);
    std::optional<double> fractionOf(const QString &fileId) const;
    void drop(const QString &fileId);

Q_SIGNALS:
    void changed();

private:
    QHash<QString, QPair<double, qint64>> _fractions;  // fraction, whole percent
};

extern const Provider<std::shared_ptr<UploadProgress>> uploadProgressProvider;

}  // namespace vantery::files
