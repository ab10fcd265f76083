// Google sign-in inside the real host (embedded client, WebKitWebDriver): the page asks the host
// for its callback port and opens the stand-in web site's sign-in page in the "system browser";
// the site sends the browser to the host's loopback listener, the host emits "auth-callback" and
// the page lands signed in on /transcribe. The system browser of this run is a headless Chromium
// registered as the user's http handler in a private HOME; it clicks the site's Google button.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { HOST, scratchHome } from '../lib/host-env.mjs';
import { SERVICE } from '../lib/service.mjs';
import { until as poll } from '../lib/wait.mjs';
import { startHost } from '../lib/webdriver.mjs';

const LIB = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'lib');

const { home, env, remove } = scratchHome('lexora-client-host-');
const browserLog = join(home, 'browser.log');
const SHOTS = process.env.LEXORA_SCREENSHOTS; // optional folder for screenshots of the pages
async function shot(name) {
  if (SHOTS) writeFileSync(join(SHOTS, `host-${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

// The stand-in system browser: opens the address, presses the site's Google button and waits for
// the loopback listener's answer page.
function installSystemBrowser() {
  mkdirSync(join(env.XDG_DATA_HOME, 'applications'), { recursive: true });
  mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  const script = join(home, 'system-browser.mjs');
  writeFileSync(
    script,
    `import { appendFileSync } from 'node:fs';
import { launchChromium } from ${JSON.stringify(join(LIB, 'chromium.mjs'))};
const log = (line) => appendFileSync(${JSON.stringify(browserLog)}, line + '\\n');
const url = process.argv[2];
log('open ' + url);
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(url);
  await page.click('#google');
  await page.waitForURL(/^http:\\/\\/127\\.0\\.0\\.1:\\d+\\/auth-callback\\?/);
  await page.getByText('登录成功').waitFor();
  log('callback page ' + new URL(page.url()).pathname);
} catch (e) {
  log('error ' + e);
} finally {
  await browser.close();
}
`,
  );
  writeFileSync(
    join(env.XDG_DATA_HOME, 'applications', 'e2e-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=E2E browser\nExec=${process.execPath} ${script} %u\nNoDisplay=true\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  writeFileSync(
    join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\nx-scheme-handler/https=e2e-browser.desktop\n',
  );
}

// Up to 30 s by default: the system browser starts a whole Chromium.
const until = (what, fn, timeout = 30_000) => poll(what, fn, { timeout });

let host;
let driver;

before(async () => {
  assert.ok(existsSync(HOST), `${HOST} is built`);
  assert.ok((await fetch(`${SERVICE}/healthz`)).ok, 'the stand-in service runs (tests/e2e/run starts it)');
  installSystemBrowser();
  host = await startHost({ env });
  driver = host.driver;
});

after(async () => {
  await host?.stop();
  remove();
});

test('Google sign-in runs through the system browser and the loopback listener to /transcribe', { timeout: 120_000 }, async () => {
  // A fresh profile: the start redirect shows the sign-in page.
  await until('the sign-in page', async () => (await driver.getCurrentUrl()) === 'lexora://localhost/signin');
  const google = await until('the Google button', async () => {
    const found = await driver.findElements({ css: '[data-testid="google-sign-in"]' });
    return found[0];
  });
  await shot('signin');
  await google.click();
  await until('the signed-in page', async () => (await driver.getCurrentUrl()) === 'lexora://localhost/transcribe', 60_000);
  // The browser writes its last line after the host already answered it.
  const log = await until('the browser to finish', async () => {
    const text = readFileSync(browserLog, 'utf8');
    return /^(callback page|error) /m.test(text) && text;
  });
  const opened = new URL(/^open (.+)$/m.exec(log)[1]);
  assert.equal(opened.origin + opened.pathname, `${SERVICE}/signin`);
  assert.equal(opened.searchParams.get('provider'), 'google');
  assert.equal(opened.searchParams.get('from'), 'desktop');
  assert.match(opened.searchParams.get('callback_port'), /^\d+$/);
  assert.match(opened.searchParams.get('state'), /^[0-9a-f]{32}$/);
  assert.match(log, /^callback page \/auth-callback$/m);
  const stored = JSON.parse(await driver.executeScript('return localStorage.getItem("user")'));
  assert.equal(stored.version, 0);
  assert.equal(stored.state.user.provider, 'google.com');
  assert.ok(stored.state.user.token);
  assert.equal(stored.state.user.state, undefined);
  await until('the side bar', async () => (await driver.findElements({ css: '[data-testid="side-bar"]' })).length);
  await shot('transcribe');
});

test('a Google user signs out (identity provider first) and lands on /signin', async () => {
  const button = await until('the user button', async () => (await driver.findElements({ css: '[data-testid="user-button"]' }))[0]);
  await button.click();
  const logout = await until('the menu', async () => (await driver.findElements({ css: '[data-testid="logout"]' }))[0]);
  await logout.click();
  await until('the sign-in page', async () => (await driver.getCurrentUrl()) === 'lexora://localhost/signin');
  await until('the stored user to clear', async () => {
    const stored = JSON.parse(await driver.executeScript('return localStorage.getItem("user")'));
    return stored.state.user === null;
  });
});
