import { act, cleanup, render } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { type DialogBaseProps, DialogHost, dialogManager, registerDialog } from './dialogs';

afterEach(cleanup);

it('a late close from an earlier opening leaves a later opening of the dialog open', () => {
  const closers: Record<string, DialogBaseProps['onOpenChange']> = {};
  registerDialog('Probe', ({ open, onOpenChange, who }: DialogBaseProps & { who: string }) => {
    closers[who] = onOpenChange;
    return open ? <p>{who}</p> : null;
  });
  render(<DialogHost />);
  act(() => dialogManager.open('Probe', { who: 'first record' }));
  const late = closers['first record'];
  act(() => dialogManager.close('Probe'));
  act(() => dialogManager.open('Probe', { who: 'second record' }));
  // The first opening's work ends now and closes "its" dialog.
  act(() => late(false));
  expect(dialogManager.isOpen('Probe')).toBe(true);
  act(() => closers['second record'](false));
  expect(dialogManager.isOpen('Probe')).toBe(false);
});
