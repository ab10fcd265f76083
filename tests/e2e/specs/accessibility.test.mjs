// Accessibility in a real Chromium against the stand-in service, in one browser session that walks
// the screens: axe-core (WCAG 2.1 A and AA rules) on each screen and dialog, failing on critical and
// serious violations with rule and elements; the main flows driven by the keyboard alone (no mouse
// event reaches the page); the live transcript read out once per finished sentence; Arabic mirrored.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fakeMicrophone, launchChromium } from '../lib/chromium.mjs';
import { closeServer, ORIGIN, serveDist } from '../lib/dist-server.mjs';
import { codeFor } from '../lib/service.mjs';
import { speechWav } from '../lib/speech.mjs';
import { until } from '../lib/wait.mjs';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const WCAG = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
const SHOTS = process.env.LEXORA_SCREENSHOTS; // optional folder for screenshots of the screens

// Sentences of the service's built-in grammar, two voices so that speaker badges appear.
const SPOKEN = [
  ['en-us', 'hello world'],
  ['en-us+f3', 'good morning everyone'],
  ['en-us', 'thank you very much'],
  ['en-us+f3', 'can you hear me'],
];

let server;
let browser;
let page;
let dir;
const errors = [];

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'lexora-a11y-'));
  server = await serveDist();
  browser = await launchChromium(fakeMicrophone(speechWav(dir, SPOKEN, { name: 'two-voices.wav' })));
  const context = await browser.newContext({
    viewport: { width: 1440, height: 900 },
    locale: 'en-US',
    acceptDownloads: true,
    reducedMotion: 'reduce',
  });
  await context.grantPermissions(['microphone', 'clipboard-read', 'clipboard-write'], { origin: ORIGIN });
  page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  // Every trusted pointer event the page sees: the keyboard-only runs must leave this empty.
  await page.addInitScript(() => {
    window.__pointer = [];
    for (const type of ['mousedown', 'mouseup', 'pointerdown', 'click']) {
      addEventListener(
        type,
        (e) => {
          // Enter and Space on a button fire a click with detail 0; a real pointer click has detail ≥ 1.
          if (e.isTrusted && (type !== 'click' || e.detail > 0)) window.__pointer.push(`${type} on ${e.target?.outerHTML?.slice(0, 80)}`);
        },
        true,
      );
    }
  });
});

after(async () => {
  await shot('last');
  await browser?.close();
  await closeServer(server);
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const shot = async (name) => {
  if (SHOTS) await page.screenshot({ path: join(SHOTS, `a11y-${name}.png`) });
};

/** Runs axe on the page; critical and serious violations are listed, rule and elements. */
async function audit(name) {
  await page.waitForTimeout(350); // let opening animations settle so colours are read at rest
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE });
  const violations = await page.evaluate(
    async (tags) =>
      (await window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] }))
        .violations,
    WCAG,
  );
  await shot(name);
  const bad = violations.filter((v) => v.impact === 'critical' || v.impact === 'serious');
  assert.deepEqual(
    bad.map((v) => `${v.id} (${v.impact}): ${v.help}\n    ${v.nodes.map((n) => `${n.target.join(' ')} ${n.failureSummary?.split('\n')[1] ?? ''}`).join('\n    ')}`),
    [],
    `${name}: accessibility violations`,
  );
}

/**
 * The focused element, and whether it shows a focus indicator (an outline or a ring on it or on
 * its field's box), read in one go so both describe the same element.
 */
const focused = () =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el) return null;
    const drawn = (e) => {
      const s = getComputedStyle(e);
      return (s.outlineStyle !== 'none' && Number.parseFloat(s.outlineWidth) > 0) || s.boxShadow !== 'none';
    };
    const body = el === document.body;
    return {
      testId: el.closest('[data-testid]')?.getAttribute('data-testid') ?? '',
      role: el.getAttribute('role'),
      tag: el.tagName,
      name: body ? '' : (el.getAttribute('aria-label') ?? el.textContent?.trim().slice(0, 40)),
      visible: !body && (drawn(el) || (el.matches('input, textarea') && !!el.parentElement && drawn(el.parentElement))),
    };
  });

/**
 * Presses Tab (or Shift+Tab) until the focused element matches `selector`; every stop on the way
 * must show its focus. Fails naming the stops it passed.
 */
async function tabTo(selector, { back = false, max = 80 } = {}) {
  const path = [];
  for (let i = 0; i < max; i++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    const f = await focused();
    path.push(`${f?.tag}[${f?.testId}] ${f?.name ?? ''}`);
    // The body holds the focus for one stop when it leaves the page for the browser's own controls.
    if (f?.tag !== 'BODY') assert.ok(f.visible, `no visible focus on ${path.at(-1)}`);
    if (await page.evaluate((s) => document.activeElement?.matches(s), selector)) return;
  }
  assert.fail(`Tab never reached ${selector}; stops: ${path.join(' → ')}`);
}

