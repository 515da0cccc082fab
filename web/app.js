// The page: opens an image given by the file input or dropped on the page, shows what the
// module's inspection finds, and makes the edits the user asks for through quilx.js. Nothing is
// sent anywhere; every problem is said in the page.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const decoder = new TextDecoder();
  // The largest file opened as an image: far beyond any BIOS image, and within the memory that
  // the module's copies of an image (as opened and as edited) and its inspection take.
  const largestImage = 64 << 20;
  let quilx = null;
  let session = null;
  let opened = null;  // {name, bytes} as the user gave it
  let replaceRow = null;

  function say(text, done) {
    const message = $('message');
    message.textContent = text;
    message.classList.toggle('done', Boolean(done));
    message.hidden = false;
  }

  function quiet() {
    $('message').hidden = true;
  }

  // What went wrong, in words: a refusal's own, or the fault as plain text.
  function sayFault(what, fault) {
    say(`${what}: ${fault && fault.message ? fault.message : String(fault)}`);
  }

  function download(name, bytes, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type: type || 'application/octet-stream' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  function text(reply) {
    return decoder.decode(reply.bytes);
  }

  function hex(value, digits) {
    return value.toString(16).toUpperCase().padStart(digits, '0');
  }

  function baseName(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : name;
  }

  function safeName(name) {
    return String(name).replace(/[^A-Za-z0-9._-]+/g, '_') || 'member';
  }

  // Says so when the file is larger than the page takes.
  function tooLarge(file) {
    if (file.size <= largestImage) {
      return false;
    }
    say(`${file.name} holds ${file.size} bytes: the page takes files of up to ${largestImage >> 20} MiB.`);
    return true;
  }

  async function fileBytes(file) {
    return new Uint8Array(await file.arrayBuffer());
  }

  function openBytes(name, bytes) {
    if (session) {
      session.close();
      session = null;
    }
    const next = quilx.open(name, bytes);
    if (!next.ok) {
      say(`${name}: ${next.problem}`);
      return;
    }
    session = next;
    opened = { name, bytes };
    $('image-name').textContent = `${name}: ${bytes.length} bytes`;
    quiet();
    refresh();
  }

  async function openFile(file) {
    if (!file) {
      return;
    }
    if (tooLarge(file)) {
      return;
    }
    try {
      openBytes(file.name, await fileBytes(file));
    } catch (fault) {
      sayFault(`${file.name} could not be read`, fault);
    }
  }

  // The rows of the inspection: the system BIOS, then the chain.
  function rowsOf(facts) {
    return [...(facts.system_bios ? [facts.system_bios] : []), ...facts.members];
  }

  // The option ROM's identity where the inspection gives it (its option_rom object): the PCI
  // vendor and device of each image, the product name, and whether the ROM is sound.
  function identity(member) {
    const rom = member.option_rom;
    if (!rom || typeof rom !== 'object') {
      return '';
    }
    const parts = [];
    for (const image of Array.isArray(rom.pci_images) ? rom.pci_images : []) {
      if (typeof image.vendor === 'number' && typeof image.device === 'number') {
        parts.push(`PCI ${hex(image.vendor, 4)}:${hex(image.device, 4)}`);
      }
    }
    if (typeof rom.product_name === 'string') {
      parts.push(rom.product_name);
    }
    if (rom.sound === false) {
      parts.push('not sound');
    }
    return [...new Set(parts)].join(', ');
  }

  function cell(row, value, className) {
    const td = document.createElement('td');
    td.textContent = value;
    if (className) {
      td.className = className;
    }
    row.appendChild(td);
    return td;
  }

  function button(parent, label, describedRow, action) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    b.setAttribute('aria-label', `${label}: row ${describedRow}`);
    b.addEventListener('click', action);
    parent.appendChild(b);
    return b;
  }

  function holdsPicture(member) {
    return /^(logo|epa)/.test(member.kind_id || '');
  }

  function renderMembers(facts) {
    const body = document.querySelector('#members tbody');
    body.replaceChildren();
    for (const member of rowsOf(facts)) {
      const row = document.createElement('tr');
      row.dataset.row = member.row;
      cell(row, String(member.row), 'number');
      cell(row, `${member.kind} (${member.kind_id})`);
      cell(row, member.name);
      cell(row, member.load_address);
      cell(row, member.method);
      cell(row, String(member.packed_size), 'number');
      cell(row, String(member.original_size), 'number');
      cell(row, identity(member));
      const problems = facts.problems.filter((p) => p.row === member.row).map((p) => p.text);
      cell(row, problems.join('; '), 'problems');
      const actions = cell(row, '', 'actions');
      button(actions, 'Download', member.row, () => extract(member));
      if (holdsPicture(member)) {
        button(actions, 'Download as BMP', member.row, () => logo(member));
      }
      if (member.row !== 0) {
        button(actions, 'Replace…', member.row, () => {
          replaceRow = member.row;
          $('replace-file').value = '';
          $('replace-file').click();
        });
        button(actions, 'Release', member.row, () => edit(session.release(member.row), `Row ${member.row} released.`));
      }
      body.appendChild(row);
    }
  }

  let mapUrl = null;
  function renderMap() {
    const svg = session.spaceMap();
    if (mapUrl) {
      URL.revokeObjectURL(mapUrl);
    }
    mapUrl = URL.createObjectURL(new Blob([svg.bytes], { type: 'image/svg+xml' }));
    $('map').src = mapUrl;
  }

  function renderChecks() {
    const lines = text(session.verify()).split('\n').filter((line) => line.length > 0);
    $('checks-summary').textContent = lines.length === 0
      ? 'Every check holds: no problem found.'
      : `${lines.length} problem${lines.length === 1 ? '' : 's'} found:`;
    const list = $('checks-list');
    list.replaceChildren(...lines.map((line) => {
      const item = document.createElement('li');
      item.textContent = line;
      return item;
    }));
    list.hidden = lines.length === 0;
  }

  function renderChanges() {
    $('changes-list').textContent = text(session.changesText());
  }

  function refresh() {
    const reply = session.inspectionJson();
    if (!reply.ok) {
      say(reply.problem);
      return;
    }
    const facts = JSON.parse(text(reply));
    renderMembers(facts);
    renderMap();
    renderChecks();
    renderChanges();
    for (const id of ['components', 'adding', 'map-section', 'checks', 'changes']) {
      $(id).hidden = false;
    }
    if (!facts.system_bios && facts.members.length === 0) {
      const why = facts.problems.length > 0 ? `: ${facts.problems[0].text}` : '';
      say(`${opened.name} holds no component that the page can show or edit${why}.`);
    }
  }

  // The outcome of an edit, said; the focus goes to the words, since the table that held the
  // button pressed is drawn anew.
  function edit(reply, doneWords) {
    if (!reply.ok) {
      say(reply.problem);
    } else {
      say(doneWords, true);
      refresh();
    }
    $('message').focus();
  }

  function extract(member) {
    const reply = session.extract(member.row);
    if (!reply.ok) {
      say(reply.problem);
      return;
    }
    download(safeName(member.name || `row-${member.row}.bin`), reply.bytes);
  }

  function logo(member) {
    const reply = session.logo(member.row);
    if (!reply.ok) {
      say(reply.problem);
      return;
    }
    download(`${safeName(baseName(member.name || 'logo'))}.bmp`, reply.bytes, 'image/bmp');
  }

  function fillKinds() {
    const reply = quilx.kinds();
    const kinds = reply.ok ? JSON.parse(text(reply)) : [];
    const select = $('add-kind');
    select.replaceChildren(...kinds.map((kind) => {
      const option = document.createElement('option');
      option.value = kind.kind;
      option.textContent = kind.kind;
      option.dataset.slots = kind.slots;
      return option;
    }));
    const pci = kinds.findIndex((kind) => kind.kind === 'pci');
    if (pci >= 0) {
      select.selectedIndex = pci;
    }
    kindChosen();
  }

  function kindChosen() {
    const option = $('add-kind').selectedOptions[0];
    const slots = option ? Number(option.dataset.slots) : 1;
    const other = option && option.value === 'other';
    $('add-slot').max = String(Math.max(slots - 1, 0));
    $('add-slot').disabled = slots <= 1;
    if (slots <= 1) {
      $('add-slot').value = '0';
    }
    $('add-slot-help').textContent = slots > 1
      ? `slots 0 to ${slots - 1}: the add starts there and takes the next free one`
      : '';
    $('add-address-line').hidden = !other;
  }

  async function addComponent(event) {
    event.preventDefault();
    const file = $('add-file').files[0];
    if (!file) {
      say('Choose the file of the component to add.');
      return;
    }
    if (tooLarge(file)) {
      return;
    }
    try {
      const bytes = await fileBytes(file);
      const kind = $('add-kind').value;
      const slot = Number($('add-slot').value) || 0;
      const name = $('add-name').value || file.name;
      edit(session.add(kind, slot, $('add-address').value, name, bytes), `${name} added as ${kind}.`);
    } catch (fault) {
      sayFault(`${file.name} could not be added`, fault);
    }
  }

  async function replaceChosen() {
    const file = $('replace-file').files[0];
    if (!file || replaceRow === null) {
      return;
    }
    const row = replaceRow;
    replaceRow = null;
    if (tooLarge(file)) {
      return;
    }
    try {
      edit(session.replace(row, await fileBytes(file)), `Row ${row} replaced by ${file.name}.`);
    } catch (fault) {
      sayFault(`${file.name} could not be read`, fault);
    }
  }

  function downloadImage() {
    const reply = session.image();
    if (!reply.ok) {
      say(reply.problem);
      return;
    }
    const dot = opened.name.lastIndexOf('.');
    const name = dot > 0 ? `${opened.name.slice(0, dot)}-edited${opened.name.slice(dot)}` : `${opened.name}-edited`;
    download(safeName(name), reply.bytes);
  }

  function wire() {
    const drop = $('drop');
    drop.addEventListener('click', () => $('image-file').click());
    drop.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        $('image-file').click();
      }
    });
    for (const name of ['dragenter', 'dragover']) {
      document.addEventListener(name, (event) => {
        event.preventDefault();
        drop.classList.add('over');
      });
    }
    document.addEventListener('dragleave', () => drop.classList.remove('over'));
    document.addEventListener('drop', (event) => {
      event.preventDefault();
      drop.classList.remove('over');
      openFile(event.dataTransfer && event.dataTransfer.files[0]);
    });
    $('image-file').addEventListener('change', () => openFile($('image-file').files[0]));
    $('replace-file').addEventListener('change', replaceChosen);
    $('add-kind').addEventListener('change', kindChosen);
    $('add-file').addEventListener('change', () => {
      const file = $('add-file').files[0];
      if (file) {
        $('add-name').value = file.name;
      }
    });
    $('add-form').addEventListener('submit', addComponent);
    $('download-image').addEventListener('click', downloadImage);
    $('undo-all').addEventListener('click', () => {
      openBytes(opened.name, opened.bytes);
      say('Every change undone: the image is as it was opened.', true);
    });
    $('report-json').addEventListener('click', () =>
      download(`${safeName(baseName(opened.name))}.json`, session.inspectionJson().bytes, 'application/json'));
    $('report-text').addEventListener('click', () =>
      download(`${safeName(baseName(opened.name))}.txt`, session.inspectionText().bytes, 'text/plain'));
  }

  window.addEventListener('error', (event) => sayFault('The page met a fault', event.error || event.message));
  window.addEventListener('unhandledrejection', (event) => sayFault('The page met a fault', event.reason));

  wire();
  window.loadQuilx(window.createQuilxModule).then((loaded) => {
    quilx = loaded;
    fillKinds();
    $('status').textContent = 'Ready: choose or drop an image.';
    document.body.dataset.readyMs = String(Math.round(performance.now()));
    document.body.dataset.ready = 'true';
  }, (fault) => sayFault('The page could not start its WebAssembly module', fault));
})();
