/** The round logo mark: a speech wave inside a blue disc. */
export function LogoMark({ size = 30, className }: { size?: number; className?: string }) {
  return (
    <svg width={size} height={size} viewBox="0 0 48 48" className={className} role="img" aria-label="Lexora">
      <defs>
        <linearGradient id="lexora-mark" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#3b82f6" />
          <stop offset="1" stopColor="#1d4ed8" />
        </linearGradient>
      </defs>
      <circle cx="24" cy="24" r="24" fill="url(#lexora-mark)" />
      <g stroke="#fff" strokeWidth="3.2" strokeLinecap="round">
        <line x1="13" y1="21" x2="13" y2="27" />
        <line x1="19" y1="16" x2="19" y2="32" />
        <line x1="25" y1="12" x2="25" y2="36" />
        <line x1="31" y1="17" x2="31" y2="31" />
        <line x1="37" y1="21" x2="37" y2="27" />
      </g>
    </svg>
  );
}

/** The word mark. */
export function WordMark({ className }: { className?: string }) {
  return (
    <span className={`text-[19px] font-semibold tracking-tight text-slate-900 ${className ?? ''}`}>
      Lexora
    </span>
  );
}
