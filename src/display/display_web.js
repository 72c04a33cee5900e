// The page's half of the web display: the canvas that stands for the
// monitor, and the keyboard that the page fills. The page hands both in on
// the program's module object: `canvas` (a <canvas>), `keyWaiting` (non-zero
// once a key press or a tap has come), and optionally `onFrame(frame)`, told
// the number of every frame the canvas shows (-1 for a picture that no frame
// has reached yet).
mergeInto(LibraryManager.library, {
  $WEB_MONITOR: { context: null },

  // 1 when the page gave a canvas with a 2D context, now 320x200; else 0.
  web_monitor_open__deps: ['$WEB_MONITOR'],
  web_monitor_open: function () {
    var canvas = Module['canvas'];
    if (!canvas || typeof canvas.getContext !== 'function')
      return 0;
    var context = canvas.getContext('2d', { alpha: false });
    if (!context)
      return 0;
    canvas.width = 320;
    canvas.height = 200;
    WEB_MONITOR.context = context;
    return 1;
  },

  // Puts the 320x200 RGBA picture at pixels on the canvas, whole.
  web_monitor_show__deps: ['$WEB_MONITOR'],
  web_monitor_show: function (pixels, frame) {
    var context = WEB_MONITOR.context;
    if (!context)
      return;
    var bytes = new Uint8ClampedArray(HEAPU8.buffer, pixels, 320 * 200 * 4);
    context.putImageData(new ImageData(bytes, 320, 200), 0, 0);
    if (typeof Module['onFrame'] === 'function')
      Module['onFrame'](frame);
  },

  web_monitor_close__deps: ['$WEB_MONITOR'],
  web_monitor_close: function () {
    WEB_MONITOR.context = null;
  },

  web_keyboard_waiting: function () {
    return Module['keyWaiting'] ? 1 : 0;
  },
});