const byTestId = (id) => `[data-testid="${id}"]`;

/**
 * A layer closed by its own action gives the focus back to `opener` a task after it is removed:
 * the next key goes there, not wherever the browser's starting point was meanwhile.
 */
async function focusBack(layer, opener) {
  await page.locator(layer).first().waitFor({ state: 'detached' });
  await until(`focus back on ${opener}`, () => page.evaluate((s) => document.activeElement?.matches(s), opener));
}

/** Opens with Enter on `trigger`, checks where focus went, closes with Escape and checks it came back. */
async function openAndEscape(trigger, layer, name, focusInside) {
  await tabTo(trigger);
  await page.keyboard.press('Enter');
  await page.locator(layer).first().waitFor();
  if (focusInside) {
    await until(`focus inside ${name}`, () => page.evaluate((s) => document.activeElement?.matches(s), focusInside));
  } else {
    await until(`focus inside ${name}`, () => page.evaluate((l) => document.querySelector(l)?.contains(document.activeElement), layer));
  }
  await audit(name);
  // Focus stays inside: a round of Tabs never leaves the layer.
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press('Tab');
    assert.ok(
      await page.evaluate((l) => [...document.querySelectorAll(l)].some((x) => x.contains(document.activeElement)), layer),
      `${name}: Tab left the layer`,
    );
  }
  await page.keyboard.press('Escape');
  await focusBack(layer, trigger);
}

const email = `a11y.${Date.now()}@example.com`;

test('sign-in by e-mail code with the keyboard alone, each step audited', async () => {
  await page.goto(`${ORIGIN}/signin`);
  await page.locator(byTestId('email-input')).waitFor();
  await audit('signin-email');
  await tabTo(byTestId('email-input'));
  await page.keyboard.type(email);
  // The consent mark is a check box with a name; Space toggles it off and on again.
  await tabTo(byTestId('consent'));
  await page.keyboard.press('Space');
  assert.equal(await page.locator(byTestId('consent')).getAttribute('aria-checked'), 'false');
  await page.keyboard.press('Space');
  await tabTo(byTestId('email-continue'), { back: true });
  await page.keyboard.press('Enter');
  await page.getByText('Enter code').waitFor();
  await audit('signin-code');
  await page.keyboard.type(await codeFor(email)); // the code boxes take the focus at once
  await tabTo(byTestId('code-continue'));
  await page.keyboard.press('Enter');
  await page.locator(byTestId('name-input')).waitFor();
  await audit('signin-name');
  await tabTo(byTestId('name-input'));
  await page.keyboard.type('Ada Lovelace');
  await tabTo(byTestId('name-continue'));
  await page.keyboard.press('Enter');
  await page.waitForURL(`${ORIGIN}/transcribe`);
  await page.locator(byTestId('record-button')).waitFor();
  await audit('home');
});

