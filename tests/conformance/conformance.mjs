// Drives the standalone stand-in backend with the backend platform's official JavaScript
// client, as an outside program would: auth, table reads and writes, procedures, realtime,
// storage, and the refusals the real service gives. One line per check; exit code 1 when a
// check fails.
//
//   node conformance.mjs <vantery_stand_in_server> <seed.json>
//   CONFORMANCE_DEBUG=1 node conformance.mjs ...   also prints the realtime client's own log

import { existsSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { randomUUID } from 'node:crypto';
import assert from 'node:assert/strict';

if (!existsSync(new URL('./node_modules/@supabase/supabase-js/package.json', import.meta.url))) {
  console.error('conformance: the npm packages are missing; scripts/install-deps.sh installs them');
  process.exit(1);
}
const { createClient } = await import('@supabase/supabase-js');
const { default: WebSocket } = await import('ws');

const [serverPath, seedPath] = process.argv.slice(2);
if (!serverPath || !seedPath) {
  console.error('usage: node conformance.mjs <vantery_stand_in_server> <seed.json>');
  process.exit(2);
}

const ORG = 'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa';
const GENERAL = 'cccccccc-cccc-4ccc-8ccc-000000000001';
const BOARD = 'cccccccc-cccc-4ccc-8ccc-000000000002';
const ALICE = '11111111-1111-4111-8111-111111111111';
const BOB = '22222222-2222-4222-8222-222222222222';
const CAROL = '33333333-3333-4333-8333-333333333333';
const ELSEWHERE = 'cccccccc-cccc-4ccc-8ccc-000000000003';
const ALICE_IN_GENERAL_EMAIL = 'alice@example.test';

let passed = 0;
let failed = 0;
async function check(name, body) {
  try {
    await body();
    passed += 1;
    console.log(`ok - ${name}`);
  } catch (error) {
    failed += 1;
    const why = error && error.code === 'ERR_ASSERTION' && 'actual' in error
      ? `${JSON.stringify(error.actual)} where ${JSON.stringify(error.expected)} was expected`
      : error && error.message ? error.message.split('\n')[0] : String(error);
    console.log(`not ok - ${name}: ${why}`);
  }
}

// Waits for a condition, never for a fixed time; gives up after `ms`.
async function until(what, condition, ms = 10000) {
  const started = Date.now();
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() - started > ms) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

function startServer() {
  return new Promise((resolve, reject) => {
    const child = spawn(serverPath, [seedPath], { stdio: ['ignore', 'pipe', 'inherit'] });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`the stand-in exited with ${code}`)));
    createInterface({ input: child.stdout }).once('line', (line) => resolve({ child, ready: JSON.parse(line) }));
  });
}

const { child, ready } = await startServer();
const url = ready.url;
const anonKey = ready.anon_key;
const options = {
  auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  realtime: { transport: WebSocket, params: { eventsPerSecond: 100 }, ...(process.env.CONFORMANCE_DEBUG ? { logger: (k, m, d) => console.log('  ', k, m, String(JSON.stringify(d)).slice(0, 200)) } : {}) },
};
const clients = [];
function client() {
  const c = createClient(url, anonKey, options);
  clients.push(c);
  return c;
}
async function signedIn(email, password, kept) {
  const c = client();
  const { error } = await c.auth.signInWithPassword({ email, password });
  if (error) throw error;
  // The client closes its socket with its last channel and is slow to open it again: one
  // channel stays joined for the whole run. It is one the user may join (the service refuses
  // a topic of no known kind) and that no check below joins again (the client hands back
  // the joined channel of a topic).
  const { status, err } = await subscribe(c.channel(kept, { config: { private: true } }));
  if (status !== 'SUBSCRIBED') throw new Error(`${email} could not keep ${kept}: ${status} ${err && err.message}`);
  return c;
}
function must({ data, error }) {
  if (error) throw new Error(`${error.code || error.statusCode || ''} ${error.message}`);
  return data;
}
// The HTTP status of a storage error (a download's error carries the response itself).
function statusOf(error) {
  return error && (error.status ?? (error.originalError && error.originalError.status));
}
// Resolves with the status of a subscription: 'SUBSCRIBED', 'CHANNEL_ERROR' or 'TIMED_OUT'.
function subscribe(channel) {
  return new Promise((resolve) => {
    channel.subscribe((status, err) => {
      if (status !== 'CLOSED') resolve({ status, err });
    });
  });
}

