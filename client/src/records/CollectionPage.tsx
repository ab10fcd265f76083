// "/collection": the action bar, the live session banner and a notice that the page is coming.
import { useTranslation } from 'react-i18next';
import { SessionBanner } from '@/foundation/session';
import { RecordActionBar } from './ActionBar';

function CollectionIllustration() {
  return (
    <svg viewBox="0 0 230 160" width={230} aria-hidden className="text-slate-200">
      <rect x="35" y="40" width="160" height="104" rx="14" fill="currentColor" />
      <path d="M35 54a14 14 0 0 1 14-14h44l14 14h74a14 14 0 0 1 14 14v8H35z" fill="#cbd5e1" />
      <rect x="60" y="20" width="110" height="70" rx="8" fill="#fff" stroke="#cbd5e1" strokeWidth="2" />
      <path d="M78 42h74M78 56h52M78 70h62" stroke="#93c5fd" strokeWidth="6" strokeLinecap="round" />
      <rect x="35" y="76" width="160" height="68" rx="14" fill="#e2e8f0" />
    </svg>
  );
}

export function CollectionPage() {
  const { t } = useTranslation();
  return (
    <div className="flex h-full min-w-0 flex-1 flex-col bg-white" data-testid="collection-page">
      <RecordActionBar />
      <SessionBanner />
      <div className="relative flex-1 bg-white">
        <div className="absolute inset-x-0 top-[15%] flex flex-col items-center">
          <CollectionIllustration />
          <p className="mt-4 text-base text-slate-400">{t('common.collection-coming-soon')}</p>
        </div>
      </div>
    </div>
  );
}
