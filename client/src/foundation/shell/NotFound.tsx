import { useNavigate } from 'react-router';

export function NotFoundContent() {
  const navigate = useNavigate();
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-6 bg-white">
      <div className="flex items-center gap-5">
        <span className="text-2xl font-semibold text-slate-900">404</span>
        <span className="h-12 w-px bg-slate-300" />
        <span className="text-sm text-slate-600">This page could not be found.</span>
      </div>
      <button
        type="button"
        onClick={() => navigate('/transcribe')}
        className="rounded-lg bg-blue-600 px-4 py-2 text-sm font-medium text-white shadow-sm transition-colors hover:bg-blue-700"
      >
        Back to Transcribe
      </button>
    </div>
  );
}

export function NotFoundPage() {
  return (
    <div className="h-screen w-screen">
      <NotFoundContent />
    </div>
  );
}
