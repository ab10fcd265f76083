// The real host (build/<profile>/host/lexora) with the embedded client, driven through
// WebKitWebDriver: the page API, host commands and events, the sign-in listener, deep links
// from a second launch, the HTTP bridge against the stand-in service, a hidden window shown again, and the
// refusals for sub-frames. Each run uses its own HOME and XDG folders.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { HOST, scratchHome } from '../lib/host-env.mjs';
import { SERVICE } from '../lib/service.mjs';
import { until } from '../lib/wait.mjs';
import { startHost } from '../lib/webdriver.mjs';

const { env, remove } = scratchHome('lexora-host-e2e-');

let host;
let driver;
let output = '';

// Runs an async function body in the page; `done` is the last argument.
function inPage(body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => { ${body} })().then((v) => done({ v }), (e) => done({ e: typeof e === 'string' ? e : String(e) }));`,
    ...args,
  );
}

let standIn;

// tests/e2e/run starts the stand-in service; when this spec runs alone, a minimal server with
// its health route takes the service's address so that the bridge has something in scope.
async function ensureService() {
  try {
    if ((await fetch(`${SERVICE}/healthz`)).ok) return;
  } catch {}
  standIn = createHttpServer((req, res) => {
    res.writeHead(req.url === '/healthz' ? 200 : 404, { 'Content-Type': 'text/plain' });
    res.end(req.url === '/healthz' ? 'ok' : '');
  });
  await new Promise((ok) => standIn.listen(17380, '127.0.0.1', ok));
}

before(async () => {
  assert.ok(existsSync(HOST), `${HOST} is built`);
  await ensureService();
  host = await startHost({ env, onOutput: (d) => (output += d) });
  driver = host.driver;
  await until('the page API', async () => (await driver.executeScript('return typeof window.__LEXORA__')) === 'object');
});

after(async () => {
  await host?.stop();
  standIn?.close();
  remove();
});

test('the host starts with its listener line and serves the embedded client', async () => {
  const m = await until('the start-up line', () => /\[auth_server\] listening on http:\/\/127\.0\.0\.1:(\d+)\n/.exec(output));
  const port = Number(m[1]);
  assert.equal((await inPage('return await window.__LEXORA__.invoke("get_auth_port");')).v, port);
  const url = await driver.getCurrentUrl();
  assert.match(url, /^lexora:\/\/localhost\//);
  // The scheme handler is registered for this user.
  const entry = readFileSync(join(env.XDG_DATA_HOME, 'applications', 'com.lexora.app.desktop'), 'utf8');
  assert.match(entry, new RegExp(`Exec="${HOST}" %u`));
  assert.match(readFileSync(join(env.XDG_CONFIG_HOME, 'mimeapps.list'), 'utf8'),
    /x-scheme-handler\/lexora-desktop=com\.lexora\.app\.desktop/);
});

test('commands answer, unknown ones are refused, facilities work on the embedded origin', async () => {
  const r = await inPage(`
    const api = window.__LEXORA__;
    const out = {};
    out.unknown = await api.invoke('no_such_command').catch((e) => 'rejected: ' + e);
    out.version = await api.invoke('plugin:app|version');
    out.title = await api.invoke('plugin:window|title');
    out.dialog = await api.invoke('plugin:dialog|message', { message: 'x' }).catch((e) => 'rejected: ' + e);
    out.link = await api.invoke('plugin:deep-link|get_current');
    out.badOpen = await api.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }).catch((e) => 'rejected: ' + e);
    out.echo = await new Promise((ok) => {
      api.listen('page-echo', (p, name) => ok([name, p])).then(() => api.emit('page-echo', { a: 1 }));
    });
    out.audio = await api.invoke('pause_system_audio_capture').then(() => 'ok', (e) => 'rejected: ' + e);
    out.updater = await api.invoke('get_updater_state').then((v) => typeof v, (e) => 'rejected: ' + e);
    const t0 = Date.now();
    alert('nothing is shown');
    out.confirm = confirm('really?');
    out.alertReturned = true;
    return out;`);
  assert.equal(r.e, undefined, r.e);
  const out = r.v;
  assert.equal(out.unknown, 'rejected: unknown command: no_such_command');
  assert.match(out.version, /^\d+\.\d+\.\d+/);
  assert.equal(out.title, '');
  assert.match(out.dialog, /^rejected: plugin:dialog\|message not allowed/);
  assert.equal(out.link, null);
  assert.deepEqual(out.echo, ['page-echo', { a: 1 }]);
  assert.match(out.badOpen, /^rejected: only http, https, mailto and tel/);
  assert.notEqual(out.audio, 'rejected: unknown command: pause_system_audio_capture');
  assert.notEqual(out.updater, 'rejected: unknown command: get_updater_state');
  assert.equal(out.confirm, false);
  assert.equal(out.alertReturned, true);
});

test('a sign-in callback on the listener reaches the page as an event and shows the window', async () => {
  const port = Number(/listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(output)[1]);
  await inPage(`
    window.__seen = [];
    await window.__LEXORA__.invoke('plugin:window|hide');
    await window.__LEXORA__.listen('auth-callback', (p, name) => window.__seen.push([name, p]));
    await window.__LEXORA__.listen('auth-error', (p, name) => window.__seen.push([name, p]));`);
  const ok = await fetch(`http://127.0.0.1:${port}/auth-callback?user=%7B%22id%22%3A1%7D`);
  assert.equal(ok.status, 200);
  assert.equal(ok.headers.get('access-control-allow-origin'), '*');
  assert.match(await ok.text(), /登录成功/);
  const denied = await fetch(`http://127.0.0.1:${port}/auth-callback?user=&error=access_denied`);
  assert.equal(denied.status, 200);
  assert.match(await denied.text(), /登录失败，请重试/);
  assert.equal((await fetch(`http://127.0.0.1:${port}/auth-callback`)).status, 400);
  const missing = await fetch(`http://127.0.0.1:${port}/favicon.ico`);
  assert.equal(missing.status, 404);
  assert.equal(missing.headers.get('access-control-allow-origin'), null);
  const seen = await until('both events', async () => {
    const s = await driver.executeScript('return window.__seen');
    return s.length >= 2 && s;
  });
  assert.deepEqual(seen, [
    ['auth-callback', { user: '{"id":1}' }],
    ['auth-error', { error: 'access_denied' }],
  ]);
  assert.equal((await inPage('return await window.__LEXORA__.invoke("plugin:window|is_visible");')).v, true);
});

