#pragma once

// The view of one page body: the host's web view, labelled for screen readers, with the
// app's theme and locale kept in step.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "vantery/features/pages/application/editor/page_body_controller.h"
#include "vantery/features/pages/domain/editor/editor_protocol.h"

namespace vantery::pages {

class PageBodyEditor : public QWidget {
    Q_OBJECT
public:
    // Owners may free the controller before the view's deferred deletion: the view then
    // leaves it alone.
    explicit PageBodyEditor(PageBodyController &controller, QWidget *parent = nullptr);
    ~PageBodyEditor() override;

    PageBodyController *controller() const { return _controller; }
    // The web view of the host (built once).
    QWidget *webView() const { return _webView; }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    void endTypingAhead();
    bool typedHere(QObject *receiver) const;
    QPointer<PageBodyController> _controller;
    QWidget *_webView = nullptr;
    // The theme's surface over the web view until its page is ready: the engine's first frames
    // of a new page are white.
    QWidget *_cover = nullptr;
    // An editor that opens for typing holds the keys typed before its page has its content:
    // they are its text, not the screen's shortcuts.
    bool _typingAhead = false;
    bool _hadFocus = false;
    QString _typed;
};

// The theme of the editor page from the palette and font at `context`.
EditorTheme editorThemeOf(const QWidget *context);
// The locale of the editor page: language, direction and the editor's texts.
EditorLocale editorLocaleOf(const QWidget *context);

}  // namespace vantery::pages
