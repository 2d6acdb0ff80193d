#include "tests/support/stand_in_backend/embed_host_page.h"

namespace vantery::test {

namespace {

// An id of "tall_-" is read as "tall", and an unknown id just reports ready. "silent" and "broken"
// return before the ready report, the others act after it. For "dialogs", yes and a prompt answer
// give 300 + 100 + 9 = 409; both dismissed give 307.
const char *const kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>embed</title>
<style>html,body{margin:0;height:100%;background:#101418;color:#fff;font:14px sans-serif}
#frame{display:flex;align-items:center;justify-content:center;height:100%}</style></head>
<body><div id="frame"><div id="player">player</div></div>
<script>
(function () {
  var q = new URLSearchParams(location.search);
  var id = (q.get('id') || '').replace(/[_-]+$/, '');
  function post(m) { m.vtyEmbed = 1; if (window.vtyEmbedPost) window.vtyEmbedPost(m); }
  window.vtyEmbed = {
    command: function (name) {
      document.getElementById('player').textContent = name;
      if (name === 'pause') post({type: 'pause'});
      if (name === 'play' && id === 'leave') location.href = '/elsewhere';
    }
  };
  document.getElementById('player').textContent = (q.get('p') || '') + ' ' + id;
  window.addEventListener('load', function () {
    if (id === 'silent') return;
    if (id === 'broken') { post({type: 'error', code: 'timeout', detail: 'no player'}); return; }
    post({type: 'ready'});
    if (id === 'tall') post({type: 'resize', height: 5000});
    if (id === 'popup') {
      // Opens on a timer, never on a press of its own.
      var n = 0;
      setInterval(function () {
        n += 1;
        if (n % 2) { window.open('/elsewhere?w=' + n, '_blank'); } else { top.location.href = '/elsewhere?t=' + n; }
      }, 300);
    }
    if (id === 'dialogs') {
      alert('alert');
      var c = confirm('confirm');
      var p = prompt('prompt', 'x');
      post({type: 'resize', height: 300 + (c ? 100 : 0) + (p === null ? 7 : 9)});
    }
  });
})();
</script></body></html>)html";

}  // namespace

void serveEmbedHostPage(StandInBackend &backend) {
    backend.on(QByteArray("GET"), QStringLiteral("/"), StandInReply::text(200, QByteArray(kPage), "text/html; charset=utf-8"));
    // Where "leave" and "popup" end up. It has no script, so it reports nothing once loaded.
    backend.on(QByteArray("GET"), QStringLiteral("/elsewhere"), StandInReply::text(200, QByteArray("<p>elsewhere</p>"), "text/html"));
}

}  // namespace vantery::test
