// Writes the profile as C++ headers for host and service:
//   <out>/lexora/profile.h      every public setting, as constexpr values in lexora::profile
//   <out>/lexora/dev_secrets.h  the plain app key and secret (local profile only; the
//                                stand-in service verifies speech signatures with them)
// Usage: node config/gen-config.mjs <out-dir> [profile]
import { mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { loadProfile, profileName } from './profile.mjs';

const [outDir, name = profileName()] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: gen-config.mjs <out-dir> [profile]');
  process.exit(2);
}
const { settings, credentials, missing } = loadProfile(name);
if (missing.length) console.warn(`profile ${name}: unset build settings ${missing.join(', ')} (empty)`);

const cxxName = (path) =>
  'k' + path.map((p) => p[0].toUpperCase() + p.slice(1)).join('');
const str = (s) => JSON.stringify(String(s)); // JSON escapes are valid C++ string escapes here

function emit(path, value, lines) {
  if (Array.isArray(value)) {
    const items = value.map((v) => `${str(v)}sv`).join(', ');
    lines.push(`inline constexpr std::array<std::string_view, ${value.length}> ${cxxName(path)}{${items}};`);
  } else if (value && typeof value === 'object') {
    for (const [k, v] of Object.entries(value)) emit([...path, k], v, lines);
  } else if (typeof value === 'number') {
    lines.push(`inline constexpr int ${cxxName(path)} = ${value};`);
  } else if (typeof value === 'boolean') {
    lines.push(`inline constexpr bool ${cxxName(path)} = ${value};`);
  } else {
    lines.push(`inline constexpr std::string_view ${cxxName(path)} = ${str(value)}sv;`);
  }
}

function writeIfChanged(file, text) {
  if (existsSync(file) && readFileSync(file, 'utf8') === text) return;
  writeFileSync(file, text);
}

const header = (body) => `// Generated from config/profiles/${name}.json by config/gen-config.mjs. Do not edit.
#pragma once
#include <array>
#include <string_view>

namespace lexora::profile {
using namespace std::string_view_literals;
${body.join('\n')}
}  // namespace lexora::profile
`;

const lines = [];
emit([], settings, lines);
mkdirSync(join(outDir, 'lexora'), { recursive: true });
writeIfChanged(join(outDir, 'lexora', 'profile.h'), header(lines));
writeIfChanged(
  join(outDir, 'lexora', 'dev_secrets.h'),
  header([
    `inline constexpr std::string_view kAppKey = ${str(credentials.appKey)}sv;`,
    `inline constexpr std::string_view kAppSecret = ${str(credentials.appSecret)}sv;`,
  ]),
);
