#pragma once

#include <QtWidgets/QWidget>
#include <optional>

class QHBoxLayout;
class QLabel;

namespace vantery {

class AppLocalizations;

// What a presence label shows of a member: their presence dot (10 px, hover tooltip on),
// the dot's text, whether the dot says do-not-disturb, and the back time of their status
// when they have one. The organisation data makes it; none means no dot.
struct PresenceLabelInput {
    QWidget *dot = nullptr;  // taken over by the label
    QString dotLabel;
    bool dnd = false;
    std::optional<QString> backText;
};

// A member's presence dot and text ("presence-label-" + user id on the text); nothing at
// all for a member without a dot (offline, no status).
class PresenceLabel : public QWidget {
    Q_OBJECT
public:
    PresenceLabel(const QString &userId, std::optional<PresenceLabelInput> input, QWidget *parent = nullptr);
    void setInput(std::optional<PresenceLabelInput> input);
    // The dot's text, joined with the back time while the member is not on do-not-disturb.
    static QString textOf(const AppLocalizations &l10n, const PresenceLabelInput &input);
    QLabel *label() const { return _label; }

private:
    QString _userId;
    QHBoxLayout *_row;
    QWidget *_dot = nullptr;
    QLabel *_label;
};

}  // namespace vantery