const alice = await signedIn(ALICE_IN_GENERAL_EMAIL, 'alice-pass-1', `room:${BOARD}`);
const bob = await signedIn('bob@example.test', 'bob-pass-1', `user:${BOB}`);
const carol = await signedIn('carol@example.test', 'carol-pass-1', `room:${ELSEWHERE}`);

// --- Auth ---------------------------------------------------------------------------------
await check('auth: sign-in, refresh and sign-out', async () => {
  const c = client();
  const signIn = must(await c.auth.signInWithPassword({ email: 'bob@example.test', password: 'bob-pass-1' }));
  assert.equal(signIn.user.id, BOB);
  const refreshed = must(await c.auth.refreshSession());
  assert.notEqual(refreshed.session.refresh_token, signIn.session.refresh_token);
  assert.equal(refreshed.user.id, BOB);
  // This session only: a global sign-out ends bob's other sessions, the one the checks below use.
  const { error } = await c.auth.signOut({ scope: 'local' });
  assert.equal(error, null);
  const again = await c.auth.refreshSession({ refresh_token: refreshed.session.refresh_token });
  assert.ok(again.error, 'a refresh token outlived its sign-out');
});

await check('auth: a wrong password is refused', async () => {
  const { error } = await client().auth.signInWithPassword({ email: 'bob@example.test', password: 'nope' });
  assert.ok(error);
  assert.equal(error.status, 400);
});

// --- Selects ------------------------------------------------------------------------------
await check('select: filters and order, private rows invisible', async () => {
  const rows = must(await bob.from('conversations').select('id,name').eq('org_id', ORG).order('name'));
  assert.deepEqual(rows.map((r) => r.name), ['general']);
  const mine = must(await alice.from('conversations').select('name').eq('org_id', ORG).order('name', { ascending: false }));
  assert.deepEqual(mine.map((r) => r.name), ['general', 'board']);
});

await check('select: ranges with an exact count', async () => {
  const { data, count, error } = await alice
    .from('org_members')
    .select('id', { count: 'exact' })
    .eq('org_id', ORG)
    .order('id')
    .range(0, 1);
  assert.equal(error, null);
  assert.equal(data.length, 2);
  assert.equal(count, 3);
});

await check('select: a head request counts without rows', async () => {
  const { data, count, error } = await alice.from('org_members').select('*', { count: 'exact', head: true }).eq('org_id', ORG);
  assert.equal(error, null);
  assert.equal(count, 3);
  assert.equal(data, null);
});

await check('select: embeds, in and ilike filters, single', async () => {
  const rows = must(await alice.from('conversation_members').select('user_id, conversations(name)').in('conversation_id', [GENERAL, BOARD]).order('user_id'));
  assert.ok(rows.every((r) => r.conversations && typeof r.conversations.name === 'string'));
  const one = must(await alice.from('conversations').select('id').ilike('name', 'GEN%').single());
  assert.equal(one.id, GENERAL);
});

// --- Procedures and writes ----------------------------------------------------------------
const rootId = randomUUID();
await check('procedure: send_message answers with the stored row', async () => {
  const row = must(await bob.rpc('send_message', { p_conversation_id: GENERAL, p_body: 'hello from js', p_id: rootId }));
  assert.equal(row.id, rootId);
  assert.equal(row.sender_id, BOB);
  const counts = must(await alice.rpc('unread_counts', { p_org_id: ORG }));
  assert.ok(counts.find((c) => c.conversation_id === GENERAL).unread_count >= 1);
});

await check('write: insert and update with returning', async () => {
  const reaction = must(await alice.from('reactions').insert({ message_id: rootId, emoji: '👍' }).select().single());
  assert.equal(reaction.user_id, ALICE);
  assert.equal(reaction.conversation_id, GENERAL);
  const edited = must(await bob.from('messages').update({ body: 'edited from js' }).eq('id', rootId).select('id, body'));
  assert.deepEqual(edited, [{ id: rootId, body: 'edited from js' }]);
  const duplicate = await alice.from('reactions').insert({ message_id: rootId, emoji: '👍' }).select().single();
  assert.equal(duplicate.error.code, '23505');
});

