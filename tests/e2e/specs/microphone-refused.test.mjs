// A refused microphone in a real Chromium against the stand-in service: a signed-in user presses
// "Record" on /transcribe while the browser holds the microphone permission as denied; the
// two-line permission toast appears, and no session starts (no speech stream, no navigation).
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium } from '../lib/chromium.mjs';
import { closeServer, ORIGIN, serveDist } from '../lib/dist-server.mjs';
import { signUp } from '../lib/signin.mjs';

const SHOTS = process.env.LEXORA_SCREENSHOTS;
const PERMISSION_LINES = [
  'Lexora needs permission to access the microphone to transcribe.',
  'Please go to your broeser’s settings to grant microphone permission.',
];
const NOT_SUPPORTED = 'Recording is not supported in your browser. Please check your browser settings or try another browser.';

let server;
let browser;
let page;
const errors = [];
const sockets = [];

// Playwright can only grant permissions; denying one goes through the browser's own protocol,
// addressed to this page's browser context. The session stays open: Chromium drops the
// override when the session that set it detaches.
async function denyMicrophone() {
  const cdp = await browser.newBrowserCDPSession();
  const { targetInfos } = await cdp.send('Target.getTargets');
  const { browserContextId } = targetInfos.find((t) => t.type === 'page');
  await cdp.send('Browser.setPermission', {
    permission: { name: 'microphone' },
    setting: 'denied',
    origin: ORIGIN,
    browserContextId,
  });
}

before(async () => {
  server = await serveDist();
  // A microphone exists, so the refusal can only come from the permission.
  browser = await launchChromium(['--use-fake-device-for-media-stream']);
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'en-US' });
  page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('websocket', (ws) => sockets.push(ws.url()));
  await denyMicrophone();
});

after(async () => {
  await browser?.close();
  await closeServer(server);
});

test('"Record" with the microphone refused shows the permission toast and starts no session', async () => {
  await signUp(page, ORIGIN, `mic.refused.${Date.now()}@example.com`, 'Mic Refused');
  assert.equal(
    await page.evaluate(async () => (await navigator.permissions.query({ name: 'microphone' })).state),
    'denied',
  );
  await page.getByTestId('transcribe-empty').waitFor();

  await page.getByTestId('record-button').click();
  const toast = page.locator('[data-sonner-toast]').filter({ hasText: PERMISSION_LINES[0] });
  await toast.waitFor();
  if (SHOTS) await page.screenshot({ path: join(SHOTS, 'microphone-refused.png') });
  // Two centred lines, not one run-on line.
  const title = toast.locator('[data-title]');
  assert.equal(await title.innerText(), PERMISSION_LINES.join('\n'));
  assert.equal(await title.evaluate((e) => getComputedStyle(e).textAlign), 'center');
  assert.equal(await page.getByText(NOT_SUPPORTED).count(), 0);

  // No session: the page stays, no live banner, no stream to the speech server.
  assert.equal(page.url(), `${ORIGIN}/transcribe`);
  await page.getByTestId('transcribe-empty').waitFor();
  assert.equal(await page.getByTestId('live-banner').count(), 0);
  assert.deepEqual(sockets, []);
  assert.deepEqual(errors, []);
});
