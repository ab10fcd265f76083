// A centred notice: an icon on a rounded tile over one or two lines of text.
import type { LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';

export function EmptyState({
  icon: Icon,
  tileClassName,
  className,
  testId,
  children,
}: {
  icon: LucideIcon;
  tileClassName: string;
  className: string;
  testId: string;
  children: ReactNode;
}) {
  return (
    <div className={`flex flex-col items-center text-center ${className}`} data-testid={testId}>
      <div className={`flex items-center justify-center rounded-2xl ${tileClassName}`}>
        <Icon className="size-6" aria-hidden />
      </div>
      {children}
    </div>
  );
}
