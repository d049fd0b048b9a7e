// The other screens' texts in one language (see texts-screens.js).
import {screenTexts} from './texts-screens.js';

export default screenTexts('fr');
