// Debian's Chromium started headless through puppeteer-core (installed under build/node by
// scripts/install-deps), with a fresh profile and none of its own network traffic.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const chromium = '/usr/bin/chromium';

// puppeteer-core from the folder, or nothing when it is not installed there.
function findPuppeteer(nodeModules) {
  try {
    return require(path.join(nodeModules, 'puppeteer-core'));
  } catch {
    return null;
  }
}

function launch(puppeteer, profile) {
  fs.rmSync(profile, { recursive: true, force: true });
  fs.mkdirSync(profile, { recursive: true });
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) {
    args.push('--no-sandbox');
  }
  return puppeteer.launch({ executablePath: chromium, headless: true, args });
}

module.exports = { chromium, findPuppeteer, launch };
