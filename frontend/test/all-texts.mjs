// Every screen's texts in every language, for tests that read the texts of screens past the first
// (the page loads them per language, see i18n.js screenTextsReady).
import {addTexts} from '../src/i18n.js';
import {SCREEN_TABLES} from '../src/texts-screens.js';

addTexts(SCREEN_TABLES);
