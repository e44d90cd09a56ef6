// The administration console in a real browser: headless Chromium, driven by
// playwright-core, logs in through the console's realm and walks its pages,
// once with the pages' scripts and once without ("console:javascript" "0",
// the browser's JavaScript off too, since the pages then need none).
//
// Each mode starts its own dorvel on a scratch copy of the end-to-end site
// with "[wsx] admin = dvadmin" and a realm "[/admin]" whose user "admin" has
// the password "secret" (hashed by the build tree's dvpasswd). The walk opens
// the main menu's pages and every link of the server page, types a value,
// saves it and finds it in defaults.cfg; the crawler then presses every
// action of every page it reaches, except Halt, Restart and Exit, and checks
// each answer; an FTP user made on the FTP pages logs in to the site's FTP
// service; Halt ends the server, which must exit 0 without memtrace.lst.
//
// Environment: DORVEL (the program), WALK_MODULES (the directory whose
// node_modules holds playwright-core), WALK_OUT (where screenshots go),
// WALK_TRACE (when set, the crawler names each press and where it led),
// WALK_MODE ("on" or "off": only the walk with the pages' scripts on or off;
// both when unset).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SITE = path.join(HERE, '..', 'server', 'data', 'site');
const DORVEL = process.env.DORVEL;
const MODULES = process.env.WALK_MODULES || HERE;
const OUT = process.env.WALK_OUT || fs.mkdtempSync(path.join(os.tmpdir(), 'dorvel-walk-out-'));
const { chromium } = createRequire(path.join(MODULES, 'package.json'))('playwright-core');

const BROWSER = '/usr/bin/chromium';
const BROWSER_ARGS = ['--headless', '--no-sandbox', '--no-first-run', '--disable-gpu',
  '--disable-quic', '--disable-background-networking', '--disable-component-update',
  '--disable-sync'];
const PASSWORD = 'secret';
const START_MS = 30000;   // bound for start-up and for an ending process
const STEP_MS = 15000;    // bound for one page
const TEST_MS = 120000;   // bound for one test
const CRAWL_MS = 900000;  // bound for the crawl of every page
const PAGE_LIMIT = 16000; // the console's page buffer

// The tool actions that end or restart the server or leave the console.
const LEAVING = new Set([25, 31, 47]);
const LEAVING_NAMES = new Set(['exit', 'halt', 'restart', 'menu_halt', 'menu_restart']);

// The FTP service on B+21, its texts empty, reading a changed user file
// within the ten seconds of the web server's refresh.
const FTP_CONFIG = '[ftp]\nenabled = 1\nmessage-script =\nwelcome =\nlogin-text =\nsignoff =\n' +
  '[server]\nrefresh = 10\n';
const FTP_MS = 60000; // bound for the FTP service to read a saved user file

// The main menu's pages: the action's name, the text beside it, the page's title.
const MENU = [
  ['menu_config', 'Configuration', 'defaults - Server Properties'],
  ['menu_hosts', 'Virtual hosts', 'Virtual Hosts Configuration'],
  ['menu_console', 'Server Console', 'Server Console Panel'],
  ['menu_wizard', 'VHost Wizard', 'Virtual Host Wizard'],
];

// The server page's links: link text, title of the page it opens.
const SERVER_LINKS = [
  ['Aliases', 'defaults - Aliases'],
  ['Errors', 'defaults - HTTP Error Messages'],
  ['SSI', 'defaults - SSI (Server-Side Includes) Properties'],
  ['MIMEs', 'defaults - MIME Types'],
  ['WSX', 'defaults - Web-Server Extension (WSX) Agents'],
  ['Filters', 'defaults - Filters'],
  ['DDNS', 'defaults - Dynamic DNS Registration'],
  ['Advanced', 'defaults - Advanced Server Properties'],
  ['Vhosts', 'defaults - Virtual Hosts'],
  ['CGI', 'defaults - CGI Properties'],
  ['Security', 'defaults - HTTP Security'],
  ['Logging', 'defaults - Log Files'],
  ['FTP', 'defaults - FTP Configuration'],
];

// With the pages' scripts the crawler presses every button and image action
// on every page; the dialog's answer to an action depends on the page, not
// on how the browser sends the click. Without scripts the browser sends each
// kind of click in a form of its own (an image's coordinates, a link's
// address), so there every action is pressed on the first page that offers
// it. Text links lead to the related pages, the same from each of them: each
// is pressed on the first page that offers it, in both modes.
const MODES = [
  { name: 'on', script: true, config: '', limit: '80', everywhere: true },
  { name: 'off', script: false, config: '[console]\njavascript = 0\n', limit: '81',
    everywhere: false },
].filter((mode) => !process.env.WALK_MODE || mode.name === process.env.WALK_MODE);

// --- The server ---------------------------------------------------------------------------