test('a second launch with a link forwards it, exits 0, and the first instance shows its window', async () => {
  await inPage(`
    window.__links = [];
    window.__users = [];
    await window.__LEXORA__.invoke('plugin:window|hide');
    await window.__LEXORA__.listen('deep-link://new-url', (p) => window.__links.push(p));
    await window.__LEXORA__.listen('auth-callback', (p) => window.__users.push(p.user));`);
  assert.equal((await inPage('return await window.__LEXORA__.invoke("plugin:window|is_visible");')).v, false);
  const link = 'lexora-desktop://auth-callback?user=%7B%22uid%22%3A%22u1%22%7D';
  const second = spawnSync(HOST, [link], { env, timeout: 20000 });
  assert.equal(second.status, 0, String(second.stderr));
  assert.doesNotMatch(String(second.stdout), /listening/);
  const links = await until('the deep-link event', async () => {
    const l = await driver.executeScript('return window.__links');
    return l.length && l;
  });
  assert.deepEqual(links, [[link]]);
  assert.deepEqual(await until('the auth-callback', async () => {
    const u = await driver.executeScript('return window.__users');
    return u.length && u;
  }), ['{"uid":"u1"}']);
  assert.deepEqual((await inPage('return await window.__LEXORA__.invoke("plugin:deep-link|get_current");')).v, [link]);
  assert.equal((await inPage('return await window.__LEXORA__.invoke("plugin:window|is_visible");')).v, true);
  // A plain second launch only shows the window.
  assert.equal(spawnSync(HOST, [], { env, timeout: 20000 }).status, 0);
});

test('the HTTP bridge reaches the stand-in service and refuses everything out of scope', async () => {
  const r = await inPage(`
    const api = window.__LEXORA__;
    const ok = await api.fetch({ url: '${SERVICE}/healthz' });
    const post = await api.invoke('plugin:http|fetch', {
      url: '${SERVICE}/healthz', method: 'POST', body: new Uint8Array([0, 255, 1]),
    });
    const refuse = (url) => api.fetch({ url }).then(() => 'allowed', (e) => e);
    return {
      status: ok.status, bytes: ok.body.byteLength, type: ok.headers['content-type'] ?? null,
      postStatus: post.status,
      otherPort: await refuse('http://127.0.0.1:17381/'),
      userinfo: await refuse('http://user:pw@127.0.0.1:17380/healthz'),
      lookalike: await refuse('http://127.0.0.1.evil.example:17380/'),
      https: await refuse('https://127.0.0.1:17380/'),
      file: await refuse('file:///etc/passwd'),
    };`);
  assert.equal(r.e, undefined, r.e);
  assert.equal(r.v.status, 200);
  assert.ok(r.v.bytes > 0);
  assert.equal(typeof r.v.postStatus, 'number');
  for (const key of ['otherPort', 'userinfo', 'lookalike', 'https', 'file']) {
    assert.match(r.v[key], /^url not allowed by the HTTP scope/, key);
  }
});

