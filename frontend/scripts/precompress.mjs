// Finishes a production build for embedding in the program:
//  1. index.html refers to each script and style sheet with "?v=" and the first
//     16 hex digits of the file's SHA-256, so a changed file gets a new URL and
//     the server can let browsers keep the files for good;
//  2. every text file gets Brotli (.br, quality 11) and gzip (.gz, level 9)
//     copies beside it, compressed once here instead of on every request. A
//     copy that would not be smaller than the file is left out.
//
//   node scripts/precompress.mjs DIST_DIR

import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync, unlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";

const COMPRESSIBLE = /\.(html|js|mjs|css|json|map|svg|txt)$/i;

const dist = process.argv[2];
if (!dist) {
  console.error("usage: node scripts/precompress.mjs DIST_DIR");
  process.exit(2);
}

function filesBelow(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesBelow(path) : [path];
  });
}

const versionOf = (bytes) => createHash("sha256").update(bytes).digest("hex").slice(0, 16);

// Copies from an earlier run are made again from the current files.
for (const path of filesBelow(dist)) {
  if (/\.(br|gz)$/.test(path)) unlinkSync(path);
}

const indexPath = join(dist, "index.html");
let index = readFileSync(indexPath, "utf8");
index = index.replace(/((?:src|href)=")(\.?\/?)(assets\/[^"?#]+)(")/g, (whole, open, prefix, rel, close) => {
  let bytes;
  try {
    bytes = readFileSync(join(dist, rel));
  } catch {
    return whole;
  }
  return `${open}${prefix}${rel}?v=${versionOf(bytes)}${close}`;
});
writeFileSync(indexPath, index);

for (const path of filesBelow(dist)) {
  if (!COMPRESSIBLE.test(path)) continue;
  const bytes = readFileSync(path);
  const variants = [
    [".br", brotliCompressSync(bytes, {
      params: {
        [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
        [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_TEXT,
        [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
      },
    })],
    [".gz", gzipSync(bytes, { level: 9 })],
  ];
  for (const [suffix, packed] of variants) {
    if (packed.length >= bytes.length) continue;
    writeFileSync(path + suffix, packed);
  }
}
