#!/usr/bin/env bash
# Record list and detail latency of the stand-in service with 10 000 records of 20 sentences,
# against its health check (the same HTTP round trip with no work) as the anchor.
set -euo pipefail
build=${LEXORA_BUILD_DIR:?run through bench/run}
port=17391
base=http://127.0.0.1:$port
data=$(mktemp -d)
"$build/service/lexora-service" --data-dir "$data" --port $port --recognizer none >"$data/out.log" 2>&1 &
svc=$!
trap 'kill $svc 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 100); do curl -fsS -o /dev/null "$base/healthz" 2>/dev/null && break; sleep 0.1; done

post() { curl -fsS -H 'Content-Type: application/json' -d "$2" "$base$1"; }
email="bench.$$@example.com"
post /lexoracenter/account/loginwithemail "{\"email\":\"$email\",\"language\":\"en\"}" >/dev/null
code=$(grep -o "sign-in code for $email: [0-9]*" "$data/service.log" | tail -n 1 | awk '{print $NF}')
user=$(post /lexoracenter/account/login "{\"client\":\"web\",\"authCode\":\"$code\",\"fullName\":\"$email\",\"provider\":\"bench\"}")
uid=$(node -e 'console.log(JSON.parse(process.argv[1]).result.uid)' "$user")
token=$(node -e 'console.log(JSON.parse(process.argv[1]).result.token)' "$user")

# Fill the database directly: 10 000 records, 200 000 sentences.
sqlite3 "$data/lexora.db" >/dev/null <<SQL
PRAGMA busy_timeout = 5000;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO records (parent_id, uid, title, create_time, duration, from_lang, to_lang)
SELECT 'bench-' || i, $uid, 'Bench record ' || i, 1700000000000 + i * 60000, 600, 'en', 'es' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
INSERT INTO sentences (record_id, task_id, sentence_id, text, result, need_translate, begin_at, end_at, from_lang, to_lang)
SELECT r.id, 't', n.i, 'sentence number ' || n.i || ' of record ' || r.id, 'frase ' || n.i, 1, n.i * 3000, n.i * 3000 + 2500, 'en', 'es'
FROM records r, n WHERE r.parent_id LIKE 'bench-%';
SQL

# The figures mean nothing unless the pages really hold the records.
page=$(curl -fsS -H "X-Uid: $uid" -H "X-Token: $token" "$base/enhance/asr/list")
count=$(node -e 'const r = JSON.parse(process.argv[1]).result; console.log((r.list ?? r.records ?? r.data ?? []).length)' "$page")
[[ $count == 10 ]] || { echo "unexpected first page ($count records): ${page:0:300}" >&2; exit 1; }

time_ms() { # mean milliseconds of 50 GETs of one path
  local total
  total=$(for _ in $(seq 50); do
    curl -s -o /dev/null -w '%{time_total}\n' -H "X-Uid: $uid" -H "X-Token: $token" "$base$1"
  done | awk '{s += $1} END {printf "%.3f", s / NR * 1000}')
  echo "$total"
}
anchor=$(time_ms /healthz)
list=$(time_ms /enhance/asr/list)
deep=$(time_ms "/enhance/asr/list?id=5000")
detail=$(time_ms "/enhance/asr/detail?parent_id=bench-5000")
ratio() { awk -v a="$1" -v b="$anchor" 'BEGIN {printf "%.1f", a / b}'; }
echo "anchor /healthz:            ${anchor} ms"
echo "record list, first page:    ${list} ms  ($(ratio "$list")x anchor)"
echo "record list, page at 5000:  ${deep} ms  ($(ratio "$deep")x anchor)"
echo "record detail (20 sentences): ${detail} ms  ($(ratio "$detail")x anchor)"
