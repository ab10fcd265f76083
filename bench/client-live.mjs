// Live-path benchmarks of the client (sentence message cost by session length, audio send path,
// history search), run with vitest's bench mode; each group prints its anchor beside it.
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const client = join(dirname(fileURLToPath(import.meta.url)), '..', 'client');
const r = spawnSync('npx', ['vitest', 'bench', '--run', '--dir', 'bench'], { cwd: client, stdio: 'inherit' });
process.exit(r.status ?? 1);