test('languages chosen, speaker labels on, and a live session started, paused and stopped by keyboard', async () => {
  // Speaker labels on, so the saved record shows speaker badges (settings are kept in the page's storage).
  await page.evaluate(() =>
    localStorage.setItem('transcribing-setting', JSON.stringify({ state: { speaker_diarization: 1 }, version: 0 })),
  );
  await page.reload();
  await page.locator(byTestId('record-button')).waitFor();

  await openAndEscape(byTestId('language-trigger-from'), '[role="dialog"]', 'language-popover', byTestId('language-search'));
  await tabTo(byTestId('language-trigger-from'), { back: true });
  await page.keyboard.press('Enter');
  await page.keyboard.type('English');
  await tabTo(byTestId('language-en'));
  await page.keyboard.press('Enter');
  await page.locator(byTestId('language-list')).waitFor({ state: 'detached' });
  assert.match(await page.locator(byTestId('language-trigger-from')).innerText(), /English/);
  // Spanish as the target: the translations differ from what was said.
  await tabTo(byTestId('language-trigger-to'));
  await page.keyboard.press('Enter');
  await page.keyboard.press('Control+A'); // the search box keeps the last search
  await page.keyboard.type('Spanish');
  await tabTo(byTestId('language-es'));
  await page.keyboard.press('Enter');
  await page.locator(byTestId('language-list')).waitFor({ state: 'detached' });

  await tabTo(byTestId('record-button'), { back: true });
  await page.keyboard.press('Enter');
  await page.locator(byTestId('live-record-view')).waitFor();
  await until('the recording state is spoken', async () => (await page.locator(byTestId('announcer-status')).innerText()) === 'Recording', { timeout: 20_000 });
  await until('two finished sentences', async () => (await page.locator(byTestId('announcer-log')).locator('p').count()) >= 2, { timeout: 60_000 }).catch(async (e) => {
    await shot('no-sentences');
    throw new Error(`${e.message}; transcript: ${await page.locator(byTestId('live-transcript')).innerText()}`);
  });
  await audit('live');

  await tabTo(byTestId('pause-button'));
  await page.keyboard.press('Enter');
  await until('the pause is spoken', async () => (await page.locator(byTestId('announcer-status')).innerText()) === 'Recording paused');
  // Resuming is refused while the browser reports no network, as it does in the test's own
  // network namespace; the session is stopped from the pause.
  await audit('live-paused');

  // The other layouts of the live page: chat over the width, transcript alone.
  await tabTo('button[aria-label="Expand chat"]');
  await page.keyboard.press('Enter');
  await audit('live-chat-full-screen');
  await tabTo('button[aria-label="Close"]');
  await page.keyboard.press('Enter');
  await tabTo('button[aria-label="Full screen"]');
  await page.keyboard.press('Enter');
  await audit('live-content-full-screen');
  await page.keyboard.press('Enter'); // back to the normal layout

  // Each finished sentence was read once, and only finished ones: what was read is the sentences
  // on screen, original and translation, none of them more often than it is shown.
  const spoken = await page.locator(byTestId('announcer-log')).locator('p').allInnerTexts();
  const shown = await page
    .locator(`${byTestId('live-origin')} [data-sentence-id], ${byTestId('live-translation')} [data-sentence-id]`)
    .allInnerTexts();
  const left = new Map();
  for (const x of shown) left.set(x.trim(), (left.get(x.trim()) ?? 0) + 1);
  for (const x of spoken) {
    assert.ok(left.get(x.trim()) > 0, `"${x}" was read more often than shown; read: ${spoken.join(' | ')}; shown: ${shown.join(' | ')}`);
    left.set(x.trim(), left.get(x.trim()) - 1);
  }

  await tabTo(byTestId('stop-button'));
  await page.keyboard.press('Enter');
  await page.waitForURL(/\/history\/detail\?parent_id=trans_/, { timeout: 45_000 });
  await page.locator(byTestId('record-paragraph')).first().waitFor({ timeout: 15_000 });
});

