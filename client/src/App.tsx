// The application shell (routes, side bar, sign-in) replaces this start screen.
export function App() {
  return (
    <main className="flex h-screen items-center justify-center bg-slate-50 text-slate-700">
      <div className="text-center">
        <h1 className="text-3xl font-semibold">Lexora</h1>
        <p className="mt-2 text-sm">Live transcription and translation</p>
      </div>
    </main>
  );
}