function listens(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

// A port base B with B+80 (HTTP), B+81 (DKTX), B+21 (FTP) and B+200.. free,
// drawn below the system's range for outgoing connections (from 32768), where
// the thousands of clients of other tests cannot be holding one of them.
async function freeBase() {
  const offsets = [80, 81, 21];
  for (let n = 200; n < 220; n++) offsets.push(n);
  for (let tries = 0; tries < 200; tries++) {
    const base = 10000 + Math.floor(Math.random() * (32000 - 220 - 10000));
    let free = true;
    for (const offset of offsets) free = free && await listens(base + offset);
    if (free) return base;
  }
  throw new Error('no free port base');
}

function accepting(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    const done = (ok) => { socket.destroy(); resolve(ok); };
    socket.setTimeout(STEP_MS, () => done(false));
    socket.once('connect', () => done(true));
    socket.once('error', () => done(false));
  });
}

async function waitUntil(condition, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > deadline) throw new Error('gave up waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A scratch copy of the site whose console is open to admin through [/admin].
function makeSite(config) {
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'dorvel-walk-'));
  const dir = path.join(top, 'site');
  fs.cpSync(SITE, dir, { recursive: true });
  for (const sub of ['logs', 'temp', 'debug']) fs.mkdirSync(path.join(dir, sub));
  fs.appendFileSync(path.join(dir, 'dorvel.cfg'), '\n[wsx]\nadmin = dvadmin\n' + FTP_CONFIG + config);
  fs.mkdirSync(path.join(dir, 'ftproot', 'pub'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'ftproot', 'pub', 'hello.txt'), 'hello\n');
  const hash = execFileSync(path.join(path.dirname(DORVEL), 'dvpasswd'),
    { input: PASSWORD + '\n', timeout: START_MS }).toString().trim();
  fs.appendFileSync(path.join(dir, 'dorvel.aut'),
    `\n[/admin]\nrealm = Console\nadmin = ${hash}\n`);
  return { top, dir, file: (name) => path.join(dir, name) };
}

async function startServer(site) {
  const base = await freeBase();
  const consolePath = path.join(site.top, 'console.out');
  const out = fs.openSync(consolePath, 'w');
  const child = spawn(DORVEL, ['-w', site.dir, '-b', String(base), '-S'],
    { stdio: ['ignore', out, out], env: { ...process.env, TZ: 'UTC' } });
  fs.closeSync(out);
  const server = {
    port: base + 80, child, status: null,
    console: () => fs.readFileSync(consolePath, 'latin1'),
  };
  server.exited = new Promise((resolve) => child.once('exit', (code, signal) => {
    server.status = signal ? signal : code;
    resolve(server.status);
  }));
  await waitUntil(() => {
    if (server.status !== null) throw new Error('dorvel ended before serving:\n' + server.console());
    return server.console().includes('HTTP service is now running');
  }, START_MS, 'the HTTP service');
  return server;
}

// The replies of an FTP dialog: the greeting, then one reply to each command.
function ftpDialog(port, commands) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    const replies = [];
    let buffer = '';
    socket.setTimeout(STEP_MS, () => {
      socket.destroy();
      reject(new Error('the FTP dialog stopped after ' + JSON.stringify(replies)));
    });
    socket.on('error', reject);
    socket.on('data', (data) => {
      buffer += data.toString('latin1');
      for (let end; (end = buffer.indexOf('\r\n')) >= 0;) {
        const line = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        if (!/^\d{3} /.test(line)) continue; // a line within a longer reply
        replies.push(line);
        if (replies.length <= commands.length) {
          socket.write(commands[replies.length - 1] + '\r\n');
        } else {
          socket.destroy();
          resolve(replies);
        }
      }
    });
  });
}

async function waitExit(server) {
  let timer;
  const timeout = new Promise((resolve) => { timer = setTimeout(() => resolve('timeout'), START_MS); });
  const status = await Promise.race([server.exited, timeout]);
  clearTimeout(timer);
  return status;
}

// --- The browser --------------------------------------------------------------------------

// One answer of the console: its status, type, text and title.
async function answer(response) {
  const body = await response.body();
  const text = body.toString('latin1');
  const title = /<TD ALIGN=CENTER><FONT SIZE=\+1>\s*(.*?)\s*(?:<|$)/.exec(text);
  return {
    status: response.status(), type: response.headers()['content-type'], size: body.length,
    text, title: title ? title[1] : null,
  };
}

// Which page an answer is, whatever profile it shows: "example - Aliases"
// and "defaults - Aliases" are one page.
function pageOf(shown) {
  return shown.title === null ? null : shown.title.replace(/^.* - /, '');
}

// A browser session with the console: the page, what went wrong on it, and
// how to press what it shows.
class Walker {
  constructor(context, server, mode) {
    this.context = context;
    this.server = server;
    this.mode = mode;
    this.base = `http://127.0.0.1:${server.port}`;
    this.faults = [];
    this.shots = new Set();
  }

  async open() {
    this.page = this.context.pages()[0] || await this.context.newPage();
    this.page.setDefaultTimeout(STEP_MS);
    this.page.on('pageerror', (error) => this.faults.push('page error: ' + error.message));
    this.page.on('dialog', (dialog) => dialog.accept());
    this.page.on('response', (response) => {
      if (response.status() >= 400 && !response.request().isNavigationRequest())
        this.faults.push(`${response.status()} for ${response.url()}`);
    });
  }

