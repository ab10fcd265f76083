// The shared language selector bound to the live session.
import { LanguageSelector } from '@/i18n/LanguageSelector';
import { useTranscribingStore } from './store';

export function LiveLanguageSelector() {
  const from = useTranscribingStore((s) => s.from);
  const to = useTranscribingStore((s) => s.to);
  const transcribingType = useTranscribingStore((s) => s.transcribingType);
  const dual = useTranscribingStore((s) => s.dual_language_recognition);
  const changeLanguage = useTranscribingStore((s) => s.changeLanguage);
  return (
    <LanguageSelector
      from={from}
      to={to}
      transcribingType={transcribingType}
      dualLanguageRecognition={dual === 1}
      changeLanguage={changeLanguage}
    />
  );
}
