// The frame every dialog of the app shares: the dimmed backdrop and a centred card that opens with
// its title and a close button; the dialog's own content follows.
import { X } from 'lucide-react';
import { Dialog } from 'radix-ui';
import { type ReactNode, useRef } from 'react';

const CARD = 'fixed left-1/2 top-1/2 z-50 -translate-x-1/2 -translate-y-1/2 rounded-2xl bg-white p-6';

export function DialogShell({
  open,
  onOpenChange,
  title,
  testId,
  closeLabel,
  className,
  headerClassName = '',
  hasDescription = false,
  children,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  testId: string;
  closeLabel: string;
  /** Size, layout and shadow of the card. */
  className: string;
  headerClassName?: string;
  /** The content holds a `Dialog.Description`; otherwise the card is described by nothing. */
  hasDescription?: boolean;
  children: ReactNode;
}) {
  // Dialogs opened through the dialog registry have no radix trigger to go back to: the element
  // that had the focus when the dialog opened gets it back on close (read during the render that
  // opens it, before the dialog takes the focus).
  const opener = useRef<HTMLElement | null>(null);
  const wasOpen = useRef(false);
  if (open && !wasOpen.current && document.activeElement instanceof HTMLElement) {
    opener.current = document.activeElement;
  }
  wasOpen.current = open;
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-slate-900/30 backdrop-blur-[1px]" />
        <Dialog.Content
          className={`${CARD} ${className}`}
          data-testid={testId}
          onCloseAutoFocus={(event) => {
            const el = opener.current;
            if (!el?.isConnected) return;
            event.preventDefault();
            el.focus();
          }}
          {...(hasDescription ? {} : { 'aria-describedby': undefined })}
        >
          <div className={`flex items-center justify-between ${headerClassName}`}>
            <Dialog.Title className="text-base font-semibold text-slate-900">{title}</Dialog.Title>
            <Dialog.Close className="rounded p-1 text-slate-400 hover:bg-slate-100" aria-label={closeLabel}>
              <X className="size-4" />
            </Dialog.Close>
          </div>
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
