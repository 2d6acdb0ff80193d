#pragma once

// Before joining a meeting: its title, a preview box with the user's avatar, the microphone and
// camera switches and Cancel / Join. Nothing reaches the call until Join. Keys: "call-title",
// "call-prejoin-hint", "call-prejoin-mic", "call-prejoin-camera", "call-prejoin-cancel",
// "call-prejoin-join".

#include <QtWidgets/QWidget>

#include <functional>


class QCheckBox;
class QLabel;
class QPushButton;

namespace vantery::calls {

class PreJoinView : public QWidget {
    Q_OBJECT
public:
    struct Setup {
        QString title;
        QString displayName;
        QString userId;
        std::function<void(bool microphone, bool camera)> join;
        std::function<void()> cancel;
        bool initialMic = true;  // the opposite of the stored "join with my microphone off"
        QWidget *banners = nullptr;  // the notes banners of the call, taken over
    };
    explicit PreJoinView(Setup setup, QWidget *parent = nullptr);
    bool micOn() const { return _mic; }
    bool cameraOn() const { return _camera; }
    QString hint() const;
    // The meeting's name, once it is known.
    void setTitle(const QString &title);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    Setup _setup;
    bool _mic;
    bool _camera = false;
    QLabel *_title;
    QLabel *_hint;
    QCheckBox *_micSwitch;
    QCheckBox *_cameraSwitch;
    QPushButton *_join;
};

}  // namespace vantery::calls
