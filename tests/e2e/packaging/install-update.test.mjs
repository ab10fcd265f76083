// The installable forms from scripts/package (dist/), as a new user meets them: the Debian
// package checked by lintian, listed and started from an extracted root; the per-user bundle
// installed into a scratch HOME, started from ~/.local/bin/lexora and removed again; and the
// self-update of an installed bundle against the stand-in service, including a new version
// that exits at once and is rolled back, and packages that must be refused.
// tests/package/run builds what this needs (the packages, the next version's program).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  renameSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { BUILD, scratchHome } from '../lib/host-env.mjs';
import { until } from '../lib/wait.mjs';
import { startHost } from '../lib/webdriver.mjs';

const ROOT = resolve(fileURLToPath(import.meta.url), '../../../..');
const DIST = join(ROOT, 'dist');
const profile = JSON.parse(readFileSync(join(ROOT, 'config/profiles', `${process.env.LEXORA_PROFILE ?? 'local'}.json`), 'utf8'));
const VERSION = profile.version;
const [maj, min, patch] = VERSION.split(/[.+-]/).map(Number);
const NEXT = `${maj}.${min}.${patch + 1}`;
const NEXT_PROGRAM = join(BUILD, 'host/next/lexora');
const DEB = join(DIST, `lexora_${VERSION}_amd64.deb`);
const TARBALL = join(DIST, `lexora-${VERSION}-linux-x86_64.tar.gz`);
const ID = 'com.lexora.app';

const scratch = mkdtempSync(join(tmpdir(), 'lexora-package-'));
const cleanups = [];
after(() => {
  for (const c of cleanups.reverse()) c();
  rmSync(scratch, { recursive: true, force: true });
});

function sh(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...opts });
  if (r.error) throw r.error;
  return r;
}
function ok(cmd, args, opts) {
  const r = sh(cmd, args, opts);
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')}\n${r.stdout}\n${r.stderr}`);
  return r.stdout;
}

/** Every path under `dir` (files and links), relative. */
function tree(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      if (e.isDirectory()) walk(p);
      else out.push(relative(dir, p));
    }
  };
  if (existsSync(dir)) walk(dir);
  return out.sort();
}

