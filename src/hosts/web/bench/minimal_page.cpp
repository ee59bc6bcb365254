// The yardstick of the page's start-up: an Emscripten program of the same build settings
// that draws one 640 x 400 frame on a canvas and does nothing more.
#include <emscripten.h>

#include <cstdint>
#include <vector>

EM_JS(void, show_frame, (const std::uint32_t* rgb), {
    const canvas = document.getElementById('screen');
    const context = canvas.getContext('2d');
    const image = context.createImageData(640, 400);
    const out = new Uint32Array(image.data.buffer);
    const from = HEAPU32.subarray(rgb >> 2, (rgb >> 2) + 640 * 400);
    for (let i = 0; i < out.length; ++i) out[i] = 0xff000000 | from[i];
    context.putImageData(image, 0, 0);
    performance.mark('minimal-first-frame');
});

int main() {
    std::vector<std::uint32_t> frame(640 * 400, 0x000011);
    show_frame(frame.data());
    return 0;
}
