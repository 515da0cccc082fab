// The page in a headless Chromium, served from 127.0.0.1 and opened from a file: an image loaded
// by the file input and by a drop, the table and the map shown, a member and the logo
// downloaded, the logo replaced from a BMP and a PCI ROM added, the list of changes shown and the
// new image downloaded equal to what quilx-build makes of the same edits; no console error, no
// request after the page is ready, and the drop zone opens the file chooser from the keyboard.
//
// The file:// run opens the page as the release zip holds it.
//
//   node --no-experimental-fetch browser.js SITE BIN SCRATCH NODE_MODULES ZIP
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { skipUnless, scratchFolder, run, nativeEdit } = require('./native.js');
const { serve } = require('./serve.js');
const { chromium, findPuppeteer, launch } = require('./chromium.js');

const [site, bin, scratch, nodeModules, zip] = process.argv.slice(2).map((p) => path.resolve(p));
skipUnless(fs.existsSync(path.join(site, 'index.html')),
  `no WebAssembly build in ${site} (cmake --workflow --preset wasm makes it)`);
skipUnless(fs.existsSync(chromium), `${chromium} is not installed (scripts/install-deps installs it)`);
const puppeteer = findPuppeteer(nodeModules);
skipUnless(puppeteer !== null, `puppeteer-core is not installed in ${nodeModules} (scripts/install-deps installs it)`);

const pxeRom = '/usr/lib/ipxe/qemu/pxe-e1000.rom';