await check('write: another member\'s message is not edited', async () => {
  const rows = must(await alice.from('messages').update({ body: 'not mine' }).eq('id', rootId).select('id'));
  assert.deepEqual(rows, []);
});

// --- Realtime -----------------------------------------------------------------------------
await check('realtime: database changes with a filter, converted through their columns', async () => {
  const seen = [];
  const channel = alice
    .channel(`room:${GENERAL}`, { config: { private: true } })
    .on('postgres_changes', { event: '*', schema: 'public', table: 'messages', filter: `conversation_id=eq.${GENERAL}` }, (p) => seen.push(p));
  const { status } = await subscribe(channel);
  assert.equal(status, 'SUBSCRIBED');
  const id = randomUUID();
  must(await bob.rpc('send_message', { p_conversation_id: GENERAL, p_body: 'live', p_id: id }));
  const insert = await until('the insert', () => seen.find((p) => p.eventType === 'INSERT' && p.new.id === id));
  assert.equal(insert.new.body, 'live');
  assert.equal(insert.table, 'messages');
  assert.equal(typeof insert.commit_timestamp, 'string');
  must(await bob.rpc('edit_message', { p_message_id: id, p_body: 'live, edited' }));
  const update = await until('the update', () => seen.find((p) => p.eventType === 'UPDATE' && p.new.id === id));
  assert.equal(update.new.body, 'live, edited');
  assert.equal(update.old.id, id);
  await alice.removeChannel(channel);
});

await check('realtime: broadcast between two clients', async () => {
  const topic = `room:${GENERAL}`;
  const got = [];
  const listening = alice.channel(topic, { config: { private: true } }).on('broadcast', { event: 'wave' }, (m) => got.push(m.payload));
  const sending = bob.channel(topic, { config: { private: true } });
  assert.equal((await subscribe(listening)).status, 'SUBSCRIBED');
  assert.equal((await subscribe(sending)).status, 'SUBSCRIBED');
  const sent = await sending.send({ type: 'broadcast', event: 'wave', payload: { from: 'bob' } });
  assert.equal(sent, 'ok');
  await until('the broadcast', () => got.length > 0);
  // Listeners are told who really sent it, whatever the payload says.
  assert.deepEqual(got[0], { from: 'bob', sender_id: BOB });
  await alice.removeChannel(listening);
  await bob.removeChannel(sending);
});

await check('realtime: presence', async () => {
  // A presence key is its user's own id: the service refuses another's.
  const topic = `org:${ORG}`;
  const watcher = alice.channel(topic, { config: { private: true, presence: { key: ALICE } } });
  watcher.on('presence', { event: 'sync' }, () => {});
  const tracked = bob.channel(topic, { config: { private: true, presence: { key: BOB } } });
  assert.equal((await subscribe(watcher)).status, 'SUBSCRIBED');
  assert.equal((await subscribe(tracked)).status, 'SUBSCRIBED');
  assert.equal(await tracked.track({ status: 'online' }), 'ok');
  await until('bob in the presence state', () => (watcher.presenceState()[BOB] || []).some((m) => m.status === 'online'));
  await tracked.untrack();
  await until('bob gone from the presence state', () => !watcher.presenceState()[BOB]);
  await alice.removeChannel(watcher);
  await bob.removeChannel(tracked);
});

await check('realtime: a private channel of one\'s own is joined', async () => {
  const mine = carol.channel(`user:${CAROL}`, { config: { private: true } });
  assert.equal((await subscribe(mine)).status, 'SUBSCRIBED');
  await carol.removeChannel(mine);
  const room = bob.channel(`room:${GENERAL}`, { config: { private: true } });
  assert.equal((await subscribe(room)).status, 'SUBSCRIBED');
  const org = bob.channel(`org:${ORG}`, { config: { private: true } });
  assert.equal((await subscribe(org)).status, 'SUBSCRIBED');
  for (const channel of [room, org]) await bob.removeChannel(channel);
});

for (const [name, who, topic] of [
  ['another user\'s user channel', () => bob, `user:${ALICE}`],
  ['an organisation one is not a member of', () => carol, `org:${ORG}`],
  ['a conversation one cannot read', () => bob, `room:${BOARD}`],
  ['a project one cannot read', () => bob, `project:${randomUUID()}`],
]) {
  await check(`refused: joining ${name} as a private channel`, async () => {
    const c = who();
    const channel = c.channel(topic, { config: { private: true } });
    const { status, err } = await subscribe(channel);
    assert.equal(status, 'CHANNEL_ERROR');
    assert.match(String(err && err.message), /Unauthorized/);
    await c.removeChannel(channel);
  });
}

