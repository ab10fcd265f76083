import { Construction } from 'lucide-react';

/** Stands in for a screen whose feature is not part of this build yet; says so plainly. */
export function FeaturePlaceholder({ name }: { name: string }) {
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-3 text-slate-500">
      <Construction className="size-8 text-slate-400" aria-hidden />
      <p className="text-sm">The {name} screen arrives with its feature; it is not part of this build yet.</p>
    </div>
  );
}
