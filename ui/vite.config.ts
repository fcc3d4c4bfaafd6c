import { defineConfig } from 'vite';

// The native shell embeds exactly index.html, assets/index.js and assets/index.css, so the
// output names carry no hashes and nothing else may be emitted.
export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    // Debian 12's QtWebEngine 6.4 is Chromium 102: newer syntax and CSS would not load there.
    target: 'chrome102',
    cssTarget: 'chrome102',
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    // The polyfill is only for split chunks, which this page never has.
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/index-[name].js',
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith('.css')) ? 'assets/index.css' : 'assets/[name][extname]',
        inlineDynamicImports: true,
      },
    },
  },
});