await check('realtime: the client speaks its default protocol version, 2.0.0', async () => {
  assert.match(alice.realtime.endpointURL(), /[?&]vsn=2\.0\.0(&|$)/);
  assert.equal(alice.realtime.isConnected(), true);
});

await check('refused: a socket on another protocol version', async () => {
  const status = await new Promise((resolve) => {
    const socket = new WebSocket(`${url.replace('http', 'ws')}/realtime/v1/websocket?apikey=${anonKey}&vsn=3.0.0`);
    socket.on('unexpected-response', (_req, res) => resolve(res.statusCode));
    socket.on('open', () => {
      socket.close();
      resolve('open');
    });
    socket.on('error', () => {});
  });
  assert.equal(status, 403);
});

await check('realtime: counts pushed on the user channel when a message arrives', async () => {
  const got = [];
  const mine = alice.channel(`user:${ALICE}`, { config: { private: true } }).on('broadcast', { event: 'badge' }, (m) => got.push(m.payload));
  assert.equal((await subscribe(mine)).status, 'SUBSCRIBED');
  must(await bob.rpc('send_message', { p_conversation_id: GENERAL, p_body: 'count me', p_id: randomUUID() }));
  const badge = await until('the badge broadcast', () => got[0]);
  const counts = badge.counts.find((c) => c.conversation_id === GENERAL);
  assert.ok(counts.unread_count >= 1);
  const org = badge.orgs.find((o) => o.org_id === ORG);
  assert.ok(org.badge >= 1 && org.has_unread === true);
  assert.ok(badge.total >= 1);
  await alice.removeChannel(mine);
});

await check('realtime: a thread reply pushes the thread\'s counts to its followers', async () => {
  const root = randomUUID();
  must(await alice.rpc('send_message', { p_conversation_id: GENERAL, p_body: 'a thread to follow', p_id: root }));
  const got = [];
  const mine = alice.channel(`user:${ALICE}`, { config: { private: true } }).on('broadcast', { event: 'badge' }, (m) => got.push(m.payload));
  assert.equal((await subscribe(mine)).status, 'SUBSCRIBED');
  must(await bob.rpc('send_message', { p_conversation_id: GENERAL, p_body: 'a reply', p_id: randomUUID(), p_parent_id: root }));
  const badge = await until('the thread badge broadcast', () => got.find((b) => b.threads && b.threads[root]));
  assert.ok(badge.threads[root].unread_count >= 1);
  assert.ok(badge.counts.find((c) => c.conversation_id === GENERAL));
  await alice.removeChannel(mine);
});

await check('files: a ticket, the bytes to its signed link, completion and a signed download', async () => {
  const bytes = Buffer.from('file bytes through the object store');
  const ticket = must(await alice.functions.invoke('files-upload', {
    body: { conversation_id: GENERAL, file_name: 'notes.txt', content_type: 'text/plain', size_bytes: bytes.length },
  }));
  const put = await fetch(ticket.upload.url, { method: 'PUT', headers: ticket.upload.headers, body: bytes });
  assert.equal(put.status, 200);
  must(await alice.functions.invoke('files-complete', { body: { file_id: ticket.file_id } }));
  const link = must(await bob.functions.invoke('files-download', { body: { file_id: ticket.file_id, disposition: 'inline' } }));
  assert.equal(await (await fetch(link.url)).text(), bytes.toString());
  const rows = must(await bob.from('files').select('id, status').eq('id', ticket.file_id));
  assert.equal(rows[0].status, 'ready');
});

await check('refused: a file over the limit, with the limit in its details', async () => {
  const { error } = await alice.functions.invoke('files-upload', {
    body: { conversation_id: GENERAL, file_name: 'big.mp4', content_type: 'video/mp4', size_bytes: 262144001 },
  });
  assert.ok(error, 'the upload was taken');
  const body = await error.context.json();
  assert.equal(body.error.code, 'too_large');
  assert.equal(body.error.details.max_bytes, 262144000);
});

