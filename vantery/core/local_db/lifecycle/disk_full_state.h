#pragma once

#include <QtCore/QObject>

namespace vantery::local_db {

// Whether the organisation's copy last failed to be stored because the disk was full: a screen
// still waiting for the copy says so instead of a ring that never ends. UI thread only.
class DiskFullState : public QObject {
    Q_OBJECT
public:
    bool full() const { return _full; }
    void set(bool full) {
        if (full == _full) return;
        _full = full;
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    bool _full = false;
};

// The process's one state.
DiskFullState &appDiskFullState();

}  // namespace vantery::local_db
