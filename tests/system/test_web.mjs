// The demo in a real browser. Builds the web folder with emscripten, serves it
// on 127.0.0.1 with Python's http.server (as the README does), and drives
// Debian's chromium, headless, through its DevTools protocol on a pair of
// pipes (so any Node.js does, Debian's own included). Checks that a key (and not a modifier alone) ends the demo with
// status 0 shown on the page, that the canvas is the 4:3 picture with black
// around it, that the last frame read back at 320x200 is the native
// recorder's frame of the same number byte for byte, that a tap starts it
// again from start-up, that the user's own textures (chosen or dropped) give
// the native demo's own messages and status, and reports the render and
// expansion time per frame in the browser beside the native figures.
//
// Exits 77 (skipped) when emscripten or chromium is not installed.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join, resolve } from 'node:path';
import process from 'node:process';

const SKIP = 77;

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    if (dir && existsSync(join(dir, name)))
      return join(dir, name);
  }
  return null;
}

const chromium = process.env.TUNNEL_CHROMIUM || onPath('chromium');
const missing = [];
if (!onPath('emcmake') || !onPath('em++'))
  missing.push('emscripten (emcmake, em++)');
if (!chromium)
  missing.push('chromium');
if (missing.length) {
  console.log(`SKIP: not installed: ${missing.join(', ')} (tools/deps.sh --web installs them)`);
  process.exit(SKIP);
}

const source = resolve(process.env.TUNNEL_SOURCE_DIR || '.');
const program = (name) => (process.env[name] ? resolve(process.env[name]) : null);
const demo = program('TUNNEL_BIN');
const recorder = program('TUNNEL_RECORD_BIN');
const frameTiming = program('TUNNEL_FRAME_TIMING_BIN');
const webBuild = resolve(process.env.TUNNEL_WEB_BUILD_DIR || join(source, 'build-web'));
if (!demo || !recorder)
  throw new Error('TUNNEL_BIN and TUNNEL_RECORD_BIN name the native programs');

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok)
    failures += 1;
  return ok;
}

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { stdio: 'inherit', ...options });
  if (result.error)
    throw result.error;
  return result;
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// ---- the web folder -------------------------------------------------------

function buildWeb() {
  const started = Date.now();
  const configure = run('emcmake', ['cmake', '-S', source, '-B', webBuild,
    '-DCMAKE_BUILD_TYPE=Release']);
  if (configure.status !== 0)
    throw new Error('emcmake cmake failed');
  const build = run('cmake', ['--build', webBuild, '-j4']);
  if (build.status !== 0)
    throw new Error('the web build failed');
  console.log(`web build: ${((Date.now() - started) / 1000).toFixed(1)} s`);
}

// `python3 -m http.server` on a free port of 127.0.0.1; resolves to its address.
function serve(dir) {
  const server = spawn('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1',
    '--directory', dir, '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  return new Promise((resolvePromise, reject) => {
    let text = '';
    server.stdout.on('data', (chunk) => {
      text += chunk;
      const m = /port (\d+)/.exec(text);
      if (m)
        resolvePromise({ server, base: `http://127.0.0.1:${m[1]}/` });
    });
    server.stderr.resume();
    server.on('exit', (code) => reject(new Error(`http.server ended (${code}): ${text}`)));
  });
}

// ---- the browser ----------------------------------------------------------

