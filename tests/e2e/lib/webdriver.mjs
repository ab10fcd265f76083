// The real host driven through WebKitWebDriver: the driver starts our binary itself (it allows
// automation only behind --automation) and talks to its web view.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { By, Capabilities, until as until_, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';
import { HOST } from './host-env.mjs';
import { codeFor } from './service.mjs';
import { until } from './wait.mjs';

export function freePort() {
  return new Promise((ok) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

/**
 * Starts WebKitWebDriver in `env` and a session on the host (`binary`, default the build's) with
 * `args`. `onOutput` receives the driver's output, which carries the host's standard output and
 * error. Resolves with the driver and `stop`, which ends the session and the driver.
 */
export async function startHost({ env, args = [], onOutput, binary = HOST } = {}) {
  const port = await freePort();
  const proc = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = (d) => onOutput?.(String(d));
  proc.stdout.on('data', output);
  proc.stderr.on('data', output);
  try {
    await until('the driver', async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok);
    // No browser name: the driver reports its own.
    const driver = await WebDriver.createSession(
      new Executor(new HttpClient(`http://127.0.0.1:${port}`)),
      new Capabilities({ 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } }),
    );
    const stop = async () => {
      await driver.quit().catch(() => {});
      proc.kill();
    };
    return { driver, stop };
  } catch (e) {
    proc.kill();
    throw e;
  }
}

export const byTest = (id) => By.css(`[data-testid="${id}"]`);

/** A new account signs in on the host's sign-in page with the e-mail code and lands on /transcribe. */
export async function hostSignUp(driver, email, name) {
  const el = (id) => driver.wait(until_.elementLocated(byTest(id)), 20000);
  await (await el('email-input')).sendKeys(email);
  await (await el('email-continue')).click();
  await (await el('code-input')).sendKeys(await codeFor(email));
  await (await el('code-continue')).click();
  await (await el('name-input')).sendKeys(name);
  await (await el('name-continue')).click();
  await until('the transcribe page', async () => (await driver.getCurrentUrl()).endsWith('/transcribe'), {
    timeout: 20000,
    interval: 200,
  });
}
