// E-mail code sign-up of a new account in the real host's embedded client (WebKitWebDriver).
import { By, until as U } from 'selenium-webdriver';
import { codeFor } from './service.mjs';
import { until } from './wait.mjs';

export const byTest = (id) => By.css(`[data-testid="${id}"]`);

/** Signs `email` up with `name` and waits for the transcribe page. */
export async function signUpInHost(driver, email, name) {
  const el = (id) => driver.wait(U.elementLocated(byTest(id)), 20000);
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
