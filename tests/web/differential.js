// The page's module against the native programs: for every sample layout and an image holding a
// Debian network boot ROM, the inspection (JSON, text, map, the checks of --verify), every
// member's expansion and picture, and the edits (release, replace, add, refusals) must come out
// byte for byte as quilx-inspect and quilx-build give them, with the same list of changes as
// quilx-inspect --diff.
//
//   node --no-experimental-fetch differential.js SITE BIN SCRATCH
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { skipUnless, loadModule, scratchFolder, run, nativeEdit, pageEdit } = require('./native.js');

const [site, bin, scratch] = process.argv.slice(2).map((p) => path.resolve(p));
skipUnless(fs.existsSync(path.join(site, 'quilx-module.js')),
  `no WebAssembly build in ${site} (cmake --workflow --preset wasm makes it)`);

const pxeRom = '/usr/lib/ipxe/qemu/pxe-e1000.rom';
const vgaRom = '/usr/share/seabios/vgabios-stdvga.bin';
const layouts = [
  { name: 'large-512k.bin', args: ['--size', '512K'] },
  { name: 'large-1m.bin', args: ['--size', '1M'] },
  { name: 'bios-at-zero.bin', args: ['--layout', 'bios-at-zero', '--size', '256K'] },
  { name: 'components-at-zero.bin', args: ['--layout', 'components-at-zero', '--size', '256K'] },
  { name: 'classic.bin', args: ['--layout', 'classic', '--size', '128K'] },
];

function text(bytes) {
  return Buffer.from(bytes).toString('utf8');
}

// A native run on the image; the image is written into the folder under its name first.
function inspectNative(folder, name, image, args) {
  fs.writeFileSync(path.join(folder, name), image);
  return run(bin, 'quilx-inspect', [...args, name], folder);
}

// What the comparisons met, so that a run that compared only refusals does not pass.
const counts = { '--extract': 0, '--logo': 0, done: 0, refused: 0 };

function compareFacts(quilx, folder, name, image) {
  const session = quilx.open(name, image);
  assert.ok(session.ok);
  const json = inspectNative(folder, name, image, []);
  assert.equal(text(session.inspectionJson().bytes), json.stdout.toString(), `${name}: JSON`);
  const table = inspectNative(folder, name, image, ['--text']);
  assert.equal(text(session.inspectionText().bytes), table.stdout.toString(), `${name}: text`);
  const map = inspectNative(folder, name, image, ['--map', 'map.svg']);
  assert.equal(text(session.spaceMap().bytes), fs.readFileSync(path.join(folder, 'map.svg'), 'utf8'), `${name}: map`);
  const verified = inspectNative(folder, name, image, ['--verify']);
  const nativeProblems = verified.stderr.toString().replaceAll('quilx-inspect: ', '');
  assert.equal(text(session.verify().bytes), nativeProblems, `${name}: --verify`);

  const facts = JSON.parse(json.stdout.toString());
  const rows = [...(facts.system_bios ? [0] : []), ...facts.members.map((m) => m.row)];
  for (const row of rows) {
    for (const [option, call] of [['--extract', session.extract], ['--logo', session.logo]]) {
      const native = inspectNative(folder, name, image, [option, `#${row}`, 'out.bin']);
      const page = call(row);
      assert.equal(page.ok, native.status === 0, `${name} row ${row} ${option}: ${page.problem} / ${native.stderr}`);
      if (page.ok) {
        assert.deepEqual(Buffer.from(page.bytes), fs.readFileSync(path.join(folder, 'out.bin')), `${name} row ${row} ${option}`);
        counts[option] += 1;
      }
    }
  }
  session.close();
  return facts;
}

// One edit through the page and through quilx-build: the same success or refusal, the same image
// bytes, and the page's list of changes that of quilx-inspect --diff. Gives the new image.
function compareEdit(quilx, folder, name, image, edit, words) {
  const session = quilx.open(name, image);
  const page = pageEdit(session, edit);
  const native = nativeEdit(bin, folder, image, edit);
  assert.equal(page.ok, native.ok, `${name} ${words}: page ${page.problem} / native ${native.problem}`);
  if (!page.ok) {
    assert.ok(page.problem.length > 0, `${name} ${words}: the refusal has words`);
    counts.refused += 1;
    const kept = session.image();
    assert.deepEqual(Buffer.from(kept.bytes), Buffer.from(image), `${name} ${words}: a refusal leaves the image`);
    session.close();
    return image;
  }
  counts.done += 1;
  const built = session.image().bytes;
  assert.deepEqual(Buffer.from(built), Buffer.from(native.bytes), `${name} ${words}: image bytes`);
  fs.writeFileSync(path.join(folder, 'old.bin'), image);
  fs.writeFileSync(path.join(folder, 'new.bin'), built);
  const diff = run(bin, 'quilx-inspect', ['--diff', 'old.bin', 'new.bin'], folder);
  assert.equal(text(session.changesJson().bytes), diff.stdout.toString(), `${name} ${words}: changes`);
  const shortDiff = run(bin, 'quilx-inspect', ['--diff', 'old.bin', '--text', 'new.bin'], folder);
  assert.equal(text(session.changesText().bytes), shortDiff.stdout.toString(), `${name} ${words}: changes in short`);
  session.close();
  return Buffer.from(built);
}