class Browser {
  static async launch() {
    const self = new Browser();
    self.profile = mkdtempSync(join(tmpdir(), 'tunnel-chromium-'));
    const args = [
      '--headless=new', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run',
      '--no-default-browser-check', '--window-size=1000,600',
      `--user-data-dir=${self.profile}`, '--remote-debugging-pipe', 'about:blank',
    ];
    if (process.getuid && process.getuid() === 0)
      args.unshift('--no-sandbox');
    // The protocol: JSON messages, each ended by a zero byte, in on the
    // browser's descriptor 3 and out on its descriptor 4.
    self.process = spawn(chromium, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    self.exited = new Promise((r) => self.process.on('exit', r));
    self.process.stdio[3].on('error', () => {}); // a browser gone: its exit says so
    let errors = '';
    self.process.stderr.on('data', (chunk) => { errors += chunk; });
    self.process.on('exit', (code) => {
      for (const entry of self.waiting.values())
        entry.reject(new Error(`chromium ended (${code}): ${errors}`));
      self.waiting.clear();
    });
    self.nextId = 0;
    self.waiting = new Map();
    self.session = undefined;
    let pending = Buffer.alloc(0);
    self.process.stdio[4].on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      for (let end = pending.indexOf(0); end >= 0; end = pending.indexOf(0)) {
        const message = JSON.parse(pending.subarray(0, end).toString('utf8'));
        pending = pending.subarray(end + 1);
        const entry = self.waiting.get(message.id);
        if (!entry)
          continue;
        self.waiting.delete(message.id);
        if (message.error)
          entry.reject(new Error(`${entry.method}: ${message.error.message}`));
        else
          entry.resolve(message.result);
      }
    });
    // The page's own session; every later command goes to it.
    const deadline = Date.now() + 30000;
    let page = null;
    while (!page) {
      const { targetInfos } = await self.send('Target.getTargets');
      page = targetInfos.find((t) => t.type === 'page');
      if (!page && Date.now() > deadline)
        throw new Error('chromium opened no page: ' + errors);
      if (!page)
        await sleep(50);
    }
    const { sessionId } = await self.send('Target.attachToTarget',
      { targetId: page.targetId, flatten: true });
    self.session = sessionId;
    return self;
  }

  send(method, params = {}) {
    return new Promise((resolvePromise, reject) => {
      const id = ++this.nextId;
      this.waiting.set(id, { resolve: resolvePromise, reject, method });
      const message = { id, method, params };
      if (this.session && !method.startsWith('Browser.'))
        message.sessionId = this.session;
      this.process.stdio[3].write(JSON.stringify(message) + '\0');
    });
  }

  async evaluate(expression) {
    const result = await this.send('Runtime.evaluate',
      { expression, returnByValue: true, awaitPromise: true });
    if (result.exceptionDetails)
      throw new Error(`${expression}: ${JSON.stringify(result.exceptionDetails)}`);
    return result.result.value;
  }

  // Polls expression until it is true; the last value, or an error on timeout.
  async waitFor(expression, what, timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.evaluate(expression);
      if (value)
        return value;
      if (Date.now() > deadline)
        throw new Error(`timed out waiting for ${what}`);
      await sleep(25);
    }
  }

  async open(url, ready = '!!window.tunnelPage') {
    await this.send('Page.navigate', { url });
    await this.waitFor(`document.readyState === "complete" && ${ready}`, url);
  }

  async key(key, code, keyCode, text) {
    const common = { key, code, windowsVirtualKeyCode: keyCode };
    await this.send('Input.dispatchKeyEvent',
      text ? { type: 'keyDown', text, ...common } : { type: 'rawKeyDown', ...common });
    await this.send('Input.dispatchKeyEvent', { type: 'keyUp', ...common });
  }

  async click(x, y) {
    for (const type of ['mousePressed', 'mouseReleased'])
      await this.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
  }

  async close() {
    try {
      await this.send('Browser.close');
    } catch {
      this.process.kill();
    }
    await this.exited;
    rmSync(this.profile, { recursive: true, force: true });
  }
}

// ---- pictures ------------------------------------------------------------

// The pixel bytes of a binary PPM with maximum 255, and its size.
function readPpm(path) {
  const data = readFileSync(path);
  let at = 0;
  const fields = [];
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(data[at])))
      at += 1;
    let field = '';
    while (at < data.length && !/\s/.test(String.fromCharCode(data[at])))
      field += String.fromCharCode(data[at++]);
    fields.push(field);
  }
  at += 1;
  if (fields[0] !== 'P6' || fields[3] !== '255')
    throw new Error(`${path}: not a P6 with maximum 255`);
  return { width: Number(fields[1]), height: Number(fields[2]), rgb: data.subarray(at) };
}