// --- Refusals of table writes -------------------------------------------------------------
await check('refused: a member renames a channel through the table', async () => {
  const { error } = await bob.from('conversations').update({ name: 'mine-now' }).eq('id', GENERAL).select();
  assert.ok(error, 'the rename went through');
  assert.equal(error.message, 'channel_not_allowed');
  const row = must(await alice.from('conversations').select('name').eq('id', GENERAL).single());
  assert.equal(row.name, 'general');
});

await check('refused: a member archives a channel through the table', async () => {
  const { error } = await bob.from('conversations').update({ is_archived: true }).eq('id', GENERAL).select();
  assert.ok(error, 'the archive went through');
  assert.equal(error.code, '42501');
});

await check('refused: a member makes themselves manager', async () => {
  const { error } = await bob.from('conversation_members').update({ role: 'manager' }).eq('conversation_id', GENERAL).eq('user_id', BOB).select();
  assert.ok(error, 'the promotion went through');
  assert.equal(error.message, 'channel_not_allowed');
});

await check('refused: a member removes another member', async () => {
  const { error } = await bob.from('conversation_members').delete().eq('conversation_id', GENERAL).eq('user_id', ALICE).select();
  assert.ok(error, 'the removal went through');
  const still = must(await alice.from('conversation_members').select('user_id').eq('conversation_id', GENERAL).eq('user_id', ALICE));
  assert.equal(still.length, 1);
});

await check('allowed: an owner renames the channel through the table', async () => {
  const rows = must(await alice.from('conversations').update({ name: 'general-2' }).eq('id', GENERAL).select('name'));
  assert.deepEqual(rows, [{ name: 'general-2' }]);
  must(await alice.from('conversations').update({ name: 'general' }).eq('id', GENERAL).select('name'));
});

// --- Wiki pages ---------------------------------------------------------------------------
await check('pages: a version-guarded update, a stale one, and the page procedures', async () => {
  const cols = 'id, org_id, conversation_id, parent_id, title, position, version, created_by, updated_by, updated_via_agent, created_at, updated_at, is_home, body';
  const page = must(await bob.from('pages').insert({ conversation_id: GENERAL, parent_id: null, title: 'From js', position: 0, body: '' }).select(cols).single());
  assert.equal(page.version, 1);
  assert.equal(page.org_id, ORG);
  assert.equal(page.created_by, BOB);
  const saved = must(await bob.from('pages').update({ title: 'From js', body: 'one' }).eq('id', page.id).eq('version', 1).select(cols));
  assert.equal(saved.length, 1);
  assert.equal(saved[0].version, 2);
  const stale = must(await bob.from('pages').update({ body: 'late' }).eq('id', page.id).eq('version', 1).select(cols));
  assert.deepEqual(stale, []);
  const tooLong = await bob.from('pages').update({ title: 'x'.repeat(201) }).eq('id', page.id).eq('version', 2).select(cols);
  assert.equal(tooLong.error.code, '23514');
  assert.ok(tooLong.error.message.includes('pages_title_check'));
  const positions = must(await bob.rpc('reorder_page', { p_page_id: page.id, p_index: 0 }));
  assert.ok(positions.some((p) => p.page_id === page.id && p.page_position === 0));
  const hits = must(await bob.rpc('search_pages', { p_org_id: ORG, p_query: 'from', p_limit: 20 }));
  assert.ok(hits.some((h) => h.id === page.id && h.title_highlight.includes('\ue000')));
  const refused = await alice.rpc('delete_page', { p_page_id: randomUUID() });
  assert.equal(refused.error.code, 'P0002');
  must(await bob.rpc('delete_page', { p_page_id: page.id }));
});

// --- Deleting a message -------------------------------------------------------------------
await check('delete: a tombstone keeps the thread replies', async () => {
  const root = randomUUID();
  const reply = randomUUID();
  must(await bob.rpc('send_message', { p_conversation_id: GENERAL, p_body: 'root to delete', p_id: root }));
  must(await alice.rpc('send_message', { p_conversation_id: GENERAL, p_body: 'a reply', p_id: reply, p_parent_id: root }));
  must(await bob.rpc('delete_message', { p_message_id: root }));
  const rows = must(await alice.from('messages').select('id, body, deleted_at, parent_id').in('id', [root, reply]).order('created_at'));
  assert.equal(rows.length, 2);
  assert.equal(rows[0].id, root);
  assert.ok(rows[0].deleted_at);
  assert.equal(rows[0].body, '');
  assert.equal(rows[1].body, 'a reply');
});

