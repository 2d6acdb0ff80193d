#pragma once

// The projects section: the user's projects, the public channels' projects to join (members
// online only) and the archived ones, in one painted list; "Join channel" is a hit region that
// needs a connection and runs once at a time per entry.

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtWidgets/QAbstractScrollArea>
#include <functional>
#include <memory>
#include <vector>

#include "vantery/core/models/work/planning_results.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work/data/project_repository.h"

namespace vantery::work {
template <class T>
class WorkRowsWatch;
}

namespace vantery::work_hub {

struct ProjectsLine {
    enum class Kind { heading, note, project, join } kind = Kind::note;
    QString text;  // heading or note text; the channel's name for a tile
    QString key;   // object key
    work::Project project;
    work::ProjectDirectoryEntry entry;
    // A tile's facts: its template, then (live projects, once known) its open items and its
    // active sprint; "Archived" for an archived one. Empty when not shown.
    QString templateFact;
    QString openFact;
    QString sprintFact;
    QString archivedFact;
    QStringList facts() const;
};

// What the section lists. `directory` is none while it loads, failed with `directoryError`.
struct ProjectsInput {
    QList<work::Project> projects;
    bool guest = false;
    bool offline = false;
    std::optional<QList<work::ProjectDirectoryEntry>> directory;
    QString directoryError;
    std::function<QString(const work::Project &)> channelName;  // "" when not in the list
    // The live projects' facts by project id, once read.
    std::optional<QHash<QString, work::ProjectTileFacts>> facts;
};
QList<ProjectsLine> projectsLines(const AppLocalizations &l, const ProjectsInput &in);

class WorkProjectsSection final : public QAbstractScrollArea {
    Q_OBJECT
public:
    WorkProjectsSection(ProviderContainer &container, std::function<void(QString)> go, QWidget *parent = nullptr);
    ~WorkProjectsSection() override;
    const QList<ProjectsLine> &lines() const { return _lines; }
    QList<std::pair<QString, QRect>> visibleKeys() const;
    // What a reader meets: each line on screen (viewport coordinates), and each "Join channel".
    struct ReaderPart {
        int line = -1;
        bool join = false;
        QRect rect;
    };
    QList<ReaderPart> readerParts() const;
    QString readerText(const ReaderPart &part) const;
    // As a click on the part does.
    void pressPart(const ReaderPart &part);
    void join(const work::ProjectDirectoryEntry &entry);
    bool joining(const QString &entryId) const { return _joining.contains(entryId); }
    bool loading() const { return !_loading->isHidden(); }

protected:
    void paintEvent(QPaintEvent *) override;
    // Shown again (the hub keeps its tabs): the directory is asked again.
    void showEvent(QShowEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    bool viewportEvent(QEvent *) override;
    // Up and Down (Home, End) move between the projects and the channels to join; Return and
    // Space press the one the keyboard is on as its click does.
    void keyPressEvent(QKeyEvent *) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;

public:
    // The line the keyboard is on (a project or a channel to join), or -1.
    int keyLine() const;

private:
    void setKeyLine(int line);
    static bool takesKeys(const ProjectsLine &line);
    void fetchDirectory();
    void refresh();
    int heightOf(const ProjectsLine &line) const;
    int lineAt(int y) const;
    QRect joinRect(int top) const;

    ProviderContainer &_container;
    std::function<void(QString)> _go;
    QList<ProjectsLine> _lines;
    QList<int> _tops;
    int _content = 0;
    bool _offline = false;
    bool _guest = false;
    bool _shownOnce = false;
    int _fetch = 0;
    std::optional<QList<work::ProjectDirectoryEntry>> _directory;
    QString _directoryError;
    QSet<QString> _joining;
    // The keyboard's line, by key: it outlives the lines being built again.
    QString _keyed;
    QString _traced;
    QWidget *_loading;
    std::unique_ptr<work::WorkRowsWatch<work::Project>> _projects;
    std::unique_ptr<work::WorkRowsWatch<work::ProjectTileFacts>> _facts;
    std::vector<ProviderSubscription> _subs;
    QMetaObject::Connection _listChanged;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::work_hub
