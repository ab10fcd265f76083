// The one registry of open dialogs. The side bar hosts it: every entry is rendered with the
// component that `DialogsMap` gives for its id. Feature areas add their dialogs with
// `registerDialog` (usually a React.lazy component).
import { type ComponentType, lazy, Suspense, useSyncExternalStore } from 'react';

export interface DialogBaseProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

export interface DialogEntry {
  id: string;
  open: boolean;
  props: Record<string, unknown>;
  keepLive: boolean;
  /** Which opening this is: a late close from an earlier opening must not close a later one. */
  opening: number;
}

// biome-ignore lint/suspicious/noExplicitAny: dialogs take their own props besides open/onOpenChange
export type DialogComponent = ComponentType<any>;

/** Dialog id → component. Ids in use: StartNewRecord, Templates, CopyRecord, Export, DeleteRecord. */
export const DialogsMap: Record<string, DialogComponent> = {};

export function registerDialog(id: string, component: DialogComponent): void {
  DialogsMap[id] = component;
}

/** Registers a dialog whose module loads on first open. */
export function registerLazyDialog(id: string, load: () => Promise<{ default: DialogComponent }>): void {
  DialogsMap[id] = lazy(load);
}

type Listener = () => void;

class DialogManager {
  private entries = new Map<string, DialogEntry>();
  private keep = new Set<string>();
  private listeners = new Set<Listener>();
  private snapshot: DialogEntry[] = [];
  private openings = 0;

  /** Registers ids whose entries stay (closed) after closing. */
  init(ids: string[]): void {
    for (const id of ids) this.keep.add(id);
  }

  open(id: string, props: Record<string, unknown> = {}): void {
    this.entries.set(id, { id, open: true, props, keepLive: this.keep.has(id), opening: ++this.openings });
    this.changed();
  }

  /** Closes `id`; given `opening`, only when the dialog shown is still that opening. */
  close(id: string, opening?: number): void {
    const entry = this.entries.get(id);
    if (!entry || (opening !== undefined && entry.opening !== opening)) return;
    if (entry.keepLive) this.entries.set(id, { ...entry, open: false });
    else this.entries.delete(id);
    this.changed();
  }

  isOpen(id: string): boolean {
    return this.entries.get(id)?.open ?? false;
  }

  getDialogs(): DialogEntry[] {
    return this.snapshot;
  }

  getDialogState(id: string): DialogEntry | undefined {
    return this.entries.get(id);
  }

  addListener(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    this.snapshot = [...this.entries.values()];
    for (const listener of this.listeners) listener();
  }
}

export const dialogManager = new DialogManager();

/** Renders every entry of the manager (mounted by the side bar). */
export function DialogHost() {
  const dialogs = useSyncExternalStore(
    (cb) => dialogManager.addListener(cb),
    () => dialogManager.getDialogs(),
  );
  return (
    <>
      {dialogs.map((entry) => {
        const Dialog = DialogsMap[entry.id];
        if (!Dialog) return null;
        return (
          <Suspense key={entry.id} fallback={null}>
            <Dialog
              {...entry.props}
              open={entry.open}
              onOpenChange={(open: boolean) => {
                // Bound to this opening: a result that arrives after the dialog was closed (and
                // maybe opened again for another record) acts only on the dialog that asked.
                if (!open) dialogManager.close(entry.id, entry.opening);
              }}
            />
          </Suspense>
        );
      })}
    </>
  );
}