// --- Storage ------------------------------------------------------------------------------
// The files bucket keeps only what a file row of the writer's declares: the bytes of its type
// and size, at its key "<org>/<file id>".
async function aliceFile(name, text, conversation = GENERAL) {
  const ticket = must(await alice.functions.invoke('files-upload', {
    body: { conversation_id: conversation, file_name: name, content_type: 'text/plain', size_bytes: Buffer.byteLength(text) },
  }));
  return `${ORG}/${ticket.file_id}`;
}
const objectPath = await aliceFile('notes.txt', 'hello storage');
await check('storage: upload, signed download, remove', async () => {
  const uploaded = must(await alice.storage.from('files').upload(objectPath, Buffer.from('hello storage'), { contentType: 'text/plain' }));
  assert.equal(uploaded.path, objectPath);
  assert.equal(uploaded.fullPath, `files/${objectPath}`);
  const downloaded = must(await alice.storage.from('files').download(objectPath));
  assert.equal(await downloaded.text(), 'hello storage');
  const signed = must(await alice.storage.from('files').createSignedUrl(objectPath, 60));
  const response = await fetch(signed.signedUrl);
  assert.equal(response.status, 200);
  assert.equal(await response.text(), 'hello storage');
  const many = must(await alice.storage.from('files').createSignedUrls([objectPath, `${ORG}/missing.txt`], 60));
  assert.ok(many[0].signedUrl);
  assert.ok(many[1].error);
  const removed = must(await alice.storage.from('files').remove([objectPath]));
  assert.equal(removed.length, 1);
  const gone = await alice.storage.from('files').download(objectPath);
  assert.ok(gone.error);
  assert.equal(statusOf(gone.error), 404);
});

// Emoji pictures are added only through the emoji function: a user's own avatar folder is
// the bucket a member writes directly.
await check('storage: a signed upload link, and a duplicate refused', async () => {
  const path = `${ALICE}/upload-${randomUUID()}.png`;
  const link = must(await alice.storage.from('avatars').createSignedUploadUrl(path));
  const done = must(await alice.storage.from('avatars').uploadToSignedUrl(path, link.token, Buffer.from('png bytes'), { contentType: 'image/png' }));
  assert.equal(done.path, path);
  const again = await alice.storage.from('avatars').upload(path, Buffer.from('png bytes'), { contentType: 'image/png' });
  assert.equal(again.error.status, 409);
  assert.equal(again.error.message, 'The resource already exists');
  const emoji = await alice.storage.from('emoji').upload(`${ORG}/upload-${randomUUID()}.png`, Buffer.from('png bytes'), { contentType: 'image/png' });
  assert.equal(emoji.error.status, 403);
});

await check('storage: size limits and content types refused with the service\'s errors', async () => {
  const big = await alice.storage.from('avatars').upload(`${ALICE}/big.png`, Buffer.alloc(2 * 1024 * 1024 + 1), { contentType: 'image/png' });
  assert.equal(big.error.status, 413);
  assert.equal(big.error.message, 'The object exceeded the maximum allowed size');
  const svg = await alice.storage.from('avatars').upload(`${ALICE}/drawing.svg`, Buffer.from('<svg/>'), { contentType: 'image/svg+xml' });
  assert.equal(svg.error.status, 415);
  const missing = await alice.storage.from('nowhere').download('x.txt');
  assert.equal(statusOf(missing.error), 404);
});

await check('storage: another organisation\'s objects are out of reach', async () => {
  const path = await aliceFile('private.txt', 'harbour only');
  must(await alice.storage.from('files').upload(path, Buffer.from('harbour only'), { contentType: 'text/plain' }));
  const read = await carol.storage.from('files').download(path);
  assert.equal(statusOf(read.error), 404);
  const write = await carol.storage.from('files').upload(`${ORG}/intruder.txt`, Buffer.from('x'), { contentType: 'text/plain' });
  assert.equal(write.error.status, 403);
  const removed = must(await carol.storage.from('files').remove([path]));
  assert.deepEqual(removed, []);
});

