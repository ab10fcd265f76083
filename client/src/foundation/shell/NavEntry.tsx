// One entry of the side bar's navigation (areas add their own through the shell extensions).
import type { ReactNode } from 'react';

export function NavEntry({
  icon,
  label,
  current,
  collapsed,
  onClick,
  testId,
}: {
  icon: ReactNode;
  label: string;
  current: boolean;
  collapsed: boolean;
  onClick: () => void;
  testId: string;
}) {
  return (
    <button
      type="button"
      data-testid={testId}
      aria-current={current ? 'page' : undefined}
      title={collapsed ? label : undefined}
      aria-label={collapsed ? label : undefined}
      onClick={onClick}
      className={`flex h-10 w-full items-center gap-3 rounded-lg px-3 text-sm font-medium transition-colors ${
        current ? 'bg-blue-50 text-blue-700' : 'text-slate-700 hover:bg-slate-100'
      } ${collapsed ? 'justify-center px-0' : ''}`}
    >
      <span className="flex size-5 shrink-0 items-center justify-center">{icon}</span>
      {!collapsed && <span className="truncate">{label}</span>}
    </button>
  );
}
