#pragma once

// A plain chooser of what to share: the call's screens and windows, Share only for a listed
// choice. Keys: "call-picker", "call-picker-source:<id>", "call-picker-share", "call-picker-cancel".

#include <QCoroTask>
#include <QtWidgets/QDialog>

#include <optional>

#include "vantery/features/calls/application/call_media.h"

class QListWidget;
class QPushButton;

namespace vantery::calls {

class ScreenPickerDialog : public QDialog {
    Q_OBJECT
public:
    ScreenPickerDialog(QList<VideoScreenSource> sources, QWidget *parent = nullptr);
    std::optional<VideoScreenSource> choice() const;
    QListWidget *list() const { return _list; }

private:
    QList<VideoScreenSource> _sources;
    QListWidget *_list;
    QPushButton *_share;
};

// Lists the call's sources and asks; none when dismissed or when nothing can be shared.
QCoro::Task<std::optional<VideoScreenSource>> pickScreenSource(QWidget *context, VideoCallPtr call);

}  // namespace vantery::calls