// The canvas's pixels as 320x200 RGB bytes.
async function canvasRgb(browser) {
  const base64 = await browser.evaluate(`(() => {
    const canvas = document.getElementById('screen');
    const rgba = canvas.getContext('2d').getImageData(0, 0, 320, 200).data;
    let text = '';
    for (let i = 0; i < rgba.length; i += 4)
      text += String.fromCharCode(rgba[i], rgba[i + 1], rgba[i + 2]);
    return btoa(text);
  })()`);
  return Buffer.from(base64, 'base64');
}

// The recorder's frame `frame` of the demo on texture (null: the default).
function recordedFrame(work, frame, texture) {
  const dir = mkdtempSync(join(work, 'frames-'));
  const args = ['-n', String(frame + 1), '-o', join(dir, 'f%d.ppm')];
  if (texture)
    args.push(texture);
  const result = run(recorder, args, { cwd: source, stdio: ['ignore', 'inherit', 'inherit'] });
  if (result.status !== 0)
    throw new Error(`tunnel-record ended with status ${result.status}`);
  const picture = readPpm(join(dir, `f${frame}.ppm`));
  rmSync(dir, { recursive: true, force: true });
  return picture;
}

async function compareLastFrame(browser, work, texture, what) {
  const frame = await browser.evaluate('tunnelPage.lastFrame');
  if (!check(frame >= 0, `${what}: the canvas shows a frame (frame ${frame})`))
    return;
  const shown = await canvasRgb(browser);
  const recorded = recordedFrame(work, frame, texture);
  let first = -1;
  let differing = 0;
  for (let i = 0; i < shown.length; i += 1) {
    if (shown[i] !== recorded.rgb[i]) {
      differing += 1;
      if (first < 0)
        first = i;
    }
  }
  const where = first < 0 ? '' : `, first at pixel ${Math.floor(first / 3)}`;
  check(recorded.width === 320 && recorded.height === 200 && shown.length === 192000 &&
        recorded.rgb.length === 192000 && differing === 0,
        `${what}: frame ${frame} read back at 320x200 equals the recorder's byte for byte ` +
        `(${differing} bytes differ${where})`);
}

// The canvas in the viewport: the largest 4:3 rectangle, centred, pixelated,
// black around it.
async function checkGeometry(browser, width, height, shot) {
  await browser.send('Emulation.setDeviceMetricsOverride',
    { width, height, deviceScaleFactor: 1, mobile: false });
  await sleep(100);
  const g = await browser.evaluate(`(() => {
    const canvas = document.getElementById('screen');
    const r = canvas.getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height, vw: innerWidth, vh: innerHeight,
             cw: canvas.width, ch: canvas.height,
             rendering: getComputedStyle(canvas).imageRendering,
             background: getComputedStyle(document.body).backgroundColor };
  })()`);
  const fitW = Math.min(g.vw, (g.vh * 4) / 3);
  const fitH = Math.min(g.vh, (g.vw * 3) / 4);
  const near = (a, b) => Math.abs(a - b) <= 1;
  check(g.cw === 320 && g.ch === 200 && near(g.w, fitW) && near(g.h, fitH) &&
        near(g.x, (g.vw - g.w) / 2) && near(g.y, (g.vh - g.h) / 2) &&
        g.rendering === 'pixelated' && g.background === 'rgb(0, 0, 0)',
        `${width}x${height} page: the 320x200 canvas fills ${g.w.toFixed(1)}x${g.h.toFixed(1)} ` +
        `at (${g.x.toFixed(1)}, ${g.y.toFixed(1)}), 4:3, ${g.rendering}, on ${g.background}`);
  if (shot)
    await screenshot(browser, shot);
  await browser.send('Emulation.clearDeviceMetricsOverride');
  await sleep(100);
}

// A look at the page for people, kept in the web build folder.
async function screenshot(browser, name) {
  const shot = await browser.send('Page.captureScreenshot', { format: 'png' });
  const path = join(webBuild, name);
  writeFileSync(path, Buffer.from(shot.data, 'base64'));
  console.log(`screenshot: ${path}`);
}

