import { Outlet } from 'react-router';
import { SideBar } from './SideBar';

/** Signed-in frame: the side bar and the main column. */
export function AppLayout() {
  return (
    <div className="flex h-screen w-screen overflow-hidden bg-slate-50 text-slate-900">
      <SideBar />
      <main className="relative flex min-w-0 flex-1 flex-col overflow-hidden bg-white">
        <Outlet />
      </main>
    </div>
  );
}
