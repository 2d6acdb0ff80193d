#pragma once

// A page in a web view names its focused node to a screen reader even while the keyboard is
// elsewhere in the app: with nothing focused inside, the page's document itself says it is
// focused, beside the control that truly is. While the page has no focus, this script keeps its
// focus on an empty element hidden from readers, so no node of the page claims it; when the
// focus comes back, the element that had it (and its selection) has it again.
//
// Injected into the page at its creation, in a world of its own. The element is marked
// "data-vty-away" for the page's own scripts, for which it counts as nothing focused. For the
// web engine's library only: it needs the engine's headers.

#include <QtWebEngineCore/QWebEngineScript>

namespace vantery {

inline constexpr const char *kPageFocusScript = R"js(
(function () {
  var away = null;
  var was = null;
  var range = null;
  function standIn() {
    if (!away || !away.isConnected) {
      away = document.createElement('div');
      away.tabIndex = -1;
      away.setAttribute('aria-hidden', 'true');
      away.setAttribute('data-vty-away', '');
      away.style.cssText = 'position:fixed;left:0;top:0;width:0;height:0;overflow:hidden;outline:none';
      (document.body || document.documentElement).appendChild(away);
    }
    return away;
  }
  function leave() {
    if (document.hasFocus() || !document.documentElement) return;
    var active = document.activeElement;
    if (away && active === away) return;
    was = active && active !== document.body && active !== document.documentElement ? active : null;
    var selection = getSelection();
    range = selection && selection.rangeCount ? selection.getRangeAt(0).cloneRange() : null;
    standIn().focus({ preventScroll: true });
  }
  function back() {
    if (!away || document.activeElement !== away) {
      was = null;
      range = null;
      return;
    }
    var element = was;
    var kept = range;
    was = null;
    range = null;
    if (!element || !element.isConnected) {
      away.blur();
      return;
    }
    element.focus({ preventScroll: true });
    if (kept && document.contains(kept.startContainer) && document.contains(kept.endContainer)) {
      var selection = getSelection();
      selection.removeAllRanges();
      selection.addRange(kept);
    }
  }
  // A blur that moved the focus into a frame of the page leaves the page focused. A focus that
  // comes back before the step runs cancels it: the engine can tell the page it is focused before
  // it tells it the window is active, and the step would then take the focus for good.
  var pending = 0;
  window.addEventListener('blur', function () {
    clearTimeout(pending);
    pending = setTimeout(function () {
      pending = 0;
      leave();
    }, 0);
  });
  window.addEventListener('focus', function () {
    clearTimeout(pending);
    pending = 0;
    back();
  });
  // Keys reach the page only where the app gave them to it: one that finds the stand-in focused
  // (keys still on their way as the view moved, a focus the page was not told of) gives the
  // element its focus back before the key is handled, so its text lands there.
  window.addEventListener('keydown', function () {
    if (away && document.activeElement === away) back();
  }, true);
  // A page shown without the focus never had it to lose.
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', leave);
  else leave();
})();
)js";

// The script above, for a profile's scripts; `everyFrame` for pages whose frames take the focus.
inline QWebEngineScript pageFocusScript(bool everyFrame) {
    QWebEngineScript script;
    script.setName(QStringLiteral("vtyPageFocus"));
    script.setSourceCode(QString::fromLatin1(kPageFocusScript));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(everyFrame);
    return script;
}

}  // namespace vantery
