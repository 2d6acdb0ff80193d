// The compiled-in embed allow-list. The embed host page and the backend carry the same
// document; keep the three copies identical.

namespace vantery::link_previews {

// Needed before the definition: a const object at namespace scope has internal linkage by default,
// and this earlier extern declaration gives it external linkage. Without it the reference in
// embed_allowlist.cpp would not link.
extern const char *const kEmbedAllowlistDocument;

const char *const kEmbedAllowlistDocument = R"json({
  "$comment": "Services whose players and posts may load inside a link preview card.",
  "version": 1,
  "events": ["ready", "play", "pause", "ended", "resize", "fullscreen", "error"],
  "commands": ["play", "pause", "exitFullscreen"],
  "errors": ["config", "provider", "params", "script", "player"],
  "commonParams": {"autoplay": {"pattern": "^1$"}},
  "providers": [
    {
      "name": "youtube", "label": "YouTube", "kind": "video", "aspect": "16:9",
      "params": {
        "id": {"pattern": "^[A-Za-z0-9_-]{11}$", "required": true},
        "start": {"pattern": "^[0-9]{1,6}$"}
      },
      "links": [
        {"hosts": ["youtube.com", "www.youtube.com", "m.youtube.com", "music.youtube.com"],
         "path": "^/watch/?$", "params": {"id": "{q:v}"}},
        {"hosts": ["youtube.com", "www.youtube.com", "m.youtube.com", "music.youtube.com"],
         "path": "^/(?:shorts|embed|live|v)/([A-Za-z0-9_-]{11})/?$", "params": {"id": "{1}"}},
        {"hosts": ["youtu.be"], "path": "^/([A-Za-z0-9_-]{11})/?$", "params": {"id": "{1}"}},
        {"hosts": ["youtube-nocookie.com", "www.youtube-nocookie.com"],
         "path": "^/embed/([A-Za-z0-9_-]{11})/?$", "params": {"id": "{1}"}}
      ],
      "frameHosts": ["youtube-nocookie.com", "youtube.com"],
      "player": "https://www.youtube-nocookie.com",
      "scripts": ["https://www.youtube.com/iframe_api"],
      "csp": ["https://www.youtube.com", "https://www.youtube-nocookie.com", "https://s.ytimg.com"]
    },
    {
      "name": "vimeo", "label": "Vimeo", "kind": "video", "aspect": "16:9",
      "params": {
        "id": {"pattern": "^[0-9]{1,12}$", "required": true},
        "h": {"pattern": "^[0-9a-fA-F]{6,20}$"},
        "start": {"pattern": "^[0-9]{1,6}$"}
      },
      "links": [
        {"hosts": ["vimeo.com", "www.vimeo.com"], "path": "^/([0-9]{1,12})/?$", "params": {"id": "{1}"}},
        {"hosts": ["vimeo.com", "www.vimeo.com"], "path": "^/([0-9]{1,12})/([0-9a-fA-F]{6,20})/?$",
         "params": {"id": "{1}", "h": "{2}"}},
        {"hosts": ["vimeo.com", "www.vimeo.com"], "path": "^/channels/[^/]+/([0-9]{1,12})/?$",
         "params": {"id": "{1}"}},
        {"hosts": ["vimeo.com", "www.vimeo.com"], "path": "^/groups/[^/]+/videos/([0-9]{1,12})/?$",
         "params": {"id": "{1}"}},
        {"hosts": ["player.vimeo.com"], "path": "^/video/([0-9]{1,12})/?$", "params": {"id": "{1}", "h": "{q:h}"}}
      ],
      "frameHosts": ["player.vimeo.com"],
      "player": "https://player.vimeo.com",
      "scripts": ["https://player.vimeo.com/api/player.js"],
      "csp": ["https://player.vimeo.com"]
    },
    {
      "name": "loom", "label": "Loom", "kind": "video", "aspect": "16:9",
      "params": {"id": {"pattern": "^[0-9a-f]{32}$", "required": true}},
      "links": [
        {"hosts": ["loom.com", "www.loom.com"], "path": "^/(?:share|embed)/([0-9a-f]{32})/?$", "params": {"id": "{1}"}}
      ],
      "frameHosts": ["loom.com"],
      "player": "https://www.loom.com",
      "scripts": [],
      "csp": ["https://www.loom.com"]
    },
    {
      "name": "tiktok", "label": "TikTok", "kind": "video", "aspect": "9:16",
      "params": {"id": {"pattern": "^[0-9]{10,25}$", "required": true}},
      "links": [
        {"hosts": ["tiktok.com", "www.tiktok.com", "m.tiktok.com"],
         "path": "^/@[A-Za-z0-9_.]{1,30}/video/([0-9]{10,25})/?$", "params": {"id": "{1}"}},
        {"hosts": ["tiktok.com", "www.tiktok.com", "m.tiktok.com"],
         "path": "^/(?:player/v1|embed/v2|embed)/([0-9]{10,25})/?$", "params": {"id": "{1}"}}
      ],
      "frameHosts": ["tiktok.com"],
      "player": "https://www.tiktok.com",
      "scripts": [],
      "csp": ["https://www.tiktok.com"]
    },
    {
      "name": "reddit", "label": "Reddit", "kind": "post",
      "params": {"url": {"pattern": "^https://www\\.reddit\\.com/(?:r/[A-Za-z0-9_]{2,21}|user/[A-Za-z0-9_]{3,20})/comments/[a-z0-9]{1,12}/$", "required": true}},
      "links": [
        {"hosts": ["reddit.com", "www.reddit.com", "old.reddit.com", "new.reddit.com", "np.reddit.com"],
         "path": "^/r/([A-Za-z0-9_]{2,21})/comments/([a-z0-9]{1,12})(?:/[^/]*)?/?$",
         "params": {"url": "https://www.reddit.com/r/{1}/comments/{2}/"}},
        {"hosts": ["reddit.com", "www.reddit.com", "old.reddit.com", "new.reddit.com", "np.reddit.com"],
         "path": "^/(?:user|u)/([A-Za-z0-9_]{3,20})/comments/([a-z0-9]{1,12})(?:/[^/]*)?/?$",
         "params": {"url": "https://www.reddit.com/user/{1}/comments/{2}/"}}
      ],
      "frameHosts": ["embed.reddit.com", "redditmedia.com"],
      "player": "https://embed.reddit.com",
      "scripts": ["https://embed.reddit.com/widgets.js"],
      "csp": ["https://embed.reddit.com", "https://www.redditstatic.com"]
    },
    {
      "name": "threads", "label": "Threads", "kind": "post",
      "params": {"url": {"pattern": "^https://www\\.threads\\.net/@[A-Za-z0-9_.]{1,30}/post/[A-Za-z0-9_-]{5,20}$", "required": true}},
      "links": [
        {"hosts": ["threads.net", "www.threads.net", "threads.com", "www.threads.com"],
         "path": "^/(@[A-Za-z0-9_.]{1,30})/post/([A-Za-z0-9_-]{5,20})/?$",
         "params": {"url": "https://www.threads.net/{1}/post/{2}"}}
      ],
      "frameHosts": ["threads.net", "threads.com"],
      "player": "https://www.threads.net",
      "scripts": ["https://www.threads.net/embed.js"],
      "csp": ["https://www.threads.net"]
    },
    {
      "name": "instagram", "label": "Instagram", "kind": "post",
      "params": {"url": {"pattern": "^https://www\\.instagram\\.com/(?:p|reel|tv)/[A-Za-z0-9_-]{5,40}/$", "required": true}},
      "links": [
        {"hosts": ["instagram.com", "www.instagram.com"],
         "path": "^/(?:[A-Za-z0-9_.]{1,30}/)?(p|reel|tv)/([A-Za-z0-9_-]{5,40})/?$",
         "params": {"url": "https://www.instagram.com/{1}/{2}/"}},
        {"hosts": ["instagram.com", "www.instagram.com"],
         "path": "^/(?:[A-Za-z0-9_.]{1,30}/)?reels/([A-Za-z0-9_-]{5,40})/?$",
         "params": {"url": "https://www.instagram.com/reel/{1}/"}}
      ],
      "frameHosts": ["instagram.com"],
      "player": "https://www.instagram.com",
      "scripts": ["https://www.instagram.com/embed.js"],
      "csp": ["https://www.instagram.com"]
    },
    {
      "name": "facebook", "label": "Facebook", "kind": "post",
      "params": {"url": {"pattern": "^https://www\\.facebook\\.com/(?:[A-Za-z0-9.]{1,80}/(?:posts|videos)/[A-Za-z0-9]{1,100}|reel/[0-9]{1,25})/$", "required": true}},
      "links": [
        {"hosts": ["facebook.com", "www.facebook.com", "m.facebook.com", "web.facebook.com"],
         "path": "^/([A-Za-z0-9.]{1,80})/(posts|videos)/([A-Za-z0-9]{1,100})/?$",
         "params": {"url": "https://www.facebook.com/{1}/{2}/{3}/"}},
        {"hosts": ["facebook.com", "www.facebook.com", "m.facebook.com", "web.facebook.com"],
         "path": "^/([A-Za-z0-9.]{1,80})/videos/[^/]{1,200}/([0-9]{1,25})/?$",
         "params": {"url": "https://www.facebook.com/{1}/videos/{2}/"}},
        {"hosts": ["facebook.com", "www.facebook.com", "m.facebook.com", "web.facebook.com"],
         "path": "^/reel/([0-9]{1,25})/?$", "params": {"url": "https://www.facebook.com/reel/{1}/"}}
      ],
      "frameHosts": ["facebook.com"],
      "player": "https://www.facebook.com",
      "scripts": ["https://connect.facebook.net/en_US/sdk.js"],
      "csp": ["https://www.facebook.com", "https://connect.facebook.net"]
    },
    {
      "name": "x", "label": "X", "kind": "post",
      "params": {"url": {"pattern": "^https://x\\.com/[A-Za-z0-9_]{1,15}/status/[0-9]{1,20}$", "required": true}},
      "links": [
        {"hosts": ["x.com", "www.x.com", "mobile.x.com", "twitter.com", "www.twitter.com", "mobile.twitter.com"],
         "path": "^/([A-Za-z0-9_]{1,15})/status(?:es)?/([0-9]{1,20})/?$",
         "params": {"url": "https://x.com/{1}/status/{2}"}},
        {"hosts": ["x.com", "www.x.com", "mobile.x.com", "twitter.com", "www.twitter.com", "mobile.twitter.com"],
         "path": "^/i/web/status/([0-9]{1,20})/?$", "params": {"url": "https://x.com/i/status/{1}"}}
      ],
      "frameHosts": ["platform.twitter.com", "platform.x.com"],
      "player": "https://platform.twitter.com",
      "scripts": ["https://platform.twitter.com/widgets.js"],
      "csp": ["https://platform.twitter.com", "https://syndication.twitter.com"]
    },
    {
      "name": "stub", "label": "Stub", "kind": "video", "aspect": "16:9", "testOnly": true,
      "params": {"id": {"pattern": "^[a-z0-9-]{1,32}$", "required": true}},
      "links": [],
      "player": "", "scripts": [], "csp": []
    }
  ]
})json";

}  // namespace vantery::link_previews
