import { useEffect } from 'react';
import { useRouteError } from 'react-router';
import { log } from '../log';

export function ErrorPage() {
  const error = useRouteError();
  useEffect(() => {
    log.error('page error:', error);
  }, [error]);
  return <div className="p-6 text-sm text-slate-700">some thing is wrong!</div>;
}
