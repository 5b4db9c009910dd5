// The page in headless Chromium, served by web/serve.py: three GIFs dropped
// on it convert to the command-line tool's bytes, once cross-origin isolated
// and once not, with no console error and no request outside the page's
// origin. Run by scripts/web.sh --browser-test, which sets VIRELOOP_WEB_SITE,
// VIRELOOP_CLI, VIRELOOP_WRITE_ANIMATION_KINDS, VIRELOOP_SAMPLE and
// VIRELOOP_CHROMIUM; VIRELOOP_SCREENSHOT names a PNG to take of the page.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { after, test } from 'node:test';
import { chromium } from 'playwright-core';

const here = new URL('..', import.meta.url).pathname;
const work = mkdtempSync(join(tmpdir(), 'vireloop-page-test-'));
after(() => rmSync(work, { recursive: true, force: true }));

function cliOutput(gifPath) {
  const out = join(work, 'cli.png');
  execFileSync(process.env.VIRELOOP_CLI, ['-q', '-f', '-o', out, gifPath]);
  return readFileSync(out);
}

// The sample and two generated kinds: a transparent RGB one and a sprite.
function inputs() {
  const folder = join(work, 'kinds');
  mkdirSync(folder, { recursive: true });
  execFileSync(process.env.VIRELOOP_WRITE_ANIMATION_KINDS, [folder]);
  const names = execFileSync('ls', [folder]).toString().trim().split('\n');
  const pick = (re) => join(folder, names.find((n) => re.test(n)));
  return [process.env.VIRELOOP_SAMPLE, pick(/^rgb-transparent/), pick(/^pixel-art-sprite/)];
}

async function serve(port, isolated) {
  const args = [join(here, 'serve.py'), '--port', String(port), ...(isolated ? [] : ['--no-isolation']), process.env.VIRELOOP_WEB_SITE];
  const server = spawn('python3', args, { stdio: ['ignore', 'pipe', 'ignore'] });
  await new Promise((resolve, reject) => {
    server.stdout.once('data', resolve);
    server.once('exit', (code) => reject(new Error(`the server ended with ${code}`)));
  });
  return server;
}

// Opens the page served on port, runs scenario(page) and checks that the
// page logged no error and asked for nothing outside its origin.
async function onPage(isolated, port, scenario) {
  const server = await serve(port, isolated);
  const browser = await chromium.launch({ executablePath: process.env.VIRELOOP_CHROMIUM, args: ['--no-sandbox'] });
  try {
    const page = await browser.newPage({ acceptDownloads: true });
    const problems = [];
    page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
    page.on('pageerror', (e) => problems.push(`page: ${e.message}`));
    const origin = `http://127.0.0.1:${port}`;
    page.on('request', (r) => { if (!r.url().startsWith(origin) && !r.url().startsWith('blob:')) problems.push(`request: ${r.url()}`); });
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => document.getElementById('threads').textContent.startsWith('Converter'));
    const threads = await page.textContent('#threads');
    assert.match(threads, isolated ? /\d threads \(the page is cross-origin isolated/ : /one thread \(the page is not cross-origin isolated/);
    await scenario(page);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    server.kill();
  }
}

async function drop(page, files) {
  const payload = files.map(({ name, bytes }) => ({ name, bytes: [...bytes] }));
  const dataTransfer = await page.evaluateHandle((list) => {
    const dt = new DataTransfer();
    for (const { name, bytes } of list) dt.items.add(new File([new Uint8Array(bytes)], name, { type: 'image/gif' }));
    return dt;
  }, payload);
  await page.dispatchEvent('#drop', 'drop', { dataTransfer });
}

// Three GIFs dropped at once and converted with the default settings; each
// download is the command-line tool's file.
async function convertThree(page) {
  const files = inputs();
  await drop(page, files.map((f) => ({ name: basename(f), bytes: readFileSync(f) })));
  await page.click('#convert');
  await page.waitForFunction((n) => document.querySelectorAll('a.download').length === n, files.length, { timeout: 120000 });
  if (process.env.VIRELOOP_SCREENSHOT && await page.evaluate(() => self.crossOriginIsolated))
    await page.screenshot({ path: process.env.VIRELOOP_SCREENSHOT, fullPage: true });

  const links = await page.$$('a.download');
  for (const [i, link] of links.entries()) {
    const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
    const bytes = readFileSync(await download.path());
    assert.equal(download.suggestedFilename(), basename(files[i]).replace(/\.gif$/, '.png'));
    assert.ok(bytes.equals(cliOutput(files[i])), `${basename(files[i])}: the page's bytes differ from the CLI's`);
  }
  // The ZIP of all three, read by Python's zipfile, which checks each CRC.
  const [zip] = await Promise.all([page.waitForEvent('download'), page.click('#zip')]);
  const unpacked = join(work, 'zip');
  execFileSync('python3', ['-c', 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; z.extractall(sys.argv[2])',
    await zip.path(), unpacked]);
  for (const f of files)
    assert.ok(readFileSync(join(unpacked, basename(f).replace(/\.gif$/, '.png'))).equals(cliOutput(f)), `${basename(f)} in the ZIP`);
}

// A file that is not a GIF shows the tool's reason; Stop ends a slow
// conversion, and the page converts again afterwards.
async function badInputAndStop(page) {
  const [sample, , sprite] = inputs();
  await drop(page, [{ name: 'not.gif', bytes: Buffer.from('not a GIF at all') }]);
  await page.click('#convert');
  await page.waitForFunction(() => document.querySelector('.state.error'));
  assert.match(await page.textContent('.state.error'), /GIF/);

  await page.selectOption('#level', '3');
  await page.selectOption('#method', 'zopfli');
  await drop(page, [{ name: 'slow.gif', bytes: readFileSync(sprite) }]);
  await page.click('#convert');
  await page.waitForFunction(() => [...document.querySelectorAll('.state')].some((e) => e.textContent === 'converting'));
  await page.click('#stop');
  await page.waitForFunction(() => [...document.querySelectorAll('.state')].some((e) => e.textContent === 'stopped'));

  await page.selectOption('#level', '1');
  await page.selectOption('#method', '7zip');
  await page.waitForFunction(() => document.getElementById('threads').textContent.startsWith('Converter'));
  await drop(page, [{ name: 'again.gif', bytes: readFileSync(sample) }]);
  await page.click('#convert');
  await page.waitForFunction(() => document.querySelectorAll('a.download').length === 1, null, { timeout: 60000 });
}

test('cross-origin isolated, three dropped GIFs give the CLI\'s bytes', () => onPage(true, 8181, convertThree));
test('not isolated, on one thread, the same bytes', () => onPage(false, 8182, convertThree));
test('bad input shows the reason, and Stop ends a conversion', () => onPage(true, 8183, badInputAndStop));
