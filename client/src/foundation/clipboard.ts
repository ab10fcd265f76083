// Writing text to the system clipboard: the host's clipboard command inside the desktop app,
// the web view's clipboard elsewhere. Resolves only once the text was written.
import { invoke, isHost } from './host';

export async function copyText(text: string): Promise<void> {
  if (isHost()) {
    await invoke('plugin:clipboard|write_text', { text });
    return;
  }
  if (!navigator.clipboard?.writeText) throw new Error('the clipboard is not available here');
  await navigator.clipboard.writeText(text);
}