/** Pids whose executable is `exe`. */
function pidsRunning(exe) {
  const out = [];
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === exe) out.push(Number(pid));
    } catch {}
  }
  return out;
}
function killAll(exe) {
  for (const pid of pidsRunning(exe)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
}

/**
 * Starts `binary` with `--report-first-load`; resolves once it printed its listener's port and
 * its first page load, with the process and its output.
 */
async function startPlain(binary, env) {
  const proc = spawn(binary, ['--report-first-load'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  proc.stderr.on('data', (d) => (out += d));
  const exited = new Promise((r) => proc.once('exit', r));
  cleanups.push(() => proc.kill('SIGKILL'));
  const port = await until(
    `${binary} to open its window and listener`,
    () => {
      if (proc.exitCode !== null) throw new Error(`exited ${proc.exitCode}: ${out}`);
      const m = /\[auth_server\] listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(out);
      return m && out.includes('[lexora] first load finished') && Number(m[1]);
    },
    { timeout: 60_000, interval: 100 },
  );
  const stop = async () => {
    proc.kill('SIGTERM');
    await exited;
  };
  return { proc, port, output: () => out, stop };
}

function validateDesktop(file) {
  ok('desktop-file-validate', [file]);
}
function validateMetainfo(file) {
  ok('appstreamcli', ['validate', '--no-net', file]);
}

before(() => {
  for (const f of [DEB, TARBALL]) assert.ok(existsSync(f), `${f} was built (tests/package/run)`);
});

test('the Debian package passes lintian, holds the install layout and starts from an extracted root', async () => {
  const lint = sh('lintian', ['--fail-on', 'error', '--tag-display-limit', '0', DEB]);
  assert.equal(lint.status, 0, `lintian reported errors:\n${lint.stdout}${lint.stderr}`);

  const listing = ok('dpkg-deb', ['-c', DEB]);
  const paths = listing
    .split('\n')
    .filter(Boolean)
    .map((l) => l.split(/\s+/).slice(5).join(' ').replace(/^\./, ''));
  for (const p of [
    '/usr/lib/lexora/lexora',
    '/usr/lib/lexora/web-extensions/liblexora_capture_guard.so',
    '/usr/bin/lexora -> ../lib/lexora/lexora',
    `/usr/share/applications/${ID}.desktop`,
    `/usr/share/metainfo/${ID}.metainfo.xml`,
    `/usr/share/icons/hicolor/32x32/apps/${ID}.png`,
    `/usr/share/icons/hicolor/128x128/apps/${ID}.png`,
    `/usr/share/icons/hicolor/256x256/apps/${ID}.png`,
    '/usr/share/doc/lexora/copyright',
  ]) {
    assert.ok(paths.includes(p), `the package holds ${p}:\n${listing}`);
  }
  assert.deepEqual(paths.filter((p) => !p.startsWith('/usr/')), ['/'], 'nothing outside /usr');
  assert.match(listing, /^-rwxr-xr-x root\/root .* \.\/usr\/lib\/lexora\/lexora$/m);
  // Dependencies as dpkg-shlibdeps computed them from the program and its module.
  const depends = ok('dpkg-deb', ['-f', DEB, 'Depends']);
  for (const lib of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libarchive13', 'libc6']) assert.match(depends, new RegExp(`\\b${lib}\\b`));

  const root = join(scratch, 'deb-root');
  ok('dpkg-deb', ['-x', DEB, root]);
  assert.doesNotMatch(ok('file', ['-L', join(root, 'usr/lib/lexora/lexora')]), /not stripped/);
  validateDesktop(join(root, `usr/share/applications/${ID}.desktop`));
  validateMetainfo(join(root, `usr/share/metainfo/${ID}.metainfo.xml`));

  // Started as /usr/bin/lexora would be, with the package's entry visible to the desktop.
  const home = scratchHome('lexora-package-deb-');
  cleanups.push(home.remove);
  const env = { ...home.env, XDG_DATA_DIRS: `${join(root, 'usr/share')}:/usr/local/share:/usr/share` };
  const host = await startPlain(join(root, 'usr/bin/lexora'), env);
  const answer = await fetch(`http://127.0.0.1:${host.port}/`).catch((e) => e);
  assert.ok(answer instanceof Response, `the listener answers: ${answer}`);
  // The package's entry handles the scheme: no second, competing entry in the user's folder.
  await until('the scheme registration', () => existsSync(join(env.XDG_CONFIG_HOME, 'mimeapps.list')));
  assert.equal(existsSync(join(env.XDG_DATA_HOME, `applications/${ID}.desktop`)), false);
  assert.match(readFileSync(join(env.XDG_CONFIG_HOME, 'mimeapps.list'), 'utf8'), new RegExp(`x-scheme-handler/lexora-desktop=${ID}\\.desktop`));
  await host.stop();
});

/** Unpacks `tarball` into a fresh folder and returns the path of its one top folder. */
function unpack(tarball) {
  const dir = mkdtempSync(join(scratch, 'unpack-'));
  ok('tar', ['-xzf', tarball, '-C', dir]);
  const top = readdirSync(dir);
  assert.equal(top.length, 1, `one top folder: ${top}`);
  return join(dir, top[0]);
}

function installBundle(tarball, env) {
  return ok(join(unpack(tarball), 'install'), [], { env });
}

test('the bundle installs into a scratch HOME, starts from ~/.local/bin and uninstalls without a trace', async () => {
  const home = scratchHome('lexora-package-bundle-');
  cleanups.push(home.remove);
  const { env } = home;
  const before = tree(home.home);
  const printed = installBundle(TARBALL, env);

  const lib = join(home.home, '.local/lib/lexora');
  const launcher = join(home.home, '.local/bin/lexora');
  const entry = join(env.XDG_DATA_HOME, `applications/${ID}.desktop`);
  const metainfo = join(env.XDG_DATA_HOME, `metainfo/${ID}.metainfo.xml`);
  assert.equal(readlinkSync(join(lib, 'current')), VERSION);
  assert.equal(readlinkSync(launcher), join(lib, 'current/lexora'));
  for (const p of [join(lib, VERSION), launcher, entry, metainfo]) assert.ok(printed.includes(p), `install names ${p}:\n${printed}`);
  for (const size of ['32x32', '128x128', '256x256']) assert.ok(existsSync(join(env.XDG_DATA_HOME, `icons/hicolor/${size}/apps/${ID}.png`)));
  validateDesktop(entry);
  validateMetainfo(metainfo);
  assert.match(readFileSync(entry, 'utf8'), new RegExp(`^Exec="${launcher}" %u$`, 'm'));

  const host = await startPlain(launcher, env);
  // The dock matches the window to the entry by its class.
  const wmClass = /^StartupWMClass=(.*)$/m.exec(readFileSync(entry, 'utf8'))[1];
  const windows = sh('xdotool', ['search', '--class', `^${wmClass}$`]).stdout.trim();
  assert.ok(windows, `a window of class ${wmClass}`);
  // The start rewrote the registration as the same menu entry, still naming the launcher.
  const rewritten = readFileSync(entry, 'utf8');
  assert.match(rewritten, new RegExp(`^Exec="${launcher}" %u$`, 'm'));
  assert.match(rewritten, new RegExp(`^Icon=${ID}$`, 'm'));
  assert.doesNotMatch(rewritten, /NoDisplay/);
  validateDesktop(entry);
  await host.stop();

  const removed = ok(join(lib, 'current/install'), ['--uninstall'], { env });
  assert.match(removed, /kept the user data/);
  // What the program made while it ran (its data, caches, runtime files, the scheme default)
  // may stay; nothing the install put down does.
  const left = tree(home.home).filter((p) => !before.includes(p));
  const allowed = (p) => /^(data\/lexora\/|cache\/|run\/|config\/mimeapps\.list$)/.test(p);
  assert.deepEqual(left.filter((p) => !allowed(p)), [], 'left behind by --uninstall');
  assert.doesNotMatch(readFileSync(join(env.XDG_CONFIG_HOME, 'mimeapps.list'), 'utf8'), /lexora-desktop/);
  assert.ok(existsSync(join(env.XDG_DATA_HOME, 'lexora')), 'the user data stays');

  installBundle(TARBALL, env);
  ok(join(lib, 'current/install'), ['--uninstall', '--purge'], { env });
  assert.equal(existsSync(join(env.XDG_DATA_HOME, 'lexora')), false);
  assert.deepEqual(tree(home.home).filter((p) => !before.includes(p) && !allowed(p)), []);
});

// --- Self-update against the stand-in service.

const SERVICE_BIN = join(BUILD, 'service/lexora-service');
const serviceData = join(scratch, 'service');

async function startService() {
  mkdirSync(serviceData, { recursive: true });
  const proc = spawn(SERVICE_BIN, ['--data-dir', serviceData, '--recognizer', 'none'], { stdio: 'ignore' });
  cleanups.push(() => proc.kill());
  await until('the stand-in service', async () => (await fetch('http://127.0.0.1:17380/healthz')).ok, { timeout: 30_000 });
}

/** A bundle of version NEXT: version A's bundle with `program` as its lexora. */
function nextBundle(name, program) {
  const top = unpack(TARBALL);
  const dir = join(top, '..', `lexora-${NEXT}`);
  renameSync(top, dir);
  ok('strip', ['--strip-unneeded', '-o', join(dir, 'lexora'), program]);
  const out = join(scratch, name);
  ok('tar', ['-czf', out, '-C', join(dir, '..'), `lexora-${NEXT}`]);
  return out;
}

function publish(bundle, extra = []) {
  ok(join(ROOT, 'scripts/publish-update'), [...extra, '--data-dir', serviceData, bundle]);
}
const served = (name) => join(serviceData, 'updates', name);
const PACKAGE_NAME = `lexora-${NEXT}-linux-x86_64.tar.gz`;

// Runs an async function body in the page; `done` is the last argument.
function inPage(driver, body) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => { ${body} })().then((v) => done({ v }), (e) => done({ e: typeof e === 'string' ? e : String(e) }));`,
  );
}

async function installedSession(env, launcher, log) {
  const host = await startHost({ env, binary: launcher, args: ['--report-first-load'], onOutput: (d) => log.push(d) });
  cleanups.push(() => host.stop());
  await until('the page API', async () => (await host.driver.executeScript('return typeof window.__LEXORA__')) === 'object', {
    timeout: 30_000,
  });
  return host;
}

test('an installed bundle updates itself whole, refuses bad packages and rolls back a version that exits at once', async () => {
  assert.ok(existsSync(NEXT_PROGRAM), `${NEXT_PROGRAM} was built (tests/package/run)`);
  await startService();
  const home = scratchHome('lexora-package-update-');
  cleanups.push(home.remove);
  const { env } = home;
  installBundle(TARBALL, env);
  const lib = join(home.home, '.local/lib/lexora');
  const launcher = join(home.home, '.local/bin/lexora');
  const before = tree(lib);
  const log = [];
  const good = nextBundle('next.tar.gz', NEXT_PROGRAM);

  const host = await installedSession(env, launcher, log);
  const install = () => inPage(host.driver, 'return await window.__LEXORA__.invoke("start_update_install");');

  // Refused, and nothing of the installation changes.
  const otherKey = join(scratch, 'other.key');
  ok('minisign', ['-G', '-W', '-p', join(scratch, 'other.pub'), '-s', otherKey]);
  const escaping = join(scratch, 'escaping.tar.gz');
  ok('python3', ['-c', `
import tarfile, io, sys
with tarfile.open(sys.argv[1], 'w:gz') as t:
    for name, data in (('lexora-${NEXT}/lexora', open(sys.argv[2], 'rb').read()), ('lexora-${NEXT}/../../escaped', b'x')):
        info = tarfile.TarInfo(name); info.size = len(data); info.mode = 0o755
        t.addfile(info, io.BytesIO(data))
`, escaping, NEXT_PROGRAM]);
  const refusals = [
    ['tampered', () => { publish(good); writeFileSync(served(PACKAGE_NAME), Buffer.concat([readFileSync(served(PACKAGE_NAME)), Buffer.from('x')])); }, /does not match/],
    ['signed with another key', () => publish(good, ['--key', otherKey]), /key id/],
    ['path escaping its folder', () => publish(escaping, ['--version', NEXT]), /leaves its folder/],
  ];
  for (const [name, make, says] of refusals) {
    make();
    const r = await install();
    assert.ok(r.e?.startsWith('下载安装失败: '), `${name}: ${JSON.stringify(r)}`);
    assert.match(r.e, says, name);
    assert.deepEqual(tree(lib), before, `${name} changed nothing`);
    assert.equal(readlinkSync(join(lib, 'current')), VERSION);
  }
  assert.equal(existsSync(join(lib, 'escaped')) || existsSync(join(home.home, '.local/lib/escaped')), false);

  // The good one: unpacked beside the running version, `current` switched.
  publish(good);
  assert.deepEqual(await install(), { v: null });
  assert.equal(readlinkSync(join(lib, 'current')), NEXT);
  assert.ok(existsSync(join(lib, VERSION, 'lexora')), 'the previous version stays');
  const state = await inPage(host.driver, 'return await window.__LEXORA__.invoke("get_updater_state");');
  assert.deepEqual(state.v, { available: null, downloaded: { version: NEXT }, installing: false });

  // The restart: the old process ends, the new version starts and confirms its window.
  const oldExe = join(lib, VERSION, 'lexora');
  const newExe = join(lib, NEXT, 'lexora');
  // The process may end before the driver hears back from the script.
  await host.driver.executeScript('window.__LEXORA__.invoke("restart_after_update"); return 1;').catch(() => {});
  const [pid] = await until('the new version running', () => {
    const p = pidsRunning(newExe);
    return p.length && pidsRunning(oldExe).length === 0 && p;
  }, { timeout: 60_000, interval: 200 });
  await until('the watcher to finish', () => !sh('pgrep', ['-f', '--', '--update-watch']).stdout.trim(), { timeout: 70_000, interval: 200 });
  assert.ok(pidsRunning(newExe).includes(pid), 'the new version kept running');
  assert.equal(readlinkSync(join(lib, 'current')), NEXT);
  assert.equal(existsSync(join(lib, '.update-failed')), false);
  await host.stop();
  killAll(newExe);
  await until('the new version to end', () => pidsRunning(newExe).length === 0);

  // The program the launcher now runs is the new version, with the new version's guard module.
  const again = await installedSession(env, launcher, log);
  assert.deepEqual(await inPage(again.driver, 'return await window.__LEXORA__.invoke("plugin:app|version");'), { v: NEXT });
  const guard = 'web-extensions/liblexora_capture_guard.so';
  assert.equal(readlinkSync(join(lib, 'current')), NEXT);
  assert.ok(readFileSync(join(lib, 'current', guard)).equals(readFileSync(join(unpack(good), guard))));
  await again.stop();
  killAll(newExe);

  // A new version that exits at once: back to the previous one, which runs again.
  const home2 = scratchHome('lexora-package-rollback-');
  cleanups.push(home2.remove);
  installBundle(TARBALL, home2.env);
  const lib2 = join(home2.home, '.local/lib/lexora');
  const broken = join(scratch, 'exits-at-once');
  copyFileSync('/bin/false', broken);
  publish(nextBundle('broken.tar.gz', broken));
  const log2 = [];
  const old = await installedSession(home2.env, join(home2.home, '.local/bin/lexora'), log2);
  assert.deepEqual(await inPage(old.driver, 'return await window.__LEXORA__.invoke("start_update_install");'), { v: null });
  assert.equal(readlinkSync(join(lib2, 'current')), NEXT);
  await old.driver.executeScript('window.__LEXORA__.invoke("restart_after_update"); return 1;').catch(() => {});
  const oldExe2 = join(lib2, VERSION, 'lexora');
  await until('the rollback', () => readlinkSync(join(lib2, 'current')) === VERSION && !existsSync(join(lib2, NEXT)), {
    timeout: 60_000,
    interval: 200,
  });
  await until('the previous version running again', () => pidsRunning(oldExe2).length > 0, { timeout: 30_000 });
  assert.match(log2.join(''), new RegExp(`新版本启动失败，已恢复到原版本: version ${NEXT.replaceAll('.', '\\.')} it ended with exit code 1`));
  await old.stop();
  killAll(oldExe2);
});
