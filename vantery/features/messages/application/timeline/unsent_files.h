#pragma once

// The files of sends this device holds but has not stored yet (a full disk kept the send out, or
// it is being stored): what a row shows of them until the stored message brings its own file
// rows. Kept by message id, for as long as the send is held. UI thread only.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <memory>

#include "vantery/core/models/chat/file_info.h"
#include "vantery/core/providers/provider.h"

namespace vantery::messages {

class UnsentFiles {
public:
    void put(const QString &messageId, QList<FileInfo> files);
    void drop(const QString &messageId);
    // The send's files in the order they were attached; none once stored or discarded.
    QList<FileInfo> of(const QString &messageId) const { return _files.value(messageId); }
    int count() const { return int(_files.size()); }

private:
    QHash<QString, QList<FileInfo>> _files;
};

extern const Provider<std::shared_ptr<UnsentFiles>> unsentFilesProvider;

}  // namespace vantery::messages