await check('storage: an expired signed link is refused', async () => {
  const path = await aliceFile('short.txt', 'soon gone');
  must(await alice.storage.from('files').upload(path, Buffer.from('soon gone'), { contentType: 'text/plain' }));
  const signed = must(await alice.storage.from('files').createSignedUrl(path, 1));
  await until('the link to expire', async () => (await fetch(signed.signedUrl)).status === 400, 5000);
  const body = await (await fetch(signed.signedUrl)).json();
  assert.equal(body.error, 'InvalidJWT');
  assert.equal(body.message, 'jwt expired');
  const tampered = await fetch(signed.signedUrl.replace(/token=[^&]+/, 'token=forged'));
  assert.equal(tampered.status, 400);
});

// --- Refusals, part 2: the rows of the stand-in's own table test (refusals_test.cpp) -------
const OTHER_ORG = 'bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb';
// What a refused write answers: the PostgREST code (403 42501 unless told otherwise).
async function refused(what, { status = 403, code = '42501', message } = {}) {
  const { error, status: got } = await what;
  assert.ok(error, 'the write went through');
  assert.equal(got ?? error.status, status);
  assert.equal(error.code, code);
  if (message) assert.equal(error.message, message);
}
const adas = randomUUID();
must(await alice.rpc('send_message', { p_conversation_id: GENERAL, p_body: 'Welcome to Harbour! The Q3 budget is ready.', p_id: adas }));
const bens = randomUUID();
must(await bob.rpc('send_message', { p_conversation_id: GENERAL, p_body: 'mine', p_id: bens }));

await check('refused: rows naming another organisation than their conversation\'s', async () => {
  await refused(bob.from('messages').insert({ id: randomUUID(), org_id: OTHER_ORG, conversation_id: GENERAL, body: 'forged' }).select());
  await refused(bob.from('messages').update({ org_id: OTHER_ORG }).eq('id', bens).select());
  await refused(bob.from('reactions').insert({ message_id: adas, emoji: '👍', org_id: OTHER_ORG }).select());
  await refused(alice.from('reactions').insert({ message_id: adas, emoji: '👍', conversation_id: BOARD }).select());
  const forged = must(await alice.from('messages').select('id').eq('body', 'forged'));
  assert.deepEqual(forged, []);
  const row = must(await bob.from('messages').select('org_id').eq('id', bens).single());
  assert.equal(row.org_id, ORG);
});

await check('refused: a tombstone brought back through the table', async () => {
  const gone = randomUUID();
  must(await bob.rpc('send_message', { p_conversation_id: GENERAL, p_body: 'soon gone', p_id: gone }));
  must(await bob.rpc('delete_message', { p_message_id: gone }));
  const rows = must(await bob.from('messages').update({ deleted_at: null, body: 'I am back' }).eq('id', gone).select());
  assert.deepEqual(rows, []);
  const row = must(await alice.from('messages').select('body, deleted_at').eq('id', gone).single());
  assert.ok(row.deleted_at);
  assert.equal(row.body, '');
});

await check('refused: storage paths outside the buckets\' rules', async () => {
  const avatar = await bob.storage.from('avatars').upload(`${ALICE}/profile.png`, Buffer.from('png'), { contentType: 'image/png' });
  assert.equal(avatar.error.status, 403);
  must(await bob.storage.from('avatars').upload(`${BOB}/profile.png`, Buffer.from('png'), { contentType: 'image/png', upsert: true }));
  const loose = await bob.storage.from('files').upload('loose.txt', Buffer.from('x'), { contentType: 'text/plain' });
  assert.equal(loose.error.status, 403);
  const madeUp = await bob.storage.from('files').upload(`${ORG}/${randomUUID()}/x.txt`, Buffer.from('x'), { contentType: 'text/plain' });
  assert.equal(madeUp.error.status, 403);
  const ownFile = await aliceFile('own.txt', 'own');
  for (const undeclared of [`${ownFile}/setup.exe`, `${ownFile}.setup.exe`, `${ORG}/x1`]) {
    const below = await alice.storage.from('files').upload(undeclared, Buffer.from('MZ'), { contentType: 'application/x-msdownload' });
    assert.equal(below.error.status, 403, undeclared);
  }
  const adasFile = await aliceFile('kept.txt', 'kept');
  must(await alice.storage.from('files').upload(adasFile, Buffer.from('kept'), { contentType: 'text/plain' }));
  const removed = must(await bob.storage.from('files').remove([adasFile]));
  assert.deepEqual(removed, []);
  assert.equal(await must(await bob.storage.from('files').download(adasFile)).text(), 'kept');
});

