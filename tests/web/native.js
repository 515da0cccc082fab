// What the page's tests share: the module loaded in node, the native programs run on files in a
// scratch folder, and an edit made the way quilx-build makes it (the image unpacked, its
// manifest edited, the folder built).
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

// The exit status that makes ctest count a test as skipped.
const skipped = 77;

function skipUnless(condition, reason) {
  if (!condition) {
    console.log(`skipped: ${reason}`);
    process.exit(skipped);
  }
}

async function loadModule(site) {
  const { loadQuilx } = require(path.join(site, 'quilx.js'));
  return loadQuilx(require(path.join(site, 'quilx-module.js')));
}

function scratchFolder(parent, name) {
  const folder = path.join(parent, name);
  fs.rmSync(folder, { recursive: true, force: true });
  fs.mkdirSync(folder, { recursive: true });
  return folder;
}

// Runs a program of bin in the folder; its status, standard output and standard error as bytes.
function run(bin, program, args, cwd) {
  const result = childProcess.spawnSync(path.join(bin, program), args, { cwd, maxBuffer: 64 << 20 });
  assert.equal(result.error, undefined, `${program} ${args.join(' ')}: ${result.error}`);
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

// The slots of the VGA, PCI and ISA kinds as the manifest writes them, as the listing shows them:
// a letter ('A' + index) below the family's letter slots, a digit ('1' + the rest) from there on.
// The slots of the other kinds (the groups) are numbers.
const letterSlots = { vga: 0, pci: 26, isa: 4 };

function listingSlot(kind, index) {
  if (!(kind in letterSlots)) {
    return index;
  }
  const letters = letterSlots[kind];
  return index < letters ? String.fromCharCode(65 + index) : String(1 + index - letters);
}

// The edit of quilx-build: {release: row}, {replace: row, file}, or
// {add: {kind, slot, loadAddress, name, file}}. Gives {ok, bytes} of the image it builds.
function nativeEdit(bin, folder, image, edit) {
  const work = scratchFolder(folder, 'edit');
  fs.writeFileSync(path.join(work, 'image.bin'), image);
  const unpacked = run(bin, 'quilx-inspect', ['--unpack', 'unpacked', 'image.bin'], work);
  assert.equal(unpacked.status, 0, unpacked.stderr.toString());
  const manifestPath = path.join(work, 'unpacked', 'manifest.json');
  const manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
  if (edit.release !== undefined) {
    manifest.members = manifest.members.filter((entry) => entry.row !== edit.release);
  } else if (edit.replace !== undefined) {
    const entry = manifest.members.find((e) => e.row === edit.replace);
    fs.writeFileSync(path.join(work, 'unpacked', entry.file), edit.file);
  } else {
    const entry = { kind: edit.add.kind, name: edit.add.name, file: 'added-component.bin' };
    if (edit.add.kind === 'other') {
      entry.load_address = edit.add.loadAddress;
    } else {
      entry.slot = listingSlot(edit.add.kind, edit.add.slot);
    }
    manifest.members.push(entry);
    fs.writeFileSync(path.join(work, 'unpacked', entry.file), edit.add.file);
  }
  fs.writeFileSync(manifestPath, JSON.stringify(manifest));
  const built = run(bin, 'quilx-build', ['unpacked', 'built.bin'], work);
  if (built.status !== 0) {
    return { ok: false, bytes: new Uint8Array(0), problem: built.stderr.toString() };
  }
  return { ok: true, bytes: fs.readFileSync(path.join(work, 'built.bin')) };
}

// The same edit through a page session.
function pageEdit(session, edit) {
  if (edit.release !== undefined) {
    return session.release(edit.release);
  }
  if (edit.replace !== undefined) {
    return session.replace(edit.replace, edit.file);
  }
  const add = edit.add;
  return session.add(add.kind, add.slot || 0, add.loadAddress || '', add.name, add.file);
}

module.exports = { skipped, skipUnless, loadModule, scratchFolder, run, nativeEdit, pageEdit };
