#pragma once

// A markdown text shown read-only as one text document: links, member mentions and work-key
// chips are internal anchors; a click runs what the anchor stands for. Keys found in the text
// (at most 200) are watched on the device and held in the work-reference lookup, so chips follow
// their items. A long text is built and laid out in steps: what is on screen shows at once, and
// the preview grows to its whole height as the rest settles.

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtGui/QTextDocument>
#include <QtWidgets/QTextBrowser>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/work/work_keys.h"
#include "vantery/features/work/data/work_watch.h"

namespace vantery {
class ProviderContainer;
}

namespace vantery::work {

class WorkRefLookup;

inline constexpr int kPreviewCodeFold = 15;

// Opens a link of a description: only a safe address (http and https with a host, mailto);
// a visible text that names another host than the target asks first; a failing opener toasts
// "Couldn't open the link.".
void openItemLink(ProviderContainer &container, QWidget *context, const QString &url,
                  const QString &visibleText = {});

class ItemMarkdownPreview final : public QTextBrowser {
    Q_OBJECT
public:
    explicit ItemMarkdownPreview(ProviderContainer &container, QString text = {}, QWidget *parent = nullptr);
    ~ItemMarkdownPreview() override;

    void setMarkdown(const QString &text);
    const QString &markdown() const { return _text; }
    // The keys watched on the device, and those that resolved there.
    const QList<WorkKeyRef> &watchedKeys() const { return _keys; }
    const QList<std::pair<QString, WorkRef>> &heldRefs() const { return _held; }
    // The anchors of the last build, in order: what each click would run.
    int tapCount() const;
    void tap(int index);
    // The texts shown as chips in the last build.
    const QStringList &chipTexts() const { return _chipTexts; }

    // The text shown, also while the built document waits for the view to show.
    QString plainText() const;
    // Whether the whole text is laid out and the height is final.
    bool settled() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The document is built from the member's text run by run and never names a resource: none
    // is loaded (a browser would read local files for an image or a style sheet).
    QVariant loadResource(int type, const QUrl &name) override;

Q_SIGNALS:
    // The whole text is laid out (at once for a short text, after idle steps for a long one).
    void laidOut();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void resolveKeys();
    void apply(const QList<std::pair<QString, WorkRef>> &known);
    void attachLookup();
    struct Build;
    void rebuild();
    void buildStep();
    void dropBuild();
    void finishGrowing();
    void fitHeight();
    void adopt();
    void settleStep();
    int shownHeight() const;
    QString lookKey() const;

    ProviderContainer &_container;
    QString _text;
    QList<WorkKeyRef> _keys;
    QList<std::pair<QString, WorkRef>> _held;
    std::unique_ptr<WorkTablesWatch<QList<std::pair<QString, WorkRef>>>> _watch;
    std::shared_ptr<WorkRefLookup> _lookup;
    QMetaObject::Connection _lookupChanged;
    std::vector<std::function<void()>> _taps;
    QStringList _chipTexts;
    QSet<int> _unfolded;  // code blocks shown whole, by block index
    bool _building = false;
    bool _built = false;
    bool _constructing = true;
    QString _builtLook;  // font and colours of the last build
    QPointer<QTextDocument> _pending;
    std::unique_ptr<Build> _build;  // the build still under way
    QTimer _stepping;
    // While the text settles: the height laid out so far, and the height the text shown before
    // had (kept so that what sits below does not move up and down again).
    qreal _laidHeight = 0;
    int _floor = 0;
    bool _whole = true;
    int _settleTo = 0;       // the position the idle steps have asked to be laid out
    bool _stepped = false;   // the text took idle steps to settle
    bool _adopting = false;
    QTimer _settling;
};

}  // namespace vantery::work
