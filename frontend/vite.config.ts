import vue from '@vitejs/plugin-vue';
import { defineConfig } from 'vitest/config';

// One script, one style sheet and the logo: the files zelvo carries inside.
export default defineConfig({
  plugins: [vue()],
  // The maker's model service, shown in the new-model preview; set by the build.
  define: { __MODEL_SERVICE_URL__: JSON.stringify(process.env.ZELVO_MODEL_SERVICE_URL ?? 'https://models.brenlow.cn/v2') },
  build: {
    outDir: process.env.ZELVO_PAGE_OUT || 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: ['es2020', 'safari14', 'chrome100'],
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
  },
});
