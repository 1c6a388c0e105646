import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vitest/config";

// The core serves exactly these three files, so their names are fixed.
const SCRIPT = "assets/index-BNzBlALQ.js";
const STYLE = "assets/index-BxP5SEzH.css";

// Same-origin files need no CORS mode; custom URI schemes in some web views refuse it.
function plainAssetTags(): Plugin {
  return {
    name: "orvane-plain-asset-tags",
    transformIndexHtml: {
      order: "post",
      handler: (html) => html.replace(/ crossorigin(?==|\s|>)(="[^"]*")?/g, ""),
    },
  };
}

export default defineConfig({
  base: "./",
  plugins: [react(), plainAssetTags()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        entryFileNames: SCRIPT,
        chunkFileNames: SCRIPT,
        assetFileNames: (asset) =>
          (asset.names ?? []).some((n) => n.endsWith(".css")) ? STYLE : "assets/[name][extname]",
        codeSplitting: false,
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
  },
});
