// The UI's shipped faces inside the real host (embedded pages, the host's content policy): the
// sign-in page in each of the seven UI languages loads the face its script needs, and none fails.
// And the host's word on software painting (this display has no GPU): spinners turn in steps.
// With LEXORA_SCREENSHOTS set, one screenshot per language is written there to look at.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { HOST, scratchHome } from '../lib/host-env.mjs';
import { until } from '../lib/wait.mjs';
import { startHost } from '../lib/webdriver.mjs';

const SHOTS = process.env.LEXORA_SCREENSHOTS;
const { env, remove } = scratchHome('lexora-host-fonts-');
let host;

before(async () => {
  assert.ok(existsSync(HOST), `${HOST} is built`);
  host = await startHost({ env });
});

after(async () => {
  await host?.stop();
  remove();
});

// Language → the face its sign-in texts need.
const LANGUAGES = [
  ['en', 'Inter Variable'],
  ['fr', 'Inter Variable'],
  ['sw', 'Inter Variable'],
  ['ru', 'Inter Variable'],
  ['ar', 'Noto Sans Arabic Variable'],
  ['hi', 'Noto Sans Devanagari Variable'],
  ['zh', 'Inter Variable'],
];

test('each UI language loads its shipped face in the host', { timeout: 240_000 }, async () => {
  const { driver } = host;
  await until('the sign-in page', async () => (await driver.getCurrentUrl()) === 'lexora://localhost/signin', {
    timeout: 60_000,
  });
  for (const [lang, face] of LANGUAGES) {
    await driver.executeScript(`localStorage.setItem('i18nextLng', '${lang}')`);
    await driver.navigate().refresh();
    // The faces are fetched once a text needs them; wait until nothing is loading any more.
    const faces = await until(
      `the ${lang} sign-in page with its faces`,
      async () => {
        const state = await driver.executeAsyncScript(`
          const done = arguments[arguments.length - 1];
          const page = document.querySelector('[data-testid="signin-page"]');
          if (!page || localStorage.getItem('i18nextLng') !== '${lang}') return done(null);
          document.fonts.ready.then(() =>
            done([...document.fonts].map((f) => [f.family.replace(/"/g, ''), f.status])));
        `);
        return state && !state.some(([, status]) => status === 'loading') && state;
      },
      { timeout: 60_000 },
    );
    const failed = faces.filter(([, status]) => status === 'error');
    assert.deepEqual(failed, [], `${lang}: faces refused or unreadable`);
    assert.ok(
      faces.some(([family, status]) => family === face && status === 'loaded'),
      `${lang}: ${face} loaded (${JSON.stringify(faces)})`,
    );
    if (SHOTS) writeFileSync(join(SHOTS, `fonts-signin-${lang}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
  }
});

// The host paints in software on a display without DRI, as Xvfb is.
const dri = /\bDRI[23]\b/.test(execFileSync('xdpyinfo', { encoding: 'utf8' }));

test('painted in software, the pages\' spinners turn in steps', { skip: dri && 'this display has DRI' }, async () => {
  const { driver } = host;
  const timing = await driver.executeScript(() => {
    const probe = document.createElement('span');
    probe.className = 'animate-spin';
    document.body.append(probe);
    const value = getComputedStyle(probe).animationTimingFunction;
    probe.remove();
    return value;
  });
  assert.equal(timing, 'steps(12)');
});