// The native demo's messages and status for a texture file given by name in its folder.
function nativeOutcome(dir, name) {
  const result = spawnSync(demo, [name], {
    cwd: dir, env: { ...process.env, TUNNEL_DISPLAY: 'none' },
    stdio: ['ignore', 'ignore', 'pipe'], encoding: 'utf8',
  });
  return { messages: result.stderr, status: result.status };
}

const pageOutcome = `(() => ({ messages: document.getElementById('messages').textContent,
  status: tunnelPage.status, line: document.getElementById('status').textContent,
  runs: tunnelPage.runs }))()`;

// ---- the cases -----------------------------------------------------------

async function defaultTexture(browser, base, work) {
  await browser.open(base + 'index.html');
  await browser.waitFor('tunnelPage.state === "running" && tunnelPage.shown >= 40',
    'the first frames');
  await screenshot(browser, 'screenshot-running.png');
  const shownBefore = await browser.evaluate('tunnelPage.shown');
  await browser.key('Shift', 'ShiftLeft', 16);
  await browser.waitFor(`tunnelPage.shown >= ${shownBefore + 10}`, 'frames after Shift');
  check(await browser.evaluate('tunnelPage.state') === 'running',
    'Shift alone is no key: the demo runs on');

  await browser.key('a', 'KeyA', 65, 'a');
  await browser.waitFor('tunnelPage.state === "ended"', 'the end after a key');
  const stats = await browser.evaluate(`({ shown: tunnelPage.shown,
    seconds: (tunnelPage.lastShownAt - tunnelPage.firstShownAt) / 1000 })`);
  const outcome = await browser.evaluate(pageOutcome);
  check(outcome.status === 0 && outcome.line === 'exit status 0' && outcome.messages === '',
    `a key ends it with "${outcome.line}" shown and no messages`);
  console.log(`frame rate held: ${((stats.shown - 1) / stats.seconds).toFixed(1)} frames/s ` +
              `(${stats.shown} pictures in ${stats.seconds.toFixed(2)} s)`);
  await compareLastFrame(browser, work, null, 'default texture');

  await checkGeometry(browser, 1000, 600, 'screenshot-ended.png');
  await checkGeometry(browser, 390, 700, 'screenshot-ended-narrow.png');

  // A tap starts it again from start-up; another tap ends it.
  await browser.click(500, 300);
  await browser.waitFor('tunnelPage.runs === 2 && tunnelPage.state === "running" && ' +
    'tunnelPage.shown >= 5', 'the second run');
  check(await browser.evaluate('document.getElementById("status").textContent') === '',
    'starting again clears the last status');
  await browser.click(500, 300);
  await browser.waitFor('tunnelPage.state === "ended"', 'the end after a tap');
  const second = await browser.evaluate(pageOutcome);
  check(second.status === 0 && second.runs === 2, 'a tap ends the second run with status 0');
}

function ppm(width, height, colours) {
  const header = Buffer.from(`P6\n${width} ${height}\n255\n`);
  const pixels = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; i += 1)
    colours[(i % width >> 2) % colours.length].forEach((v, c) => { pixels[i * 3 + c] = v; });
  return Buffer.concat([header, pixels]);
}

