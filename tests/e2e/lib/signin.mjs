// E-mail code sign-in on the client's sign-in page (playwright).
import { codeFor } from './service.mjs';

/** The e-mail step and the code step; `atCode` runs while the code step is shown. */
export async function enterEmailCode(page, email, atCode) {
  await page.getByTestId('email-input').fill(email);
  await page.getByTestId('email-continue').click();
  await page.getByText('Enter code').waitFor();
  await atCode?.();
  await page.getByTestId('code-input').fill(await codeFor(email));
  await page.getByTestId('code-continue').click();
}

/** A new account signs in from `origin`/signin, gives its name and lands on /transcribe. */
export async function signUp(page, origin, email, name) {
  await page.goto(`${origin}/signin`);
  await enterEmailCode(page, email);
  await page.getByTestId('name-input').fill(name);
  await page.getByTestId('name-continue').click();
  await page.waitForURL(`${origin}/transcribe`);
}
