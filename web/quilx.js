// The page's hand-written wrapper over the WebAssembly module (quilx-module.js): bytes are
// copied into the module's memory, a C entry point is called, and its reply is copied out and
// freed. Every call gives {ok, bytes} (bytes: the result, or the problem in plain words); none
// throws. Loaded by a <script> tag in the page and by require() in node.
(function (root) {
  'use strict';

  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  const broken = 'The page ran out of memory for this image or met an internal fault: reload the page to go on.';

  function wrap(module) {
    let failed = false;

    function heap() {
      return module.HEAPU8;  // anew each time: the memory grows, and a view of the old one is empty
    }
    function withBytes(bytes, use) {
      const at = module._malloc(Math.max(bytes.length, 1));
      if (at === 0) {
        throw new Error('no memory');
      }
      heap().set(bytes, at);
      try {
        return use(at, bytes.length);
      } finally {
        module._free(at);
      }
    }
    function withText(text, use) {
      return withBytes(encoder.encode(String(text) + '\0'), (at) => use(at));
    }
    function take(reply) {
      const ok = module._quilx_reply_ok(reply) === 1;
      const at = module._quilx_reply_data(reply);
      const bytes = heap().slice(at, at + module._quilx_reply_size(reply));
      module._quilx_reply_free(reply);
      return ok ? { ok, bytes } : { ok, bytes, problem: decoder.decode(bytes) };
    }
    // A call that cannot throw: a fault of the module (an abort, no memory) is a refusal, and
    // the module is not used again.
    function guarded(call) {
      if (failed) {
        return { ok: false, bytes: new Uint8Array(0), problem: broken };
      }
      try {
        return call();
      } catch (fault) {
        failed = true;
        return { ok: false, bytes: new Uint8Array(0), problem: broken };
      }
    }

    function open(name, bytes) {
      let session = 0;
      const opened = guarded(() => {
        session = withText(name, (n) => withBytes(bytes, (at, size) => module._quilx_open(n, at, size)));
        return { ok: session !== 0, bytes: new Uint8Array(0), problem: session !== 0 ? undefined : broken };
      });
      if (!opened.ok) {
        return opened;
      }
      const query = (entry, ...args) => guarded(() => take(entry(session, ...args)));
      return {
        ok: true,
        inspectionJson: () => query(module._quilx_inspection_json),
        inspectionText: () => query(module._quilx_inspection_text),
        spaceMap: () => query(module._quilx_space_map),
        verify: () => query(module._quilx_verify),
        extract: (row) => query(module._quilx_extract, row),
        logo: (row) => query(module._quilx_logo, row),
        add: (kind, slot, loadAddress, storedName, file) =>
          guarded(() =>
            withText(kind, (k) =>
              withText(loadAddress || '', (a) =>
                withText(storedName, (n) =>
                  withBytes(file, (at, size) => take(module._quilx_add(session, k, slot, a, n, at, size))))))),
        replace: (row, file) =>
          guarded(() => withBytes(file, (at, size) => take(module._quilx_replace(session, row, at, size)))),
        release: (row) => query(module._quilx_release, row),
        image: () => query(module._quilx_image),
        changesJson: () => query(module._quilx_changes_json),
        changesText: () => query(module._quilx_changes_text),
        close: () => guarded(() => {
          module._quilx_close(session);
          return { ok: true, bytes: new Uint8Array(0) };
        }),
      };
    }

    return {
      open,
      kinds: () => guarded(() => take(module._quilx_kinds())),
      pack: (storedName, bytes) =>
        guarded(() => withText(storedName, (n) => withBytes(bytes, (at, size) => take(module._quilx_pack(n, at, size))))),
      unpack: (member) => guarded(() => withBytes(member, (at, size) => take(module._quilx_unpack(at, size)))),
      text: (bytes) => decoder.decode(bytes),
    };
  }

  // The API once the module is ready: createModule is createQuilxModule of quilx-module.js.
  async function loadQuilx(createModule) {
    return wrap(await createModule());
  }

  if (typeof module === 'object' && module.exports) {
    module.exports = { loadQuilx };
  } else {
    root.loadQuilx = loadQuilx;
  }
})(this);
