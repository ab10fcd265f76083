// What a screen reader hears from the real host: the host runs on a private session bus with the
// accessibility bus behind it, and the tree WebKitGTK exposes over AT-SPI is read with the
// platform's own client library (python3-gi, Atspi). Record is a named button on /transcribe; the
// live page's transcript is a named region.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { until as U } from 'selenium-webdriver';
import { HOST, scratchHome } from '../lib/host-env.mjs';
import { until } from '../lib/wait.mjs';
import { byTest, hostSignUp, startHost } from '../lib/webdriver.mjs';

const PROBE = join(fileURLToPath(import.meta.url), '../../lib/atspi-names.py');
const { env, remove } = scratchHome('lexora-host-a11y-');
delete env.NO_AT_BRIDGE;
delete env.GTK_A11Y;

let bus;
let host;
let driver;

before(async () => {
  assert.ok(existsSync(HOST), `${HOST} is built`);
  // A session bus of our own: the accessibility bus is started on it by D-Bus activation.
  const [address, pid] = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], {
    env,
    encoding: 'utf8',
  })
    .trim()
    .split('\n');
  bus = Number(pid);
  env.DBUS_SESSION_BUS_ADDRESS = address;
  host = await startHost({ env });
  driver = host.driver;
});

after(async () => {
  await host?.stop();
  if (bus) {
    try {
      process.kill(bus);
    } catch {}
  }
  remove();
});

/** Objects of the host's accessibility tree named one of `names`, with their roles. */
function named(...names) {
  const r = spawnSync('/usr/bin/python3', [PROBE, 'lexora', ...names], { env, encoding: 'utf8', timeout: 60_000 });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

const el = (id) => driver.wait(U.elementLocated(byTest(id)), 20000);

test('Record and the live transcript have names in the accessibility tree', { timeout: 180_000 }, async () => {
  await hostSignUp(driver, `host.a11y.${Date.now()}@example.com`, 'Screen Reader');
  await el('record-button');
  const home = named('Record');
  assert.ok(
    home.found.some((f) => f.name === 'Record' && /button/.test(f.role)),
    `Record as a named button; applications ${JSON.stringify(home.apps)}, found ${JSON.stringify(home.found)}`,
  );

  await (await el('language-trigger-from')).click();
  await (await el('language-en')).click();
  await (await el('record-button')).click();
  await el('live-transcript');
  const live = named('Live transcript');
  assert.ok(
    live.found.some((f) => f.name === 'Live transcript'),
    `the transcript region named; found ${JSON.stringify(live.found)}`,
  );
  await until('the stop button', async () => (await el('stop-button')).isEnabled(), { timeout: 20000 });
  await (await el('stop-button')).click();
});