await check('refused: a private channel\'s file bytes for those outside it', async () => {
  const path = await aliceFile('board.txt', 'board only', BOARD);
  must(await alice.storage.from('files').upload(path, Buffer.from('board only'), { contentType: 'text/plain' }));
  const read = await bob.storage.from('files').download(path);
  assert.equal(statusOf(read.error), 404);
});

await check('refused: posts, replies, edits and reactions in an archived channel', async () => {
  const mobile = must(await alice.rpc('create_channel', { p_org_id: ORG, p_name: `mobile-${randomUUID().slice(0, 8)}`, p_visibility: 'public', p_description: null, p_is_org_wide: false }));
  must(await alice.rpc('add_channel_members', { p_conversation_id: mobile.id, p_user_ids: [BOB] }));
  const before = randomUUID();
  must(await bob.rpc('send_message', { p_conversation_id: mobile.id, p_body: 'before', p_id: before }));
  must(await alice.rpc('set_channel_archived', { p_conversation_id: mobile.id, p_archived: true }));
  await refused(bob.rpc('send_message', { p_conversation_id: mobile.id, p_body: 'after', p_id: randomUUID() }), { message: 'channel_archived' });
  await refused(bob.rpc('send_message', { p_conversation_id: mobile.id, p_body: 'reply', p_id: randomUUID(), p_parent_id: before }), { message: 'channel_archived' });
  await refused(bob.rpc('edit_message', { p_message_id: before, p_body: 'edited' }), { message: 'channel_archived' });
  await refused(bob.from('messages').update({ body: 'edited' }).eq('id', before).select(), { message: 'channel_archived' });
  await refused(bob.from('reactions').insert({ message_id: before, emoji: '👍' }).select(), { message: 'channel_archived' });
  const row = must(await bob.from('messages').select('body').eq('id', before).single());
  assert.equal(row.body, 'before');
});

await check('refused: a pin through the table in another member\'s name', async () => {
  await refused(bob.from('message_pins').insert({ message_id: adas, pinned_by: ALICE }).select());
  const pins = must(await alice.from('message_pins').select('id').eq('message_id', adas));
  assert.deepEqual(pins, []);
});

await check('refused: the 101st pin through the table', async () => {
  const room = must(await alice.rpc('create_channel', { p_org_id: ORG, p_name: `pins-${randomUUID().slice(0, 8)}`, p_visibility: 'public', p_description: null, p_is_org_wide: false }));
  const ids = Array.from({ length: 101 }, () => randomUUID());
  must(await alice.from('messages').insert(ids.map((id, i) => ({ id, org_id: ORG, conversation_id: room.id, body: `pin ${i}` }))).select('id'));
  must(await alice.from('message_pins').insert(ids.slice(0, 100).map((id) => ({ message_id: id }))).select('id'));
  await refused(alice.from('message_pins').insert({ message_id: ids[100] }).select(), { status: 400, code: 'P0001', message: 'message_pin_limit' });
});

await check('refused: an update the new-row rule refuses fails with 42501', async () => {
  await refused(bob.from('messages').update({ conversation_id: BOARD }).eq('id', bens).select());
  await refused(bob.from('messages').update({ sender_id: ALICE }).eq('id', bens).select());
  const row = must(await bob.from('messages').select('conversation_id, sender_id').eq('id', bens).single());
  assert.deepEqual(row, { conversation_id: GENERAL, sender_id: BOB });
});

await check('search: stop words and operator-like words are not required', async () => {
  for (const [query, found] of [['welcome and harbour', true], ['wel* AND "harbour', true], ['NOT harbour', true], ['welcome OR nothing', false], ['the to', false]]) {
    const hits = must(await bob.rpc('search_messages', { p_org_id: ORG, p_query: query, p_conversation_id: null, p_limit: 30 }));
    assert.equal(hits.some((h) => h.id === adas), found, query);
  }
});

for (const c of clients) {
  await c.removeAllChannels();
  c.realtime.disconnect();
}
child.removeAllListeners('exit');
child.kill('SIGTERM');
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
