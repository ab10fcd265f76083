import { useEffect } from 'react';
import { useRouteError } from 'react-router';

export function ErrorPage() {
  const error = useRouteError();
  useEffect(() => {
    console.error(error);
  }, [error]);
  return <div className="p-6 text-sm text-slate-700">some thing is wrong!</div>;
}