// Member files of quilx-member: an empty file, text, and a 1 MiB mix of text and random bytes
// (long enough for the encoder's rounds, which the module runs on one thread).
function compareMemberFiles(quilx, folder) {
  let seed = 7;
  const random = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) >>> 24;
  const mixed = Buffer.alloc(1 << 20);
  for (let i = 0; i < mixed.length; ++i) {
    mixed[i] = (i >> 12) % 2 === 0 ? random() : 'quilx member text '.charCodeAt(i % 18);
  }
  const inputs = [['empty.bin', Buffer.alloc(0)], ['text.txt', Buffer.from('a member of text\n'.repeat(500))], ['mixed.bin', mixed]];
  for (const [name, bytes] of inputs) {
    fs.writeFileSync(path.join(folder, name), bytes);
    assert.equal(run(bin, 'quilx-member', ['pack', name, 'packed.lzh'], folder).status, 0, name);
    const native = fs.readFileSync(path.join(folder, 'packed.lzh'));
    const packed = quilx.pack(name, bytes);
    assert.ok(packed.ok, packed.problem);
    assert.deepEqual(Buffer.from(packed.bytes), native, `${name}: packed`);
    const unpacked = quilx.unpack(native);
    assert.ok(unpacked.ok, unpacked.problem);
    assert.deepEqual(Buffer.from(unpacked.bytes), bytes, `${name}: unpacked`);
  }
  const damaged = quilx.unpack(Buffer.from('no member here'));
  assert.equal(damaged.ok, false);
}

function rowOfKind(facts, kind) {
  return facts.members.find((m) => m.kind_id === kind)?.row;
}

async function main() {
  const quilx = await loadModule(site);
  const folder = scratchFolder(scratch, 'web-differential');
  const tour = scratchFolder(folder, 'tour');
  assert.equal(run(bin, 'quilx-sample', ['--tour-files', tour, path.join(tour, 'tour.bin')], folder).status, 0);
  const logoBmp = fs.readFileSync(path.join(tour, 'logo.bmp'));
  const pxe = fs.readFileSync(pxeRom);
  const vga = fs.readFileSync(vgaRom);

  const images = [];
  for (const layout of layouts) {
    assert.equal(run(bin, 'quilx-sample', [...layout.args, layout.name], folder).status, 0, layout.name);
    images.push({ name: layout.name, bytes: fs.readFileSync(path.join(folder, layout.name)) });
  }
  // The sample with the Debian ROM added by quilx-build.
  const withPxe = nativeEdit(bin, folder, images[0].bytes, { add: { kind: 'pci', slot: 0, name: 'pxe-e1000.rom', file: pxe } });
  assert.ok(withPxe.ok, withPxe.problem);
  images.push({ name: 'with-pxe.bin', bytes: withPxe.bytes });

  for (const { name, bytes } of images) {
    const facts = compareFacts(quilx, folder, name, bytes);
    for (const member of facts.members.filter((m) => m.row !== 0)) {
      compareEdit(quilx, folder, name, bytes, { release: member.row }, `release row ${member.row}`);
    }
    compareEdit(quilx, folder, name, bytes, { release: 0 }, 'release of the system BIOS');
    const edits = [
      [{ add: { kind: 'pci', slot: 0, name: 'pxe-e1000.rom', file: pxe } }, 'add PCI ROM'],
      [{ add: { kind: 'pci', slot: 3, name: 'pxe-e1000.rom', file: pxe } }, 'add PCI ROM from slot 3'],
      [{ add: { kind: 'vga', slot: 0, name: 'stdvga.bin', file: vga } }, 'add VGA ROM'],
      [{ add: { kind: 'pci', slot: 0, name: 'notrom.bin', file: logoBmp } }, 'add a file that is no ROM as PCI'],
      [{ add: { kind: 'oem3', slot: 0, name: 'oem3.bin', file: Buffer.alloc(3000, 0x5a) } }, 'add oem3'],
      [{ add: { kind: 'other', loadAddress: '5100:0010', name: 'other.bin', file: Buffer.from('other bytes') } }, 'add other'],
      [{ add: { kind: 'pci', slot: 99, name: 'x.rom', file: pxe } }, 'add to a slot the kind lacks'],
    ];
    const logoRow = rowOfKind(facts, 'logo');
    if (logoRow !== undefined) {
      edits.push([{ replace: logoRow, file: logoBmp }, 'replace the logo from a BMP']);
      edits.push([{ add: { kind: 'logo', slot: 0, name: 'logo.bmp', file: logoBmp } }, 'add a second logo']);
    }
    const vgaRow = rowOfKind(facts, 'vga');
    if (vgaRow !== undefined) {
      edits.push([{ replace: vgaRow, file: vga }, 'replace the VGA ROM']);
    }
    for (const [edit, words] of edits) {
      compareEdit(quilx, folder, name, bytes, edit, words);
    }
    // Two edits in a row, as the page makes them: the logo replaced, then a PCI ROM added; and
    // the logo of the new image downloaded as a picture.
    if (logoRow !== undefined) {
      const replaced = compareEdit(quilx, folder, name, bytes, { replace: logoRow, file: logoBmp }, 'replace the logo');
      const added = compareEdit(quilx, folder, name, replaced, { add: { kind: 'pci', slot: 0, name: 'pxe.rom', file: pxe } }, 'then add');
      compareFacts(quilx, folder, `edited-${name}`, added);
    }
  }
  compareMemberFiles(quilx, folder);
  for (const [what, count] of Object.entries(counts)) {
    assert.ok(count > 0, `no comparison of ${what} met a result`);
  }
  console.log(`${images.length} images: the module gives what the programs give (${JSON.stringify(counts)})`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
