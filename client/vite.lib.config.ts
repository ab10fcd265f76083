// The audio worklet and the encoder worker are loaded by URL ("/lib/record/…"), so they are
// built as standalone scripts with fixed names, outside the app's hashed chunks.
import { defineConfig } from 'vite';

export default defineConfig({
  build: {
    outDir: 'dist/lib/record',
    emptyOutDir: false,
    copyPublicDir: false,
    minify: true,
    lib: {
      entry: {
        'audio-processor': 'lib/record/audio-processor.ts',
        'encoder-work': 'lib/record/encoder-work.ts',
      },
      formats: ['es'],
      fileName: (_format, name) => `${name}.js`,
    },
  },
});
