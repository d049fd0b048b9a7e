// The bundler's step for the other screens' texts: each texts-screens.<code>.js becomes that
// language's texts as data, so the page's chunk for a language holds that language alone (in the
// sources, each of those modules reads the five-language tables and picks its language).
import {dirname, join} from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';

const src = join(dirname(fileURLToPath(import.meta.url)), '../src');

export const languageTexts = {
  name: 'language-texts',
  setup(build) {
    build.onLoad({filter: /[\\/]texts-screens\.[a-z]+\.js$/}, async ({path}) => {
      const code = /texts-screens\.([a-z]+)\.js$/.exec(path)[1];
      const {screenTexts} = await import(pathToFileURL(join(src, 'texts-screens.js')).href);
      return {contents: `export default JSON.parse(${JSON.stringify(JSON.stringify(screenTexts(code)))});\n`, loader: 'js'};
    });
  },
};
