// The picture's fit in the page, by the program's own rule (src/hosts/fit/picture_fit.cpp;
// the two pass one table of cases): a whole factor of the shown shape where one reaches
// 90 % of the largest fit, else the largest fit. A forced scale is kept whole, larger than
// the stage too: the page scrolls.
import {picture} from './protocol.js';

// The factor of the picture's width, in output pixels, for an output of width × height
// pixels; whole: whether it is a whole factor.
export function fitPicture(width, height, aspect, forcedScale) {
  const shownHeight = aspect ? (picture.width * 3) / 4 : picture.height;
  if (forcedScale) return { factor: forcedScale, whole: true };
  const fit = Math.min(width / picture.width, height / shownHeight);
  const whole = Math.floor(fit);
  if (whole >= 1 && whole >= 0.9 * fit) return { factor: whole, whole: true };
  return { factor: fit, whole: false };
}