// Resolves once the file stands complete in the folder.
async function downloaded(folder, name) {
  const file = path.join(folder, name);
  for (let i = 0; i < 200; ++i) {
    if (fs.existsSync(file) && !fs.existsSync(`${file}.crdownload`)) {
      return fs.readFileSync(file);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`${name} was not downloaded`);
}

async function clickInRow(page, row, label) {
  await page.click(`#members tr[data-row="${row}"] button[aria-label="${label}: row ${row}"]`);
}

// Watches a page: its console errors and faults, and what it requests after it is ready.
function watch(page, server) {
  const seen = { errors: [], afterReady: [], outside: [] };
  let ready = false;
  page.on('console', (message) => {
    if (message.type() === 'error') {
      seen.errors.push(message.text());
    }
  });
  page.on('pageerror', (error) => seen.errors.push(String(error)));
  page.on('request', (request) => {
    const url = request.url();
    if (url.startsWith('blob:') || url.startsWith('data:')) {
      return;
    }
    if (ready) {
      seen.afterReady.push(url);
    }
    if (!(server && url.startsWith(server.url)) && !url.startsWith('file:')) {
      seen.outside.push(url);
    }
  });
  seen.ready = async () => {
    await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
    ready = true;
  };
  return seen;
}

async function tableRows(page) {
  return page.$$eval('#members tbody tr', (rows) => rows.map((row) => Number(row.dataset.row)));
}

async function main() {
  const folder = scratchFolder(scratch, 'web-browser');
  const downloads = scratchFolder(folder, 'downloads');
  assert.equal(run(bin, 'quilx-sample', ['--tour-files', folder, 'sample.bin'], folder).status, 0);
  const imagePath = path.join(folder, 'sample.bin');
  const image = fs.readFileSync(imagePath);
  const facts = JSON.parse(run(bin, 'quilx-inspect', ['sample.bin'], folder).stdout.toString());
  const logoRow = facts.members.find((m) => m.kind_id === 'logo').row;
  const vgaRow = facts.members.find((m) => m.kind_id === 'vga').row;
  const logoBmp = fs.readFileSync(path.join(folder, 'logo.bmp'));

  // What quilx-build makes of the same two edits, and what quilx-inspect gives of its members.
  const replaced = nativeEdit(bin, folder, image, { replace: logoRow, file: logoBmp });
  assert.ok(replaced.ok, replaced.problem);
  const added = nativeEdit(bin, folder, replaced.bytes, { add: { kind: 'pci', slot: 0, name: 'pxe-e1000.rom', file: fs.readFileSync(pxeRom) } });
  assert.ok(added.ok, added.problem);
  fs.writeFileSync(path.join(folder, 'replaced.bin'), replaced.bytes);
  const replacedFacts = JSON.parse(run(bin, 'quilx-inspect', ['replaced.bin'], folder).stdout.toString());
  const replacedLogoRow = replacedFacts.members.find((m) => m.kind_id === 'logo').row;
  assert.equal(run(bin, 'quilx-inspect', ['--logo', `#${replacedLogoRow}`, 'logo-native.bmp', 'replaced.bin'], folder).status, 0);
  assert.equal(run(bin, 'quilx-inspect', ['--extract', `#${vgaRow}`, 'vga-native.bin', 'sample.bin'], folder).status, 0);
  fs.writeFileSync(path.join(folder, 'added.bin'), added.bytes);
  const addedFacts = JSON.parse(run(bin, 'quilx-inspect', ['added.bin'], folder).stdout.toString());

  const server = await serve(site);
  const browser = await launch(puppeteer, path.join(folder, 'profile'));
  try {
    const page = await browser.newPage();
    const client = await page.createCDPSession();
    await client.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    const seen = watch(page, server);
    await page.goto(server.url, { waitUntil: 'load' });
    await seen.ready();

    // By the file input: the table holds every row, the map is drawn.
    await (await page.$('#image-file')).uploadFile(imagePath);
    await page.waitForSelector('#members tbody tr');
    assert.deepEqual(await tableRows(page), [0, ...facts.members.map((m) => m.row)]);
    await page.waitForFunction(() => document.getElementById('map').naturalWidth > 0);
    assert.match(await page.$eval('#checks-summary', (e) => e.textContent), /no problem found/);

    // A member downloaded.
    await clickInRow(page, vgaRow, 'Download');
    assert.deepEqual(await downloaded(downloads, 'vga.rom'), fs.readFileSync(path.join(folder, 'vga-native.bin')));

    // A logo that is no stored bitmap is refused in words, not by a fault.
    await clickInRow(page, logoRow, 'Download as BMP');
    assert.match(await page.$eval('#message', (e) => e.textContent), /no stored bitmap/);

    // The logo replaced from a BMP, then downloaded as a picture.
    const [logoChooser] = await Promise.all([page.waitForFileChooser(), clickInRow(page, logoRow, 'Replace…')]);
    await logoChooser.accept([path.join(folder, 'logo.bmp')]);
    await page.waitForFunction(() => /replaced/.test(document.getElementById('message').textContent));
    assert.deepEqual(await tableRows(page), [0, ...replacedFacts.members.map((m) => m.row)]);
    await clickInRow(page, replacedLogoRow, 'Download as BMP');
    assert.deepEqual(await downloaded(downloads, 'logo.bmp'), fs.readFileSync(path.join(folder, 'logo-native.bmp')));

    // A PCI ROM added in the first slot.
    await page.select('#add-kind', 'pci');
    await page.$eval('#add-slot', (e) => { e.value = '0'; });
    await (await page.$('#add-file')).uploadFile(pxeRom);
    await page.click('#add-button');
    await page.waitForFunction(() => /added as pci/.test(document.getElementById('message').textContent));

    // The PCI ROM's identity in its row, where the inspection gives one.
    const pciMember = addedFacts.members.find((m) => m.kind_id === 'pci');
    const pciImage = pciMember.option_rom?.pci_images?.[0];
    if (pciImage) {
      const hex = (value) => value.toString(16).toUpperCase().padStart(4, '0');
      const shown = await page.$eval(`#members tr[data-row="${pciMember.row}"] td:nth-child(8)`, (e) => e.textContent);
      assert.match(shown, new RegExp(`PCI ${hex(pciImage.vendor)}:${hex(pciImage.device)}`));
    }

    // A refusal is said in words and changes nothing (in a slot of its own: the first holds the
    // ROM just added, and a slot taken is refused before the file is looked at).
    await page.$eval('#add-slot', (e) => { e.value = '1'; });
    await (await page.$('#add-file')).uploadFile(path.join(folder, 'logo.bmp'));
    await page.click('#add-button');
    await page.waitForFunction(() => /no option ROM/.test(document.getElementById('message').textContent));

    // The changes listed, then the new image downloaded: quilx-build's bytes.
    const changes = await page.$eval('#changes-list', (e) => e.textContent);
    assert.match(changes, /pci|PCI/);
    assert.match(changes, /logo|Logo/);
    await page.click('#download-image');
    assert.deepEqual(await downloaded(downloads, 'sample-edited.bin'), added.bytes);

    // By a drop: the image as dropped replaces the edited one.
    await page.evaluate((bytes) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(bytes)], 'dropped.bin'));
      document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
    }, [...image]);
    await page.waitForFunction(() => /dropped\.bin/.test(document.getElementById('image-name').textContent));
    assert.deepEqual(await tableRows(page), [0, ...facts.members.map((m) => m.row)]);
    assert.match(await page.$eval('#changes-list', (e) => e.textContent), /the images are the same/);

    // A release from the keyboard: the row goes, and the focus is on the words that say so.
    const released = facts.members.at(-1).row;
    await page.focus(`#members tr[data-row="${released}"] button[aria-label="Release: row ${released}"]`);
    await page.keyboard.press('Enter');
    await page.waitForFunction((row) => document.getElementById('message').textContent === `Row ${row} released.`, {}, released);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'message');
    assert.deepEqual(await tableRows(page), [0, ...facts.members.map((m) => m.row).filter((row) => row !== released)]);

    // A file that is no image, dropped: said so in words.
    await page.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(100)], 'small.bin'));
      document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
    });
    await page.waitForFunction(() => /small\.bin holds no component/.test(document.getElementById('message').textContent));

    // The drop zone from the keyboard.
    await page.focus('#drop');
    const [keyboardChooser] = await Promise.all([page.waitForFileChooser({ timeout: 5000 }), page.keyboard.press('Enter')]);
    await keyboardChooser.cancel();

    assert.deepEqual(seen.errors, [], 'console errors');
    assert.deepEqual(seen.afterReady, [], 'requests after the page was ready');
    assert.deepEqual(seen.outside, [], 'requests outside the local server');

    // Opened from a file of the release zip: the page starts, under its Content-Security-Policy,
    // and reads an image.
    const unzipped = scratchFolder(folder, 'unzipped');
    assert.equal(childProcess.spawnSync('bsdtar', ['-xf', zip, '-C', unzipped]).status, 0, `${zip} unzipped`);
    const [pageFolder] = fs.readdirSync(unzipped);
    const local = await browser.newPage();
    const localSeen = watch(local, null);
    await local.goto(`file://${path.join(unzipped, pageFolder, 'index.html')}`, { waitUntil: 'load' });
    await localSeen.ready();
    await (await local.$('#image-file')).uploadFile(imagePath);
    await local.waitForSelector('#members tbody tr');
    assert.deepEqual(localSeen.errors, [], 'console errors from file://');
    assert.deepEqual(localSeen.outside, [], 'requests from file://');
  } finally {
    await browser.close();
    await server.close();
  }
  console.log('the page loads, shows, downloads and edits as the programs do');
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