  assertClean(where) {
    assert.deepEqual(this.faults, [], where);
  }

  navigation() {
    return this.page.waitForResponse((response) => response.request().isNavigationRequest() &&
      response.frame() === this.page.mainFrame(), { timeout: STEP_MS });
  }

  // The answer to what the locator's click sends, once its page has loaded;
  // a quick click is sent to the element without moving the pointer there.
  async press(locator, quick = false) {
    const click = quick ? locator.dispatchEvent('click') : locator.click();
    const [response] = await Promise.all([this.navigation(), click]);
    const shown = await answer(response);
    await this.page.waitForLoadState('load');
    return shown;
  }

  async home() {
    const response = await this.page.goto(this.base + '/admin', { timeout: STEP_MS });
    const shown = await answer(response);
    await this.page.waitForLoadState('load');
    return shown;
  }

  // An image action: by its title with the pages' scripts, by its name without.
  action(name) {
    if (this.mode.script) return this.page.getByTitle(readable(name), { exact: true });
    return this.page.locator(`input[type="image"][name="${name}"]`);
  }

  // A link action: a link with the pages' scripts; without, a submit control
  // of the form that looks like one, so that the click posts what was typed.
  link(text) {
    if (this.mode.script) return this.page.getByRole('link', { name: text, exact: true });
    return this.page.locator(`input[type="submit"].link[value="${text}"]`);
  }

  field(name) {
    return this.page.locator(`[name="${name}"]`);
  }

  // One picture of each page, whatever profile it shows.
  async screenshot(title) {
    const name = (pageOf({ title }) || 'main menu').replace(/[^A-Za-z0-9]+/g, '-')
      .replace(/^-|-$/g, '');
    if (this.shots.has(name)) return;
    this.shots.add(name);
    await this.page.screenshot({ path: path.join(OUT, `js-${this.mode.name}-${name}.png`),
      fullPage: true });
  }

  // Everything on the current page that sends an action or a click, once
  // per action and once per clickable field, but for what leaves the server.
  // A link is found by its code, which stays the same from page to page,
  // not by its address, which holds the page's key.
  async pressables() {
    const found = await this.page.evaluate(() => {
      const all = [];
      for (const a of document.querySelectorAll('a[href]')) {
        const code = /~([AC])(\d+)\.(\d+)/.exec(a.getAttribute('href'));
        if (code) all.push({ kind: code[1], number: Number(code[2]), code: code[0],
          link: code[1] === 'A' && a.querySelector('img') === null });
      }
      for (const input of document.querySelectorAll('input[type="image"], input[type="submit"]')) {
        // Without scripts a clickable value is a control named by its code.
        const code = /^~C(\d+)\.\d+$/.exec(input.name);
        if (code) all.push({ kind: 'C', number: Number(code[1]), at: `input[name^="~C${code[1]}."]` });
        else all.push({ kind: input.type, name: input.name, link: input.classList.contains('link') });
      }
      return all;
    });
    const seen = new Set();
    const items = [];
    for (const item of found) {
      if (item.kind === 'A' && LEAVING.has(item.number)) continue;
      if (item.kind !== 'A' && item.kind !== 'C' && LEAVING_NAMES.has(item.name)) continue;
      const id = item.name ? `${item.kind} ${item.name}` : `${item.kind}${item.number}`;
      if (seen.has(id)) continue;
      seen.add(id);
      const selector = item.at ? item.at : item.name ? `input[type="${item.kind}"][name="${item.name}"]`
        : `a[href*="${item.code}'"], a[href*="${item.code}="]`;
      items.push({ id, selector, link: Boolean(item.link) });
    }
    return items;
  }

  // Clicks what the selector finds first, without waiting for the pointer
  // to get there; null when the page has none.
  async pressFirst(selector) {
    const locator = this.page.locator(selector).first();
    if (!(await locator.isVisible())) return null;
    return this.press(locator, true);
  }
}

// An image action's text and title: its name, first letter upper-cased,
// underscores as blanks.
function readable(name) {
  return (name[0].toUpperCase() + name.slice(1)).replace(/_/g, ' ');
}

// A clickable name on a list page: a link's text with the pages' scripts,
// a submit control's value without.
function listed(text, name) {
  return text.includes(`>${name}<`) || text.includes(`VALUE="${name}"`);
}

function assertPage(shown, where) {
  assert.equal(shown.status, 200, where);
  assert.equal(shown.type, 'text/html', where);
  assert.ok(shown.size < PAGE_LIMIT, `${where}: ${shown.size} bytes`);
  assert.ok(shown.text.includes('</FORM>'), `${where}: no </FORM>`);
  assert.ok(!shown.text.includes('(?)'), `${where}: "(?)" in the page`);
  assert.ok(!shown.text.includes('#('), `${where}: an unreplaced symbol in the page`);
}

// --- The tests ----------------------------------------------------------------------------

