// The picture: the run's frames on the canvas, fitted to the stage, and its screenshots.
import {download, stamp} from './download.js';
import {fitPicture} from './fit.js';
import {picture} from './protocol.js';
import * as run from './run.js';

const app = document.getElementById('app');
const stage = document.getElementById('stage');
const screen = document.getElementById('screen');
const { width, height } = picture;

const source = document.createElement('canvas');
source.width = width;
source.height = height;
const sourceContext = source.getContext('2d');
const screenContext = screen.getContext('2d', { alpha: false });
let firstFrame = true;
// the last frame went straight to the screen, and is not on the source canvas yet
let sourceBehind = false;
// that frame's copy for the source canvas, made once a frame first goes straight to the
// screen (a page that never draws at 1:1 starts without the megabyte)
let image = null;
let pixels = null;
// the picture as the program read the address's parameters: until it has, the fit
let forcedScale = 0;
let aspect = false;
const onFirstFrame = [];
const onLayout = [];

// f is called once the run's first frame is up
export function whenFirstFrame(f) {
  onFirstFrame.push(f);
}
// f is called each time the picture is placed anew
export function whenLaidOut(f) {
  onLayout.push(f);
}

// 0x00RRGGBB into the canvas's R, G, B, A bytes
function toImage(rgb, out) {
  for (let i = 0; i < rgb.length; ++i) {
    const v = rgb[i];
    out[i] = 0xff000000 | ((v & 0xff) << 16) | (v & 0xff00) | ((v >>> 16) & 0xff);
  }
}

// the source canvas as the last frame left it
function sourceUpToDate() {
  if (!sourceBehind) return;
  sourceBehind = false;
  sourceContext.putImageData(image, 0, 0);
}

function drawScreen() {
  sourceUpToDate();
  screenContext.imageSmoothingEnabled = false;
  screenContext.drawImage(source, 0, 0, screen.width, screen.height);
}

// a frame of the run, in the canvas's own order
export function showFrame(rgba) {
  // the frame where the program composed it, with no copy of its own
  const frame =
      new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.byteLength), width);
  if (screen.width === width && screen.height === height) {
    // a canvas pixel a picture pixel: the frame goes straight onto the screen, and onto the
    // source only when it is drawn from again
    screenContext.putImageData(frame, 0, 0);
    if (!image) {
      image = sourceContext.createImageData(width, height);
      pixels = new Uint32Array(image.data.buffer);
    }
    pixels.set(rgba);
    sourceBehind = true;
  } else {
    sourceContext.putImageData(frame, 0, 0);
    sourceBehind = false;
    drawScreen();
  }
  if (firstFrame) {
    firstFrame = false;
    performance.mark('noknok-first-frame');
    onFirstFrame.forEach((f) => f());
  }
}

let frameRequested = false;
export function requestFrame() {
  if (frameRequested || !run.isRunning()) return;
  frameRequested = true;
  requestAnimationFrame(() => {
    frameRequested = false;
    if (run.isRunning()) run.draw();
  });
}

// As large as the stage allows, letterboxed: a whole factor of device pixels shown sharp
// where the pixels are square; else up by the next whole factor and smoothly down to it.
export function layout() {
  const dpr = window.devicePixelRatio || 1;
  const pictureHeight = aspect ? (width * 3) / 4 : height;
  const box = stage.getBoundingClientRect();
  const { factor, whole } = fitPicture(box.width * dpr, box.height * dpr, aspect, forcedScale);
  const sharp = whole && !aspect;
  const up = sharp ? 1 : Math.max(1, Math.ceil(factor * (pictureHeight / height)));
  if (screen.width !== width * up || screen.height !== height * up) {
    screen.width = width * up;
    screen.height = height * up;
  }
  screen.classList.toggle('sharp', sharp);
  screen.style.width = (width * factor) / dpr + 'px';
  screen.style.height = (pictureHeight * factor) / dpr + 'px';
  stage.classList.toggle(
      'overflowing',
      (width * factor) / dpr > box.width + 0.5 ||
          (pictureHeight * factor) / dpr > box.height + 0.5);
  // before the run's first frame the canvas is blank as it stands
  if (!firstFrame) drawScreen();
  onLayout.forEach((f) => f());
}

// The picture as the run's command line asks for it: a whole factor (0: the fit), the 4:3
// shape.
export function setPicture(scale, fourByThree) {
  // the run's start asks for the fit the page has already laid out
  if (scale === forcedScale && fourByThree === aspect) return;
  forcedScale = scale;
  aspect = fourByThree;
  layout();
}

// the stage follows the window, the keypad shown or hidden, full screen
if (window.ResizeObserver) new ResizeObserver(() => layout()).observe(stage);
window.addEventListener('resize', layout);
document.addEventListener('fullscreenchange', layout);
// a change of zoom or of monitor changes the device pixel ratio without a resize
(function watchRatio() {
  matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`).addEventListener('change', () => {
    layout();
    watchRatio();
  }, { once: true });
})();

// the picture as a PNG, a data: address
export function pngOf(rgb) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  const shot = context.createImageData(width, height);
  toImage(rgb, new Uint32Array(shot.data.buffer));
  context.putImageData(shot, 0, 0);
  return canvas.toDataURL('image/png');
}

const screenshotName = () => `noknok-${stamp()}.png`;
export const saveScreenshot = (rgb) => download(pngOf(rgb), screenshotName());
document.getElementById('screenshot').addEventListener('click', () => {
  if (run.screenshot()) return;
  sourceUpToDate();
  download(source.toDataURL('image/png'), screenshotName());
});

export function toggleFullscreen() {
  if (document.fullscreenElement) {
    document.exitFullscreen().catch(() => {});
  } else if (app.requestFullscreen) {
    app.requestFullscreen().catch(() => {});
  }
}
document.getElementById('fullscreen').addEventListener('click', () => toggleFullscreen());
