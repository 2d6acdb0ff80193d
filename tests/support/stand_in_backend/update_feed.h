#pragma once

// An update feed of the stand-in's own, for the app's updater:
//   GET  /updates/linux/appcast.xml      the feed
//   GET  /updates/files/<name>           an item's file
//   POST /stand-in/updates (apikey: the service key) sets the feed:
//   {"signing_key": "<path of an Ed25519 private key in PEM>",
//    "items": [{"version": "0.2.0", "file": "vantery-0.2.0.tar", "bytes": "<text>", "os": "linux",
//               "corrupt": false, "length_delta": 0}]}
// Each file is signed with the key as it is given; "corrupt" flips a bit of what is served,
// "length_delta" changes the length the feed declares.

namespace vantery::test {

class WorldBackend;
void installUpdateFeed(WorldBackend &backend);

}  // namespace vantery::test
