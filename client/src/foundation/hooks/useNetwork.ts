import { useEffect, useState } from 'react';

/** What the web view reports of its connection, where it reports it. */
interface ConnectionDetails {
  rtt?: number;
  type?: string;
  saveData?: boolean;
  downlink?: number;
  downlinkMax?: number;
  effectiveType?: string;
}

type NetworkInformationLike = EventTarget & ConnectionDetails;

export interface NetworkState extends ConnectionDetails {
  online: boolean;
  since?: Date;
}

function connection(): NetworkInformationLike | undefined {
  return (navigator as Navigator & { connection?: NetworkInformationLike }).connection;
}

function details(): ConnectionDetails {
  const c = connection();
  if (!c) return {};
  const { rtt, type, saveData, downlink, downlinkMax, effectiveType } = c;
  return { rtt, type, saveData, downlink, downlinkMax, effectiveType };
}

/** Online state of the web view, with connection details where the web view reports them. */
export function useNetwork(): NetworkState {
  const [state, setState] = useState<NetworkState>(() => ({ online: navigator.onLine, ...details() }));
  useEffect(() => {
    const onOnline = () => setState((s) => ({ ...s, online: true, since: new Date() }));
    const onOffline = () => setState((s) => ({ ...s, online: false, since: new Date() }));
    const onChange = () => setState((s) => ({ ...s, ...details() }));
    window.addEventListener('online', onOnline);
    window.addEventListener('offline', onOffline);
    const c = connection();
    c?.addEventListener('change', onChange);
    return () => {
      window.removeEventListener('online', onOnline);
      window.removeEventListener('offline', onOffline);
      c?.removeEventListener('change', onChange);
    };
  }, []);
  return state;
}
