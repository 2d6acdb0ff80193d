#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vantery {

// The call the user is in, for the meeting pill: its id and the title of its
// conversation (empty when unknown).
struct MeetingPillCall {
    QString callId;
    QString title;
};

// "Meeting · title" with a live dot and "Return" ("meeting-pill", "meeting-pill-return");
// hidden without a call and while the call's own screen (under "/call/") is shown.
class MeetingPill : public QWidget {
    Q_OBJECT
public:
    explicit MeetingPill(QWidget *parent = nullptr);
    void setCall(std::optional<MeetingPillCall> call, const QString &location);
    std::function<void(QString callId)> onReturn;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<MeetingPillCall> _call;
    QLabel *_text;
    QPushButton *_return;
};

// The 48-pixel bar across the top of the window ("top-bar") on the sidebar's colour: an
// empty 72-pixel lead for the system's window buttons, the search field centred when it
// fits ("top-bar-search"), the meeting pill at the end. The rest drags the window.
class TopBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 48;
    static constexpr int kLead = 72;

    TopBar(QRgb seed, QWidget *parent = nullptr);
    void setSeed(QRgb seed);
    void setShowSearch(bool show);
    QLineEdit *search() const { return _search; }
    MeetingPill *meetingPill() const { return _pill; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void relayout();
    std::optional<QPoint> _pressedAt;
    QLineEdit *_search;
    MeetingPill *_pill;
    bool _showSearch = false;
};

// Wraps everything the router shows and puts the top bar above it. The search shows
// only signed in and in a section; Ctrl/Command-K focuses it then.
class AppFrame : public QWidget {
    Q_OBJECT
public:
    AppFrame(QWidget *child, QRgb seed, QWidget *parent = nullptr);
    void setSeed(QRgb seed) { _bar->setSeed(seed); }
    void setLocation(const QString &location, bool signedIn);
    void setFullScreen(bool fullScreen);
    TopBar *topBar() const { return _bar; }
    bool showsSearch() const { return _showSearch; }
    // The conversation the bar's search is scoped to, or none.
    std::optional<QString> searchConversation() const { return _conversation; }

private:
    TopBar *_bar;
    bool _showSearch = false;
    std::optional<QString> _conversation;
};

}  // namespace vantery
