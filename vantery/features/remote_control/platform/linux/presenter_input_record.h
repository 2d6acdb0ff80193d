#pragma once

// What of the presenter's keyboard the host turns off around the controller's presses (her
// AccessX controls and her locks), written to a file before they change and removed once they
// are hers again: a run killed in between leaves the file, and the next start puts them back.

#include <QtCore/QString>
#include <optional>

namespace vantery::remote_input {

struct PresenterInputRecord {
    QString display;        // the X display the state is of
    unsigned controls = 0;  // the XKB controls that were on and are turned off
    unsigned locked = 0;    // every locked modifier she had
    int lockedGroup = 0;    // her locked group
    bool groupToo = false;  // whether the group is changed too (turning Sticky Keys off clears it)
    bool operator==(const PresenterInputRecord &) const = default;
};

// The record's file of `display` in this user's runtime directory.
QString presenterRecordPath(const QString &display);

// Written whole (a new file renamed over the old, both synced) before the change: false when it
// could not be, and then nothing may change.
bool writePresenterRecord(const QString &path, const PresenterInputRecord &record);

// None for no file, or one that is not a record of this form.
std::optional<PresenterInputRecord> readPresenterRecord(const QString &path);

void removePresenterRecord(const QString &path);

}  // namespace vantery::remote_input
