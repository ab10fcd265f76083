// Shown right after a live session ends, giving the service time to store the record.
import { Loader2 } from 'lucide-react';
import { useEffect } from 'react';
import { useLocation, useNavigate, useSearchParams } from 'react-router';
import { useRecordListStore } from '@/foundation/record/listStore';

export const LOADING_DELAY_MS = 3000;

export function RecordLoadingView() {
  const navigate = useNavigate();
  const location = useLocation();
  const [query] = useSearchParams();
  const parentId = query.get('parent_id') ?? '';
  useEffect(() => {
    const history = location.pathname.includes('/history');
    const timer = setTimeout(async () => {
      if (history) await useRecordListStore.getState().refreshLatestRecords();
      const section = history ? '/history/detail' : '/transcribe/detail';
      navigate(`${section}?parent_id=${encodeURIComponent(parentId)}`, { replace: true });
    }, LOADING_DELAY_MS);
    return () => clearTimeout(timer);
  }, [location.pathname, parentId, navigate]);
  return (
    <div className="flex h-full w-full items-center justify-center" data-testid="record-loading">
      <Loader2 className="size-7 animate-spin text-blue-600" aria-hidden />
    </div>
  );
}
