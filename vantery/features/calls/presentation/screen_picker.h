#pragma once

// The chooser of what to share: a tab of screens and one of windows, each a grid of cards with
// live thumbnails, and notices for a failed listing or a missing permission. Share is enabled
// only while the chosen source is still listed. Keys: "call-screen-picker",
// "call-source:<id>", "call-picker-share", "call-picker-cancel", "call-picker-error",
// "call-picker-retry", "call-picker-permission".

#include <QCoroTask>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>

#include <memory>
#include <optional>

#include "vantery/features/calls/application/call_media.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QTabBar;
class QVBoxLayout;

namespace vantery::calls {

// One source: its preview (the thumbnail contained, or a monitor or window icon) and its name.
class ScreenSourceCard : public QAbstractButton {
    Q_OBJECT
public:
    ScreenSourceCard(VideoScreenSource source, bool selected, QWidget *parent = nullptr);
    const VideoScreenSource &source() const { return _source; }
    QSize sizeHint() const override { return {220, 183}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    VideoScreenSource _source;
};

class ScreenPickerDialog : public QDialog {
    Q_OBJECT
public:
    ScreenPickerDialog(std::shared_ptr<VideoScreenPicker> picker, QWidget *parent = nullptr);
    // The chosen source as the current state lists it; none when it is no longer listed.
    std::optional<VideoScreenSource> choice() const;
    void select(const QString &sourceId);
    QTabBar *tabs() const { return _tabs; }
    QPushButton *shareButton() const { return _share; }
    QList<ScreenSourceCard *> cards() const;

private:
    void rebuild();
    void fillGrid(QScrollArea *area, const QList<VideoScreenSource> &sources);
    std::shared_ptr<VideoScreenPicker> _picker;
    VideoScreenPickerState _state;
    std::optional<QString> _selected;
    QVBoxLayout *_notices;
    QTabBar *_tabs;
    QScrollArea *_screens;
    QScrollArea *_windows;
    QPushButton *_share;
};

// Opens the call's picker model, asks, and disposes the model however the dialog closes; none
// when dismissed. A failure to open the model is shown and gives none.
QCoro::Task<std::optional<VideoScreenSource>> pickScreenSource(QWidget *context, VideoCallPtr call);

}  // namespace vantery::calls