let recordUrl;
test('record detail: tabs, highlight, speaker popover, chat, dialogs, history and menus by keyboard', async () => {
  recordUrl = page.url();
  await audit('record-transcript');

  // Tabs: arrow keys move between them.
  await tabTo('[role="tab"][aria-selected="true"]');
  for (const [tab, name] of [
    ['Highlights', 'record-highlights'],
    ['Summary', 'record-summary'],
    ['Action items', 'record-action-items'],
  ]) {
    await page.keyboard.press('ArrowRight');
    await until(`${tab} selected`, async () => (await page.getByRole('tab', { name: tab }).getAttribute('aria-selected')) === 'true');
    await audit(name);
  }
  await page.keyboard.press('Home');
  await until('Transcription selected', async () => (await page.getByRole('tab', { name: 'Transcription' }).getAttribute('aria-selected')) === 'true');

  // Highlight: Enter on a paragraph selects its sentences, Enter on the popup marks them.
  await tabTo(byTestId('record-paragraph'));
  await page.keyboard.press('Enter');
  await until('the popup has the focus', () => page.evaluate(() => document.activeElement?.dataset.testid === 'highlight-popup'));
  await audit('highlight-popup');
  const stored = page.waitForResponse((r) => r.url().includes('/enhance/asr/sentence'));
  await page.keyboard.press('Enter');
  assert.equal((await (await stored).json()).code, 1000);
  await page.locator(`${byTestId('record-paragraph')} mark`).first().waitFor();

  await openAndEscape(byTestId('speaker-chip'), byTestId('speaker-popover'), 'speaker-popover', byTestId('speaker-search'));

  // Chat: the AI button shows its pane; a question typed and sent with Enter gets an answer.
  if (!(await page.locator(byTestId('chat-input')).count())) {
    await tabTo('button[aria-label="AI"]');
    await page.keyboard.press('Enter');
  }
  await tabTo(byTestId('chat-input'));
  await page.keyboard.type('What was said?');
  await page.keyboard.press('Enter');
  await page.locator(byTestId('chat-answer')).first().waitFor({ timeout: 60_000 });
  await audit('chat');

  for (const [action, dialog] of [
    ['action-copy', 'copy-record-dialog'],
    ['action-export', 'export-dialog'],
    ['action-templates', 'templates-dialog'],
  ])
    await openAndEscape(byTestId(action), byTestId(dialog), dialog);

  // Export for real from the keyboard.
  await tabTo(byTestId('action-export'), { back: true });
  await page.keyboard.press('Enter');
  await page.locator(byTestId('export-dialog')).waitFor();
  const download = page.waitForEvent('download');
  await tabTo(`${byTestId('export-dialog')} ${byTestId('dialog-action')}`);
  await page.keyboard.press('Enter');
  assert.ok((await download).suggestedFilename());
  await focusBack(byTestId('export-dialog'), byTestId('action-export'));

  // The user menu of the side bar.
  await openAndEscape(byTestId('user-button'), '[role="menu"]', 'user-menu');

  // History panel: opened from the side bar and audited; once closed, the keyboard never lands in it.
  await tabTo(byTestId('nav-history'));
  await page.keyboard.press('Enter');
  await page.locator(byTestId('history-panel')).waitFor();
  await page.locator(byTestId('history-toggle')).waitFor();
  await audit('history-open');
  await tabTo(byTestId('history-toggle'));
  await page.keyboard.press('Enter');
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    assert.equal(
      await page.evaluate(() => !!document.activeElement?.closest('[data-testid="history-panel"]')),
      false,
      'Tab reached the closed history panel',
    );
  }
  await audit('history-closed');

  // Import dialog, empty and with a file listed; then the upload's entry in the history panel.
  await openAndEscape(byTestId('nav-import'), byTestId('import-dialog'), 'import-dialog');
  await tabTo(byTestId('nav-import'));
  await page.keyboard.press('Enter');
  await page.locator(byTestId('import-dialog')).waitFor();
  // The file itself comes from the system's file chooser, which is not the page's to drive.
  await page
    .locator(byTestId('import-input'))
    .setInputFiles(speechWav(dir, [['en-us', 'hello world']], { name: 'to-upload.wav' }));
  await page.locator('[data-testid="import-file"][data-state="ok"]').waitFor();
  // The start button is enabled a render after the file is listed; audited mid-change, axe
  // measured the disabled look on a button it no longer saw as disabled.
  await page.locator(`${byTestId('import-start')}:not([disabled])`).waitFor();
  await audit('import-dialog-with-file');
  await tabTo(byTestId('import-start'));
  await page.keyboard.press('Enter');
  await focusBack(byTestId('import-dialog'), byTestId('nav-import'));
  await tabTo(byTestId('nav-history'));
  await page.keyboard.press('Enter');
  await page.locator(byTestId('upload-entry')).first().waitFor();
  await audit('upload-entries');
  await tabTo(byTestId('history-toggle'));
  await page.keyboard.press('Enter');

  // Delete through its dialog, confirmed with the keyboard.
  await tabTo(byTestId('action-delete'));
  await page.keyboard.press('Enter');
  await page.locator(byTestId('delete-record-dialog')).waitFor();
  await audit('delete-dialog');
  const deleted = page.waitForResponse((r) => r.url().includes('/enhance/asr/delete'));
  await tabTo(`${byTestId('delete-record-dialog')} ${byTestId('dialog-action')}`);
  await page.keyboard.press('Enter');
  assert.equal((await (await deleted).json()).code, 1000);

  assert.deepEqual(await page.evaluate(() => window.__pointer), [], 'no mouse event reached the page');
});

test('in Arabic the page reads right to left and mirrors', async () => {
  await page.evaluate(() => localStorage.setItem('i18nextLng', 'ar'));
  await page.goto(`${ORIGIN}/transcribe`);
  await page.locator(byTestId('record-button')).waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'ar');
  const bar = await page.locator(byTestId('side-bar')).boundingBox();
  assert.ok(bar.x > 1440 / 2, `the side bar sits on the right (x = ${bar.x})`);
  await audit('arabic-home');

  // A switch's thumb starts at the leading (right) side and moves to the left when turned on.
  await page.goto(recordUrl);
  await page.locator(byTestId('action-copy')).click();
  const toggle = page.locator(`${byTestId('copy-record-dialog')} [role="switch"]`).first();
  await toggle.waitFor();
  const thumbSide = async () => {
    const [root, thumb] = await Promise.all([toggle.boundingBox(), toggle.locator('span').first().boundingBox()]);
    return thumb.x + thumb.width / 2 > root.x + root.width / 2 ? 'right' : 'left';
  };
  const wasOn = (await toggle.getAttribute('aria-checked')) === 'true';
  assert.equal(await thumbSide(), wasOn ? 'left' : 'right');
  await toggle.click();
  await until('the thumb moved', async () => (await thumbSide()) === (wasOn ? 'right' : 'left'));
  await shot('arabic-switch');
  await page.keyboard.press('Escape');
  await page.evaluate(() => localStorage.setItem('i18nextLng', 'en'));
  assert.deepEqual(errors, []);
});
