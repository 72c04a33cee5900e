// The page around the demo. Each run is a fresh instance of the program, so
// starting again runs it from start-up, as a new process would. The page
// hands the program its canvas (the monitor) and its keyboard (any key press
// but a modifier alone, or a tap on the picture), shows the lines that the
// program writes and its exit status, and takes the user's own texture from
// the file chooser or a drop, written into the program's file system before
// the program starts.
'use strict';

(function () {
  // Keys that only modify others: pressed alone they are no key, as on the
  // window display.
  const MODIFIERS = new Set([
    'Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper',
    'Fn', 'FnLock', 'CapsLock', 'NumLock', 'ScrollLock', 'Symbol', 'SymbolLock',
  ]);

  const body = document.body;
  const stage = document.getElementById('stage');
  const canvas = document.getElementById('screen');
  const messages = document.getElementById('messages');
  const statusLine = document.getElementById('status');
  const fileInput = document.getElementById('texture-file');
  const defaultButton = document.getElementById('default-texture');

  // What the page knows; open to the console and to tests as window.tunnelPage.
  const page = {
    state: 'idle',   // 'running' while an instance runs, 'ended' after it
    runs: 0,         // runs started since the page loaded
    texture: null,   // the user's texture {name, bytes}, or null for the default
    status: null,    // the last run's exit status (null: none, or it crashed)
    lastFrame: -1,   // the frame that the canvas shows (-1: none yet)
    shown: 0,        // pictures shown in this run
    firstShownAt: 0, // performance.now() of this run's first and last picture
    lastShownAt: 0,
  };
  window.tunnelPage = page;

  let current = null; // the running instance's module object
  let pending;        // a texture to run once the current run has ended
  let compiled = null;

  // The program's code, compiled once and instantiated afresh for every run.
  function compile() {
    if (!compiled) {
      const response = fetch('tunnel.wasm').then((r) => {
        if (!r.ok)
          throw new Error('tunnel.wasm: HTTP ' + r.status);
        return r;
      });
      compiled = (WebAssembly.compileStreaming
        ? WebAssembly.compileStreaming(response.then((r) => r.clone()))
          .catch(() => response.then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b)))
        : response.then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b)));
      compiled.catch(() => { compiled = null; });
    }
    return compiled;
  }

  function say(line) {
    messages.textContent += line + '\n';
  }

  // A name the program can open in a folder of its own: the file's own name
  // whenever it is a plain one.
  function fileName(name) {
    if (!name || name === '.' || name === '..' || /[/\0]/.test(name))
      return 'texture.ppm';
    return name;
  }

  function start(texture) {
    page.state = 'running';
    page.runs += 1;
    page.status = null;
    page.lastFrame = -1;
    page.shown = 0;
    page.texture = texture;
    messages.textContent = '';
    statusLine.textContent = '';
    body.classList.remove('ended');
    defaultButton.hidden = texture === null;
    const run = {
      canvas: canvas,
      keyWaiting: 0,
      arguments: texture ? [texture.name] : [],
      print: say,
      printErr: say,
      preRun: [function (module) {
        // The user's texture in a folder of its own, which becomes the
        // current directory, so the program opens it by its plain name.
        if (!texture)
          return;
        module.FS.mkdir('/texture');
        module.FS.writeFile('/texture/' + texture.name, texture.bytes);
        module.FS.chdir('/texture');
      }],
      onFrame: function (frame) {
        const now = performance.now();
        if (page.shown === 0)
          page.firstShownAt = now;
        page.lastShownAt = now;
        page.shown += 1;
        page.lastFrame = frame;
      },
      instantiateWasm: function (imports, receive) {
        compile()
          .then((module) => WebAssembly.instantiate(module, imports)
            .then((instance) => receive(instance, module)))
          .catch((error) => {
            say('could not load the program (' + error.message + ')');
            if (location.protocol === 'file:')
              say('open the page through a web server, as the README shows');
            ended(run, null, '');
          });
        return {};
      },
      onExit: function (code) { ended(run, code); },
      onAbort: function (what) {
        say('the program stopped: ' + what);
        ended(run, null, 'no exit status: the program was stopped');
      },
    };
    current = run;
    createTunnel(run).catch(() => {}); // failures arrive through onAbort
  }

  // The end of a run: its exit status, or null with a line saying why there is none.
  function ended(run, code, why) {
    if (run !== current)
      return;
    current = null;
    page.state = 'ended';
    page.status = code;
    statusLine.textContent = code === null ? why : 'exit status ' + code;
    body.classList.add('ended');
    if (pending !== undefined) {
      const texture = pending;
      pending = undefined;
      start(texture);
    }
  }

  // Runs the demo on a texture (null: the default): at once, or when the
  // current run has ended, which the key that this presses brings about.
  function runWith(texture) {
    if (current) {
      pending = texture;
      current.keyWaiting = 1;
      return;
    }
    start(texture);
  }

  function isControl(target) {
    return target instanceof Element && target.closest('button, input, label, a, select') !== null;
  }

  window.addEventListener('keydown', (event) => {
    if (event.repeat || MODIFIERS.has(event.key))
      return;
    if (current) {
      // The key stays waiting: the program asks, and never takes it.
      current.keyWaiting = 1;
      return;
    }
    if (page.state === 'ended' && event.key !== 'Tab' && !isControl(event.target)) {
      event.preventDefault();
      start(page.texture);
    }
  });

  stage.addEventListener('pointerdown', (event) => {
    if (event.button > 0)
      return;
    if (current)
      current.keyWaiting = 1;
    else if (page.state === 'ended')
      start(page.texture);
  });

  function takeFile(file) {
    file.arrayBuffer().then((buffer) => {
      runWith({ name: fileName(file.name), bytes: new Uint8Array(buffer) });
    }, (error) => {
      if (current)
        return;
      messages.textContent = '';
      say('could not read ' + file.name + ' (' + error.message + ')');
      statusLine.textContent = '';
    });
  }

  fileInput.addEventListener('change', () => {
    const file = fileInput.files && fileInput.files[0];
    fileInput.value = ''; // so that choosing the same file again runs it again
    if (file)
      takeFile(file);
  });

  defaultButton.addEventListener('click', () => runWith(null));

  function carriesFiles(event) {
    return event.dataTransfer && Array.from(event.dataTransfer.types || []).includes('Files');
  }

  window.addEventListener('dragover', (event) => {
    if (!carriesFiles(event))
      return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
    body.classList.add('dropping');
  });
  window.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null)
      body.classList.remove('dropping');
  });
  window.addEventListener('drop', (event) => {
    body.classList.remove('dropping');
    if (!carriesFiles(event))
      return;
    event.preventDefault();
    const file = event.dataTransfer.files[0];
    if (file)
      takeFile(file);
  });

  start(null);
})();
