#pragma once

// The CSV import wizard of a project, in five steps (File, Columns, Values, Check, Import),
// over one import session. It cannot be closed while a check or an import runs.

#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QDialog>
#include <functional>
#include <memory>
#include <vector>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work_transfer/application/work_import_session.h"

class QLabel;
class QVBoxLayout;
class QPushButton;
class QToolButton;
class QScrollArea;

namespace vantery {
class AppLocalizations;
}

namespace vantery::work_transfer {

// One line of a painted list of the wizard.
struct WorkImportLine {
    QString key;
    QString left;
    QString sub;
    QString right;
    bool heading = false;
    bool alert = false;  // the right text in the error colour
};

// A long list drawn by one view (columns, values, problems), with one line hit at a time.
class WorkImportLines final : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit WorkImportLines(QWidget *parent = nullptr);
    void setLines(QList<WorkImportLine> lines, int leftWidth = 0);
    const QList<WorkImportLine> &lines() const { return _lines; }
    QRect lineRect(int index) const;  // viewport coordinates
    // Whether a press on the line at `index` does something, and the press itself, as a click's.
    bool linePressable(int index) const;
    void pressLine(int index);
    QSize sizeHint() const override { return {600, 360}; }
Q_SIGNALS:
    void lineClicked(int index, const QRect &global);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mousePressEvent(QMouseEvent *) override;

private:
    int lineHeight(const WorkImportLine &line) const;
    void relayout();
    QList<WorkImportLine> _lines;
    QList<int> _tops;
    int _height = 0;
    int _leftWidth = 0;
};

QString workImportFieldLabel(const AppLocalizations &l, const QString &key, const work::ProjectConfig &config);
QString workImportTargetName(const AppLocalizations &l, const std::optional<ImportColumnTarget> &target,
                             const work::ProjectConfig &config);
QString workImportFileErrorText(const AppLocalizations &l, const QObject *context, const csv::CsvException &e);
QString workImportProblemText(const AppLocalizations &l, const WorkImportProblem &problem, const work::ProjectConfig &config);

class WorkImportWizard final : public QDialog {
    Q_OBJECT
public:
    WorkImportWizard(ProviderContainer &container, QString projectId, QWidget *parent = nullptr);
    ~WorkImportWizard() override;
    WorkImportSession *session() const { return _session.get(); }
    bool busy() const;
    void chooseFile();
    void saveSkipped();

Q_SIGNALS:
    // The content was built again (a step or its state changed).
    void rebuilt();

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *) override;

private:
    void ensureSession();
    void onChange();
    void rebuild();
    QWidget *fileStep();
    QWidget *columnsStep();
    QWidget *valuesStep();
    QWidget *checkStep();
    QWidget *runStep();
    QWidget *progressBlock(const QString &key, const QString &label);
    QWidget *online(QWidget *control);
    void problemsInto(QVBoxLayout *column, const QList<WorkImportProblem> &problems, const QString &key);

    ProviderContainer &_container;
    QString _projectId;
    std::unique_ptr<WorkImportSession> _session;
    std::vector<ProviderSubscription> _subs;
    bool _pullAsked = false;
    QLabel *_title = nullptr;
    QToolButton *_close = nullptr;
    QWidget *_chips = nullptr;
    QVBoxLayout *_body = nullptr;
    QWidget *_footer = nullptr;
    QWidget *_content = nullptr;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Opens the wizard for a project (window-modal, `open()`), at most the window's size. The shown dialog.
QDialog *showWorkImportWizard(QWidget *context, ProviderContainer *container, const QString &projectId);

}  // namespace vantery::work_transfer
