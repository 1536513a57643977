import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The build goes to dist/, which the desktop build packs into the executable.
// No inline scripts: the start page runs under a policy that admits only
// script files of its own origin.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    // The start script keeps one name, so the start page and the desktop's
    // checks can name it; the chunks it loads carry content hashes.
    rollupOptions: { output: { entryFileNames: "app.js" } },
  },
  server: { port: 5185, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