async function userTextures(browser, base, work) {
  const dir = mkdtempSync(join(work, 'textures-'));
  const stripes = ppm(32, 16, [[200, 40, 40], [40, 200, 40], [40, 40, 200], [220, 220, 60]]);
  const cases = [
    // Dropped while the default run is going: that run ends, this one starts.
    { name: 'max 65535.ppm', bytes: Buffer.from('P6\n1 1\n65535\n\0\0\0\0\0\0'), how: 'drop' },
    { name: 'not a pixmap.ppm', bytes: Buffer.from('P3\n2 2\n255\n0 0 0\n'), how: 'chooser' },
    { name: 'short.ppm', bytes: stripes.subarray(0, 200), how: 'chooser' },
    { name: 'empty.ppm', bytes: Buffer.alloc(0), how: 'chooser' },
    // Named like the folder of the program's own texture, and not in ASCII.
    { name: 'data', bytes: ppm(4, 4, [[250, 250, 250], [10, 10, 10]]), how: 'chooser', runs: true },
    { name: 'tëxtür€.ppm', bytes: stripes.subarray(0, 100), how: 'chooser' },
    { name: 'stripes.ppm', bytes: stripes, how: 'drop', runs: true },
  ];
  await browser.open(base + 'index.html');
  await browser.waitFor('tunnelPage.shown >= 2', 'the default run');
  for (const c of cases) {
    const path = join(dir, c.name);
    writeFileSync(path, c.bytes);
    const expected = nativeOutcome(dir, c.name);
    const runsBefore = await browser.evaluate('tunnelPage.runs');
    if (c.how === 'chooser') {
      // Choosing is offered once a run has ended.
      if (await browser.evaluate('tunnelPage.state') === 'running') {
        await browser.key(' ', 'Space', 32, ' ');
        await browser.waitFor('tunnelPage.state === "ended"', 'the end before choosing');
      }
      const input = await browser.send('Runtime.evaluate',
        { expression: 'document.getElementById("texture-file")' });
      await browser.send('DOM.setFileInputFiles', { files: [path], objectId: input.result.objectId });
    } else {
      // Dropped on the page, also while a run is going.
      const data = { items: [], files: [path], dragOperationsMask: 1 };
      for (const type of ['dragEnter', 'dragOver', 'drop'])
        await browser.send('Input.dispatchDragEvent', { type, x: 500, y: 300, data });
    }
    await browser.waitFor(`tunnelPage.runs > ${runsBefore}`, `a run on ${c.name}`);
    if (c.runs) {
      await browser.waitFor('tunnelPage.shown >= 20', `frames of ${c.name}`);
      await browser.key('x', 'KeyX', 88, 'x');
    }
    await browser.waitFor('tunnelPage.state === "ended"', `the end of the run on ${c.name}`);
    const shown = await browser.evaluate(pageOutcome);
    check(shown.messages === expected.messages && shown.status === expected.status &&
          shown.line === `exit status ${expected.status}`,
          `${c.name} (${c.how}): the page shows ${JSON.stringify(shown.messages)} and ` +
          `"${shown.line}", the native demo says ${JSON.stringify(expected.messages)} ` +
          `with status ${expected.status}`);
    if (c.runs)
      await compareLastFrame(browser, work, path, c.name);
  }
}

async function speed(browser, base) {
  if (!frameTiming) {
    console.log('speed: no native frame timing program to compare with');
    return;
  }
  await browser.open(base + 'timing.html', 'true');
  const web = await browser.waitFor('window.timingResult', 'the browser timing', 60000);
  const native = spawnSync(frameTiming, [], { cwd: source, encoding: 'utf8' });
  const parse = (text) => Object.fromEntries([...text.matchAll(/^(\w+): ([\d.]+) us/gm)]
    .map((m) => [m[1], Number(m[2])]));
  const w = parse(web);
  const n = parse(native.stdout || '');
  console.log('per frame        browser      native   browser/native');
  for (const key of ['render', 'expansion']) {
    console.log(`${key.padEnd(12)} ${String(w[key]).padStart(9)} us ${String(n[key]).padStart(9)} us` +
                `   ${(w[key] / n[key]).toFixed(2)}`);
  }
  check(native.status === 0 && w.render > 0 && w.expansion > 0 && n.render > 0 && n.expansion > 0,
    'speed measured in the browser and natively');
}

// ---- main ----------------------------------------------------------------

buildWeb();
const work = mkdtempSync(join(tmpdir(), 'tunnel-web-test-'));
mkdirSync(work, { recursive: true });
const { server, base } = await serve(webBuild);
let browser = null;
try {
  browser = await Browser.launch();
  await defaultTexture(browser, base, work);
  await userTextures(browser, base, work);
  await speed(browser, base);
} catch (error) {
  check(false, error.stack || String(error));
} finally {
  if (browser)
    await browser.close();
  server.kill();
  rmSync(work, { recursive: true, force: true });
}
console.log(`${failures === 0 ? 'passed' : `${failures} checks failed`}`);
process.exit(failures === 0 ? 0 : 1);