test('a page download lands in ~/Downloads under a name of its own and the page learns where', async () => {
  const r = await inPage(`
    const api = window.__LEXORA__;
    const done = [];
    await api.listen('download:finished', (p) => done.push(p));
    for (const i of [1, 2]) {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob(['export ' + i], { type: 'text/plain' }));
      a.download = 'Meeting notes.txt';
      document.body.appendChild(a);
      a.click();
      a.remove();
      await new Promise((ok) => { const t = setInterval(() => done.length >= i && (clearInterval(t), ok()), 50); });
    }
    const missing = await api.invoke('plugin:opener|reveal_item_in_dir', { path: done[0].path + '.gone' }).catch((e) => e);
    // Each outcome names the blob it saved.
    for (const d of done) d.url = d.url.startsWith('blob:');
    return { done, missing };`);
  assert.equal(r.e, undefined, r.e);
  const folder = join(env.HOME, 'Downloads');
  assert.deepEqual(r.v.done, [
    { url: true, file_name: 'Meeting notes.txt', path: join(folder, 'Meeting notes.txt') },
    { url: true, file_name: 'Meeting notes (2).txt', path: join(folder, 'Meeting notes (2).txt') },
  ]);
  assert.equal(readFileSync(join(folder, 'Meeting notes.txt'), 'utf8'), 'export 1');
  assert.equal(readFileSync(join(folder, 'Meeting notes (2).txt'), 'utf8'), 'export 2');
  assert.match(r.v.missing, /^no such file: /);
});

test('sub-frames get no page API and cannot invoke with a guessed key', async () => {
  const r = await inPage(`
    const f = document.createElement('iframe');
    f.src = '/index.html';
    document.body.appendChild(f);
    await new Promise((ok) => f.addEventListener('load', ok, { once: true }));
    const w = f.contentWindow;
    const hasApi = typeof w.__LEXORA__;
    const reply = await w.webkit.messageHandlers.lexora
      .postMessage(JSON.stringify({ key: 'guess', cmd: 'get_auth_port', args: null }));
    f.remove();
    return { hasApi, reply: JSON.parse(reply) };`);
  assert.equal(r.e, undefined, r.e);
  assert.equal(r.v.hasApi, 'undefined');
  assert.deepEqual(r.v.reply, { err: 'invalid bridge key' });
});

test('HTML pages carry the security policy with the page API hash; other files their type', async () => {
  const r = await inPage(`
    const page = await fetch('/transcribe');
    const js = await fetch('/lib/record/audio-processor.js');
    return { csp: page.headers.get('content-security-policy'), type: page.headers.get('content-type'),
             jsType: js.headers.get('content-type'), html: (await page.text()).slice(0, 15),
             shared: [page.headers.get('access-control-allow-origin'), js.headers.get('access-control-allow-origin')] };`);
  assert.equal(r.e, undefined, r.e);
  assert.equal(r.v.type, 'text/html; charset=utf-8');
  assert.equal(r.v.html.toLowerCase(), '<!doctype html>');
  assert.equal(r.v.jsType, 'text/javascript; charset=utf-8');
  // Our pages are for our own origin: no other origin may read them.
  assert.deepEqual(r.v.shared, [null, null]);
  const directives = r.v.csp.split('; ').map((d) => d.split(' ')[0]);
  assert.deepEqual(directives, ['default-src', 'script-src', 'connect-src', 'font-src', 'img-src', 'media-src']);
  assert.match(r.v.csp, /script-src 'self' 'unsafe-inline' 'unsafe-eval' .*'sha256-[A-Za-z0-9+/]+=*' 'nonce-[^']+'/);
  assert.match(r.v.csp, /connect-src 'self' ipc: http:\/\/ipc\.localhost http:\/\/127\.0\.0\.1:17380/);
});

