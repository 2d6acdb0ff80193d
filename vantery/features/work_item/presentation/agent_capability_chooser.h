#pragma once

// The chooser of capability tags: one chip per offered tag (the presets, the suggestions and the
// chosen ones), a field to add a tag of one's own, and a limit. It never keeps the chosen set
// itself: every change goes to its owner, which sets the new set back.

#include <QtWidgets/QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vantery::work {

class AgentCapabilityChooser final : public QWidget {
    Q_OBJECT
public:
    struct Config {
        QString keyPrefix;
        QStringList chosen;
        std::function<void(QStringList)> changed;
        QStringList suggested;
        QStringList presets;
        int maximum = 10;
        bool enabled = true;
    };
    explicit AgentCapabilityChooser(Config config, QWidget *parent = nullptr);
    void setChosen(QStringList chosen);
    // Adds the typed tag; false (and the problem shown) when it is no tag or the limit is reached.
    bool addTyped();
    const QStringList &chosen() const { return _config.chosen; }

private:
    void rebuild();
    void toggle(const QString &tag, bool on);

    Config _config;
    QWidget *_chips = nullptr;
    QLineEdit *_field = nullptr;
    QPushButton *_add = nullptr;
    QLabel *_problem = nullptr;
};

}  // namespace vantery::work