for (const mode of MODES) {
  describe(`the console with JavaScript ${mode.name}`, { concurrency: 1 }, () => {
    let site, server, context, walker;

    before(async () => {
      assert.ok(DORVEL, 'DORVEL names the program');
      fs.mkdirSync(OUT, { recursive: true });
      for (const name of fs.readdirSync(OUT))
        if (name.startsWith(`js-${mode.name}-`)) fs.rmSync(path.join(OUT, name));
      site = makeSite(mode.config);
      server = await startServer(site);
      const profile = fs.mkdtempSync(path.join(site.top, 'chromium-'));
      context = await chromium.launchPersistentContext(profile, {
        executablePath: BROWSER, headless: true, args: BROWSER_ARGS,
        javaScriptEnabled: mode.script,
        httpCredentials: { username: 'admin', password: PASSWORD },
        timeout: START_MS,
      });
      walker = new Walker(context, server, mode);
      await walker.open();
    });

    after(async () => {
      if (context) await context.close();
      if (server && server.status === null) {
        server.child.kill('SIGKILL');
        await server.exited;
      }
      if (site) fs.rmSync(site.top, { recursive: true, force: true });
    });

    test('the main menu leads to its pages and back', { timeout: TEST_MS }, async () => {
      const menu = await walker.home();
      assertPage(menu, 'the main menu');
      assert.ok(menu.text.includes('<TITLE>Dorvel Administration</TITLE>'));
      await walker.screenshot('');
      for (const [action, text, title] of MENU) {
        assert.ok(menu.text.includes(text), text);
        const shown = await walker.press(walker.action(action));
        assert.equal(shown.title, title, text);
        await walker.screenshot(title);
        const back = await walker.press(walker.action('back'));
        assert.equal(back.title, '', `Back from ${title}`);
        walker.assertClean(text);
      }
    });

    test('every link of the server page opens its page', { timeout: TEST_MS }, async () => {
      let shown = await walker.home();
      for (const [text, title] of SERVER_LINKS) {
        if (shown.title === '') shown = await walker.press(walker.action('menu_config'));
        assert.equal(shown.title, 'defaults - Server Properties');
        shown = await walker.press(walker.link(text));
        assertPage(shown, text);
        assert.equal(shown.title, title, text);
        await walker.screenshot(title);
        // Back leads to the server page or, from its peers, to the main menu.
        shown = await walker.press(walker.action('back'));
        assert.ok(['defaults - Server Properties', ''].includes(shown.title), `Back from ${title}`);
        walker.assertClean(text);
      }
    });

    test('a value typed on the server page is saved in defaults.cfg', { timeout: TEST_MS },
      async () => {
        await walker.home();
        await walker.press(walker.action('menu_config'));
        await walker.field('f19').fill(mode.limit);
        const saved = await walker.press(walker.action('save'));
        assert.equal(saved.title, '', 'Save returns to the main menu');
        const profile = fs.readFileSync(site.file('defaults.cfg'), 'latin1');
        assert.match(profile, new RegExp(`\\[Server\\]\\n(    .*\\n)*    Limit = "${mode.limit}"\\n`));
        await walker.press(walker.action('menu_config'));
        assert.equal(await walker.field('f19').inputValue(), mode.limit);
        walker.assertClean('the saved value');
      });

    test('values typed before link actions reach the file with Save', { timeout: TEST_MS },
      async () => {
        const limit = mode.script ? '82' : '83';
        const hostname = `walk-${mode.name}.test`;
        await walker.home();
        await walker.press(walker.action('menu_config'));
        await walker.field('f19').fill(limit);
        let shown = await walker.press(walker.link('Advanced'));
        assert.equal(shown.title, 'defaults - Advanced Server Properties');
        await walker.field('f466').fill(hostname);
        shown = await walker.press(walker.link('Ok'));
        assert.equal(shown.title, 'defaults - Server Properties');
        assert.equal(await walker.field('f19').inputValue(), limit, 'kept over the link');
        shown = await walker.press(walker.action('save'));
        assert.equal(shown.title, '', 'Save returns to the main menu');
        const profile = fs.readFileSync(site.file('defaults.cfg'), 'latin1');
        assert.match(profile, new RegExp(`\\n {4}Limit = "${limit}"\\n`));
        assert.match(profile, new RegExp(`\\n {4}Hostname = "${hostname}"\\n`));
        walker.assertClean('values over links');
      });

    test('a mask that would lock the console out is refused', { timeout: TEST_MS }, async () => {
      const message = () => walker.page.locator('font[color="#E00000"]').innerText();
      await walker.home();
      await walker.press(walker.action('menu_config'));
      await walker.press(walker.link('Security'));
      let shown = await walker.press(walker.link('Passwords'));
      assert.equal(shown.title, 'defaults - Protected URIs');
      const names = await walker.page.evaluate(() => [...document.querySelectorAll(
        'a[href*="~C"], input[name^="~C"]')].map((item) => item.value || item.textContent));
      const row = names.indexOf('/admin');
      assert.ok(row >= 0, names.join());
      const mask = walker.field(row === 0 ? 'f188' : `f188_${row}`);
      for (const [typed, says] of [['127.0.0.l', 'Invalid address mask: 127.0.0.l'],
        ['10.*', 'it locks you out of /admin']]) {
        await mask.fill(typed);
        shown = await walker.press(walker.action('save'));
        assert.equal(shown.title, 'defaults - Protected URIs', typed);
        assert.ok((await message()).includes(says), `${typed}: ${await message()}`);
        assert.ok(!fs.readFileSync(site.file('dorvel.aut'), 'latin1').includes(typed), typed);
      }
      shown = await walker.press(walker.action('back'));
      assert.equal(shown.title, 'defaults - HTTP Security');
      assert.equal((await walker.home()).status, 200, 'the console still answers');
      walker.assertClean('the refused masks');
    });

    test('a page posted after another session started says it was not applied',
      { timeout: TEST_MS }, async () => {
        await walker.home();
        await walker.press(walker.action('menu_config'));
        await walker.field('f19').fill('99');
        // A second browser opens the console: a new session.
        const other = await walker.context.request.get(walker.base + '/admin');
        assert.equal(other.status(), 200);
        const shown = await walker.press(walker.action('save'));
        assertPage(shown, 'the bounced Save');
        assert.equal(shown.title, '', 'the new session\'s first page');
        assert.match(shown.text,
          /Not applied: another console session started after that page was sent/);
        assert.ok(!/Limit = "99"/.test(fs.readFileSync(site.file('defaults.cfg'), 'latin1')));
        walker.assertClean('the bounced Save');
      });

    test('the crawler presses every action of every page reached', { timeout: CRAWL_MS },
      async () => {
        // What each page offers, pressed one by one wherever the crawler
        // stands; when the page it stands on has nothing left, it goes by the
        // presses seen so far to the nearest page that has.
        const waiting = new Map();  // title -> what is still to press there
        const leads = new Map();    // title -> selector -> title it led to
        const pressed = new Set();  // what was pressed anywhere
        const check = async (shown, where) => {
          assertPage(shown, where);
          assert.ok(await accepting(server.port), `the server after ${where}`);
          walker.assertClean(where);
          return shown;
        };
        const way = (from) => {
          const back = new Map([[from, null]]);
          const queue = [from];
          while (queue.length > 0) {
            const title = queue.shift();
            if (waiting.get(title).length > 0) {
              const steps = [];
              for (let at = title; back.get(at) !== null; at = back.get(at).from)
                steps.unshift(back.get(at).selector);
              return steps;
            }
            for (const [selector, to] of leads.get(title) || []) {
              if (to === null || back.has(to) || !waiting.has(to)) continue;
              back.set(to, { from: title, selector });
              queue.push(to);
            }
          }
          return null;
        };
        let shown = await check(await walker.home(), 'the main menu');
        let wandering = 0;
        for (;;) {
          const title = pageOf(shown);
          if (!waiting.has(title)) {
            waiting.set(title, (await walker.pressables()).filter((item) =>
              !pressed.has(item.id) || (mode.everywhere && !item.link)));
            await walker.screenshot(title);
          }
          const left = waiting.get(title);
          if (left.length > 0) {
            const item = left.shift();
            if (pressed.has(item.id) && (!mode.everywhere || item.link)) continue;
            const where = `${item.id} on "${title}"`;
            const next = await walker.pressFirst(item.selector);
            if (next === null) continue;
            pressed.add(item.id);
            shown = await check(next, where);
            if (process.env.WALK_TRACE) console.error(where, '->', shown.title);
            if (!leads.has(title)) leads.set(title, new Map());
            leads.get(title).set(item.selector, pageOf(shown));
            wandering = 0;
            continue;
          }
          const steps = way(title);
          if (steps === null) {
            if (title === '') break;
            shown = await check(await walker.home(), 'the main menu');
            if (way('') === null) break;
            continue;
          }
          assert.ok(wandering++ < 100, 'the crawler goes round without pressing anything new');
          // A step that the page no longer offers, or that leads elsewhere
          // now, is learnt afresh, and the way is sought again.
          for (const selector of steps) {
            const from = pageOf(shown);
            const expected = leads.get(from).get(selector);
            const next = await walker.pressFirst(selector);
            if (next === null) {
              leads.get(from).delete(selector);
              break;
            }
            shown = await check(next, `${selector} on "${from}"`);
            if (pageOf(shown) !== expected) {
              leads.get(from).set(selector, pageOf(shown));
              break;
            }
          }
        }
        for (const [, , title] of MENU)
          assert.ok(waiting.has(pageOf({ title })), `the crawl reached ${title}`);
        for (const [, title] of SERVER_LINKS)
          assert.ok(waiting.has(pageOf({ title })), `the crawl reached ${title}`);
        for (const [title, left] of waiting)
          assert.deepEqual(left.map((item) => item.id), [], `left unpressed on "${title}"`);
      });

    test('the wizard creates a virtual host', { timeout: TEST_MS }, async () => {
      await walker.home();
      const opened = await walker.press(walker.action('menu_wizard'));
      assert.equal(opened.title, 'Virtual Host Wizard');
      const name = `shop-${mode.name}`;
      await walker.field('f329').fill(name + '.x');
      await walker.field('f335').fill(`${name}.test`);
      await walker.field('f337').fill(`${name}-pages`);
      await walker.page.screenshot({ path: path.join(OUT, `js-${mode.name}-wizard-typed.png`),
        fullPage: true });
      const created = await walker.press(walker.page.locator('input[type="submit"][name="create"]'));
      assertPage(created, 'Create');
      assert.equal(created.title, '', 'Create returns to the main menu');
      const hosts = fs.readFileSync(site.file('defaults.cfg'), 'latin1');
      assert.match(hosts,
        new RegExp(`\\[Virtual-hosts\\]\\n(    .*\\n)*    ${name}\\.test = "${name}\\.cfg"\\n`, 'i'));
      assert.match(fs.readFileSync(site.file(`${name}.cfg`), 'latin1'), /Filename = "shop-/);
      assert.ok(fs.existsSync(site.file(`${name}.aut`)), `${name}.aut`);
      assert.ok(fs.statSync(site.file(`${name}-pages`)).isDirectory(), `${name}-pages`);
      walker.assertClean('the wizard');
    });

    // The status curl gets for the path, with the user's "name:password" (null: none).
    const curlStatus = (urlPath, user) => execFileSync('curl', ['-s', '-o', '/dev/null',
      '-w', '%{http_code}', '--max-time', String(STEP_MS / 1000), ...(user ? ['-u', user] : []),
      `http://127.0.0.1:${server.port}${urlPath}`], { timeout: STEP_MS + 5000 }).toString();
    const button = (name) => walker.page.locator(`input[type="submit"][name="${name}"]`);
    const picture = (name) => walker.page.screenshot(
      { path: path.join(OUT, `js-${mode.name}-${name}.png`), fullPage: true });

    test('a resource defined on the password pages guards its path', { timeout: TEST_MS },
      async () => {
        const resource = `/walk-${mode.name}.htm`;
        const password = `walk-${mode.name}-secret`;
        fs.writeFileSync(site.file('webpages' + resource), '<HTML><BODY>walked</BODY></HTML>\n');
        assert.equal(curlStatus(resource, null), '200');
        await walker.home();
        await walker.press(walker.action('menu_config'));
        let shown = await walker.press(walker.link('Security'));
        assert.equal(shown.title, 'defaults - HTTP Security');
        await picture('security');
        shown = await walker.press(walker.link('Passwords'));
        assert.equal(shown.title, 'defaults - Protected URIs');
        await walker.field('f192').fill(resource);
        shown = await walker.press(button('define'));
        assert.equal(shown.title, 'defaults - Users who can access this resource');
        await walker.field('f196').fill('bob');
        await walker.field('f197').fill(password);
        shown = await walker.press(walker.action('save'));
        assert.equal(shown.title, 'defaults - Protected URIs');
        assert.ok(listed(shown.text, resource), 'the new resource is listed');
        await picture('resources');
        shown = await walker.press(walker.action('save'));
        assert.equal(shown.title, 'defaults - HTTP Security');
        const written = fs.readFileSync(site.file('dorvel.aut'), 'latin1');
        assert.ok(written.includes(`[${resource}]\n    Bob = "$6$`), written);
        assert.ok(!written.includes(password), 'the password is stored hashed');
        // The password file alone was written: the server reads it again at its next refresh.
        await waitUntil(() => curlStatus(resource, null) === '401', START_MS,
          `${resource} guarded after the reload`);
        assert.equal(curlStatus(resource, `bob:${password}`), '200');
        assert.equal(curlStatus(resource, 'bob:wrong'), '401');
        walker.assertClean('the password pages');
      });

    test('the access log shows its format and is cycled now', { timeout: TEST_MS }, async () => {
      const today = new Date().toISOString().slice(2, 10).replace(/-/g, '');
      const cycled = `ac${today}.log`;
      await walker.home();
      await walker.press(walker.action('menu_config'));
      let shown = await walker.press(walker.link('Logging'));
      assert.equal(shown.title, 'defaults - Log Files');
      shown = await walker.press(walker.link('AccessLog'));
      assert.equal(shown.title, 'defaults - Log File Properties');
      shown = await walker.press(button('show'));
      assert.match(await walker.field('f433').inputValue(), /\$\(client\)/);
      shown = await walker.press(button('cycle_data'));
      assert.equal(shown.title, 'defaults - Log File Properties');
      assert.ok(shown.text.includes('Active log file has been cycled'), 'the cycle is reported');
      await picture('log-file');
      await waitUntil(() => fs.readdirSync(site.file('logs')).includes(cycled), START_MS, cycled);
      assert.equal((await walker.press(walker.action('back'))).title, 'defaults - Log Files');
      assert.equal((await walker.press(walker.action('back'))).title, '');
      walker.assertClean('the log-file page');
    });

    test('an FTP user made on the pages logs in by FTP', { timeout: TEST_MS + FTP_MS },
      async () => {
        await walker.home();
        await walker.press(walker.action('menu_config'));
        let shown = await walker.press(walker.link('FTP'));
        assert.equal(shown.title, 'defaults - FTP Configuration');
        shown = await walker.press(walker.page.locator('input[type="submit"][name="define_users"]'));
        assert.equal(shown.title, 'defaults - FTP User Profiles');
        shown = await walker.press(walker.action('new'));
        assert.equal(shown.title, 'defaults - FTP User Properties');
        await walker.field('f366').fill('Carol');
        // The password typed before the chooser redraws the page is kept,
        // and never drawn back.
        await walker.field('f368').fill('pw');
        await walker.page.selectOption('select[name="f387"]', { label: 'Download only' });
        shown = await walker.press(walker.page.locator('input[type="submit"][name="define"]'));
        assertPage(shown, 'the chooser');
        assert.equal(await walker.field('f375').isChecked(), true, 'Get');
        assert.equal(await walker.field('f377').isChecked(), false, 'Put');
        assert.equal(await walker.field('f368').inputValue(), '', 'the password is not drawn');
        assert.ok(!shown.text.includes('"pw"'), 'the password is not in the page');
        await walker.page.screenshot({ path: path.join(OUT, `js-${mode.name}-FTP-user-carol.png`),
          fullPage: true });
        shown = await walker.press(walker.action('save'));
        assert.equal(shown.title, 'defaults - FTP User Profiles');
        assert.ok(listed(shown.text, 'carol'), 'carol is listed');
        shown = await walker.press(walker.action('save'));
        assert.equal(shown.title, 'defaults - FTP Configuration');
        const users = fs.readFileSync(site.file('ftpusers.aut'), 'latin1');
        assert.match(users, /^\[Carol\]\n(    .*\n)*    Access = "G"\n/m);
        assert.match(users, /^    Password = "\$6\$/m);
        walker.assertClean('the FTP user pages');
        // The service reads the saved file at the web server's next refresh.
        const port = server.port - 80 + 21;
        let replies = [];
        await waitUntil(async () => {
          replies = await ftpDialog(port, ['USER carol', 'PASS pw', 'QUIT']);
          return replies[2].startsWith('230');
        }, FTP_MS, 'carol\'s FTP login');
        assert.match(replies[0], /^220 /);
        assert.match(replies[1], /^331 /);
        replies = await ftpDialog(port, ['USER carol', 'PASS wrong', 'QUIT']);
        assert.match(replies[2], /^530 /);
      });

    // The operator pages: requests that a CGI program of the site holds
    // until the marker "go" is there, the second line markup if the page
    // did not escape it.
    const OPERATOR_LINES = ['GET /cgi-bin/wait.sh?one HTTP/1.0',
      'GET /cgi-bin/wait.sh?<img/src=x/onerror=alert(1)> HTTP/1.0'];
    const WAIT_CGI = (dir) => `#!/bin/sh\necho x >> '${dir}/started'\ni=0\n` +
      `while [ ! -f '${dir}/go' ] && [ $i -lt 300 ]; do\n  sleep 0.1; i=$((i+1))\ndone\n` +
      "printf 'Content-type: text/plain\\n\\nwaited\\n'\n";
    const IMAGES = path.join(HERE, '..', '..', 'console', 'images');
    const RESTART_MS = 15000; // the console answers again within this after a restart

    async function holdRequests(site, server, lines) {
      for (const name of ['started', 'go']) fs.rmSync(site.file(name), { force: true });
      fs.mkdirSync(site.file('cgi-bin'), { recursive: true });
      fs.writeFileSync(site.file('cgi-bin/wait.sh'), WAIT_CGI(site.dir), { mode: 0o755 });
      const held = [];
      for (const line of lines) {
        const socket = net.connect({ host: '127.0.0.1', port: server.port });
        held.push(new Promise((resolve) => {
          let data = '';
          socket.on('data', (chunk) => { data += chunk; });
          socket.on('close', () => resolve(data));
          socket.on('error', () => resolve(data));
        }));
        socket.write(line + '\r\n\r\n');
      }
      const started = () => fs.existsSync(site.file('started')) &&
        fs.readFileSync(site.file('started'), 'latin1').split('\n').length > lines.length;
      await waitUntil(started, STEP_MS, 'the waiting programs');
      return held;
    }

    async function releaseRequests(site, held) {
      fs.writeFileSync(site.file('go'), '');
      for (const answer of held) assert.ok((await answer).endsWith('waited\n'));
    }

    async function operatorShot(walker, name) {
      await walker.page.screenshot({ path: path.join(OUT, `js-${walker.mode.name}-held-${name}.png`),
        fullPage: true });
    }

    // Before the operator pages, so that the messages page has the
    // restart's lines whatever the crawler cleared.
    test('Restart brings the console back with its first page', { timeout: TEST_MS },
      async () => {
        await walker.home();
        const ftpStarts = () => server.console().split('FTP service is now running').length;
        const ftpBefore = ftpStarts();
        const restarting = await walker.press(walker.action('menu_restart'));
        assert.ok(restarting.text.includes('URL=/admin'), restarting.text);
        // The page's own refresh would come in the middle of the next test.
        await walker.page.goto('about:blank');
        let first = null;
        await waitUntil(async () => {
          try {
            const response = await walker.context.request.get(walker.base + '/admin',
              { timeout: 1000 });
            first = await answer(response);
            return first.status === 200;
          } catch {
            return false;
          }
        }, RESTART_MS, 'the console after the restart');
        assert.equal(first.title, '', 'the main menu');
        assert.ok(first.text.includes('Virtual hosts'));
        // The FTP service comes back after the web server: its lines are in
        // before the next test reads the messages page twice and compares.
        await waitUntil(() => ftpStarts() > ftpBefore, RESTART_MS, 'the FTP service after the restart');
      });

    test('the panel lists held requests, then messages and preferences', { timeout: TEST_MS },
      async () => {
        const held = await holdRequests(site, server, OPERATOR_LINES);
        const dialogs = [];
        const record = (dialog) => dialogs.push(dialog.message());
        walker.page.on('dialog', record);
        try {
          await walker.home();
          const panel = await walker.press(walker.action('menu_console'));
          assert.equal(panel.title, 'Server Console Panel');
          await operatorShot(walker, 'panel');
          const list = await walker.press(button('details'));
          assertPage(list, 'the connection list');
          assert.equal(list.title, 'Current HTTP & FTP Connections');
          await operatorShot(walker, 'connections');
          const shown = await walker.page.locator('body').innerText();
          // A request shows its first 50 characters.
          for (const line of OPERATOR_LINES)
            assert.ok(shown.includes(line.slice(0, 50).trimEnd()), line);
          assert.match(shown, /Http\s+127\.0\.0\.1/);
          assert.equal(await walker.page.locator('img[src="x"]').count(), 0,
            'a request line is shown as text');
          assert.deepEqual(dialogs, [], 'no dialog comes from a request line');
          assert.equal((await walker.press(walker.action('back'))).title, 'Server Console Panel');
          const messages = await walker.press(button('messages'));
          assert.equal(messages.title, 'Console Messages');
          const lines = async () => (await walker.field('messages').inputValue())
            .split('\n').filter((line) => line !== '');
          const oldestFirst = await lines();
          assert.ok(oldestFirst.some((line) => line.endsWith('HTTP service is now running')));
          await walker.press(button('invert'));
          const newestFirst = await lines();
          assert.deepEqual(newestFirst.slice(-oldestFirst.length), [...oldestFirst].reverse());
          const preferences = await walker.press(button('preferences'));
          assert.equal(preferences.title, 'Console Preferences');
          await walker.field('f319').uncheck();
          const saved = await walker.press(walker.action('save'));
          assert.equal(saved.title, 'Console Messages', 'Save returns to the page that called');
          assert.match(fs.readFileSync(site.file('defaults.cfg'), 'latin1'),
            /\n {4}Large-icons = "0"\n/);
          const icon = await walker.context.request.get(walker.base + '/admin/$save.gif');
          assert.deepEqual(await icon.body(), fs.readFileSync(path.join(IMAGES, 'save.gif')));
          walker.assertClean('the operator pages');
        } finally {
          walker.page.off('dialog', record);
          await releaseRequests(site, held);
        }
      });

    test('Cycle and Empty act on every log file', { timeout: TEST_MS }, async () => {
      const today = new Date().toISOString().slice(2, 10).replace(/-/g, '');
      const marker = `/index.htm?before-empty-${mode.name}`;
      await walker.context.request.get(walker.base + marker);
      const accessLog = () => fs.readFileSync(site.file('logs/access.log'), 'latin1');
      await waitUntil(() => accessLog().includes(marker), STEP_MS, 'the marker in access.log');
      await walker.home();
      await walker.press(walker.action('menu_console'));
      const cycled = await walker.press(walker.link('Cycle'));
      assert.equal(cycled.title, 'Server Console Panel');
      assert.ok(cycled.text.includes('Cycled all log files'));
      await waitUntil(() => fs.existsSync(site.file(`logs/ac${today}.log`)), STEP_MS,
        `ac${today}.log`);
      await walker.context.request.get(walker.base + marker);
      await waitUntil(() => accessLog().includes(marker), STEP_MS, 'the marker again');
      let asked = null;
      walker.page.once('dialog', (dialog) => { asked = dialog.message(); });
      const emptied = await walker.press(walker.link('Empty'));
      assert.equal(asked, mode.script ? 'Really clear log files?' : null);
      assert.ok(emptied.text.includes('Cleared all log files'));
      await waitUntil(() => !accessLog().includes(marker), STEP_MS, 'the marker gone');
      walker.assertClean('Cycle and Empty');
    });

    test('Halt ends the server cleanly', { timeout: TEST_MS }, async () => {
      await walker.home();
      const shown = await walker.press(walker.action('menu_halt'));
      assert.equal(shown.status, 200);
      assert.equal(shown.text, '<HTML><BODY><H2>Shutting-down the Web Server...</H2>');
      assert.equal(await waitExit(server), 0, server.console());
      assert.ok(!fs.existsSync(site.file('memtrace.lst')), 'memtrace.lst');
    });
  });
}