test('a reload gets a fresh key and a working page API; no window opens and foreign pages stay out', async () => {
  await driver.navigate().refresh();
  await until('the page API after reload', async () => (await driver.executeScript('return typeof window.__LEXORA__')) === 'object');
  const r = await inPage(`
    const api = window.__LEXORA__;
    const port = await api.invoke('get_auth_port');
    const opened = window.open('https://example.com/', '_blank');
    return { port, opened: opened === null };`);
  assert.equal(r.e, undefined, r.e);
  assert.equal(typeof r.v.port, 'number');
  assert.equal(r.v.opened, true);
  const handles = await driver.getAllWindowHandles();
  assert.equal(handles.length, 1);
  // A main-frame document from a foreign origin is refused when its response arrives (only
  // the response tells the main frame from a sub-frame): the page and its API stay.
  const before = await driver.getCurrentUrl();
  let answered = false;
  const foreign = createHttpServer((req, res) => {
    res.on('finish', () => (answered = true));
    res.writeHead(200, { 'Content-Type': 'text/html', Connection: 'close' });
    res.end('<!doctype html><title>elsewhere</title><script>document.title = "foreign"</script>');
  });
  await new Promise((ok) => foreign.listen(0, '127.0.0.1', ok));
  try {
    await driver.executeScript(`location.href = "http://127.0.0.1:${foreign.address().port}/elsewhere"`);
    await until('the foreign answer', () => answered);
    const after = await inPage('return [location.href, await window.__LEXORA__.invoke("get_auth_port")];');
    assert.equal(after.e, undefined, after.e);
    assert.equal(after.v[0], before);
    assert.equal(await driver.getCurrentUrl(), before);
  } finally {
    foreign.closeAllConnections();
    foreign.close();
  }
});

// The microphone is the test PulseAudio server's virtual one (scripts/lib/env.sh), so WebKit
// asks the host for permission and the host grants audio capture to the embedded origin.
test('the microphone is granted to the embedded origin and audio plays without a gesture', async () => {
  const r = await inPage(`
    const ctx = new AudioContext();
    await ctx.resume();
    const state = ctx.state;
    await ctx.close();
    let mic;
    try {
      const s = await navigator.mediaDevices.getUserMedia({ audio: true });
      mic = s.getAudioTracks().length;
      s.getTracks().forEach((t) => t.stop());
    } catch (e) { mic = e.name; }
    return { state, mic };`);
  assert.equal(r.e, undefined, r.e);
  assert.equal(r.v.state, 'running');
  assert.equal(r.v.mic, 1);
});

// A frame of another origin inside the granted page (even one the page delegates the microphone
// to) gets no capture device: not by itself, not through a blank frame it makes. The page's
// policy lets in frames of https:, data: and blob: addresses only (data: frames get no capture
// API at all), so the foreign frame here is a sandboxed one: its origin is opaque ("null"). A
// frame of the page's own origin still gets the microphone. The driver runs the attempts inside
// each frame.
test('a cross-origin frame in the granted page is refused the microphone', async () => {
  const attempts = `
    const attempt = async (get) => {
      try { const s = await get(); s.getTracks().forEach((t) => t.stop()); return 'granted'; }
      catch (e) { return e.name; }
    };
    const child = document.createElement('iframe');
    document.body.appendChild(child);
    return {
      origin: self.origin,
      own: await attempt(() => navigator.mediaDevices.getUserMedia({ audio: true })),
      viaChild: await attempt(() => child.contentWindow.navigator.mediaDevices.getUserMedia({ audio: true })),
      viaIndex: await attempt(() => frames[0].MediaDevices.prototype.getUserMedia.call(navigator.mediaDevices, { audio: true })),
    };`;
  const inFrame = async (sandboxed) => {
    await driver.executeScript(
      `document.getElementById('mic-frame')?.remove();
       const f = document.createElement('iframe');
       f.id = 'mic-frame';
       f.allow = 'microphone *';
       if (arguments[0]) f.sandbox = 'allow-scripts';
       f.srcdoc = '<!doctype html><body></body>';
       document.body.appendChild(f);`,
      sandboxed,
    );
    await driver.switchTo().frame(await driver.findElement(By.id('mic-frame')));
    try {
      await until('the frame', async () => (await driver.executeScript('return document.readyState')) === 'complete');
      return await inPage(attempts);
    } finally {
      await driver.switchTo().defaultContent();
    }
  };
  const foreign = await inFrame(true);
  assert.equal(foreign.e, undefined, foreign.e);
  assert.deepEqual([foreign.v.origin, foreign.v.own], ['null', 'NotAllowedError']);
  // Its blank child is refused too (the sandbox gives the child an origin of its own).
  assert.notEqual(foreign.v.viaChild, 'granted');
  assert.notEqual(foreign.v.viaIndex, 'granted');
  const own = await inFrame(false);
  assert.equal(own.e, undefined, own.e);
  assert.deepEqual(own.v, { origin: 'lexora://localhost', own: 'granted', viaChild: 'granted', viaIndex: 'granted' });
});
