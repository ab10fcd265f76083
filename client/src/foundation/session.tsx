// The seam between the record screens and the live session: the live area (registered as a shell
// extension) renders its banner, language selector and record button where these slots stand.
import { shellExtensions } from './shell/extensions';

function Slot({ name }: { name: 'SessionBanner' | 'SessionLanguages' | 'RecordButton' }) {
  const Part = shellExtensions.find((e) => e[name])?.[name];
  return Part ? <Part /> : null;
}

/** The running session's card, or nothing while no session runs. */
export const SessionBanner = () => <Slot name="SessionBanner" />;
/** The source and target languages of the live session. */
export const SessionLanguages = () => <Slot name="SessionLanguages" />;
export const RecordButton = () => <Slot name="RecordButton" />;
