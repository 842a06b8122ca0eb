// Every bridge command and every field of the shell protocol's envelopes, fed values of the wrong
// type, half surrogate pairs, deep nesting and huge texts over the real browser-mode bridge: the
// Host answers every call that carries an id under that id, answers the others with an error,
// and is still running and answering at the end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot, startServe } from './lib/serve.mjs';
import { launchChromium } from './lib/browser.mjs';

let host;
let browser;

before(async () => {
  host = await startServe();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

// The commands and their argument fields, read from the Host's own catalogue so that a command
// added there is fuzzed here without a second list to keep.
function catalogue() {
  const text = readFileSync(join(repoRoot, 'host/bridge/catalogue.cpp'), 'utf8');
  const fieldsOf = (list) => [...list.matchAll(/(req|opt)\("(\w+)", (\w+)/g)].map((m) => ({ name: m[2], type: m[3] }));
  const records = {};
  for (const m of text.matchAll(/auto (\w+) = record\("(\w+)", \{([\s\S]*?)\}\);/g))
    records[m[1]] = { name: m[2], type: 'Record', fields: fieldsOf(m[3]) };
  const commands = [];
  for (const m of text.matchAll(/^\s*\{"(\w+)", \{(.*)\}, (sync|async)\},$/gm)) {
    const fields = fieldsOf(m[2]);
    for (const r of m[2].matchAll(/(?:^|, )(\w+_args)\b/g)) if (records[r[1]]) fields.push(records[r[1]]);
    commands.push({ name: m[1], fields });
  }
  return commands;
}

// A value of the right type for each field, harmless where the command runs with it: paths in the
// program's own folder, commands that end at once, addresses nobody listens on.
function plausible(field, home) {
  switch (field.type) {
    case 'String':
      return (
        {
          command: 'true',
          url: 'http://127.0.0.1:9/fuzz',
          method: 'initialize',
          keys: 'a',
          json: '{}',
          decision: 'deny',
        }[field.name] ?? 'fuzz'
      );
    case 'Path':
      return join(home, 'fuzz', 'file.txt');
    case 'U32':
    case 'U64':
      return 1;
    case 'I32':
      return 1;
    case 'Bool':
      return false;
    case 'StringList':
      return [];
    case 'PathList':
      return [join(home, 'fuzz', 'file.txt')];
    case 'StringMap':
      return {};
    case 'Any':
      return null;
    case 'Record':
      return Object.fromEntries(field.fields.map((f) => [f.name, plausible(f, home)]));
    default:
      throw new Error(`no value for ${field.type}`);
  }
}

// Commands whose every call that runs takes seconds (recognising the screen, listing its
// elements, driving the pointer); see where they are used.
const SLOW = new Set([
  'screen_capture',
  'screen_ocr',
  'screen_ocr_boxes',
  'screen_elements',
  'input_click_element',
  'input_click',
  'input_keys',
  'windows_list',
]);

const deep = (n) => {
  let v = 'leaf';
  for (let i = 0; i < n; i++) v = i % 2 ? { d: v } : [v];
  return v;
};

// Held in the Page's context and built there, so the half pairs travel as JSON.stringify writes them.
const BAD_VALUES = `[null, true, 0, -1, 4294967296, 1.5, 1e308, '\\ud83d', 'x\\udc00y', '', 'h'.repeat(256 * 1024),
  [], ['\\ud83d'], [1, {}], {}, { '\\ud83d': 1 }, DEEP(200), DEEP(600)]`;

test(
  'every command and envelope field, given wrong types, half pairs, deep nesting and huge values, is answered',
  { timeout: 120_000 },
  async () => {
    const page = await browser.newPage();
    await page.goto(host.url);
    await page.waitForFunction(() => !!window.__QUVERA__);
    const commands = catalogue().filter((c) => !process.env.FUZZ_ONLY || c.name === process.env.FUZZ_ONLY);
    if (!process.env.FUZZ_ONLY) assert.ok(commands.length >= 50, `${commands.length} commands read from the catalogue`);

    const result = await page.evaluate(
      async ({ commands, bridge, badValues, deepSource }) => {
        const DEEP = new Function(`return ${deepSource}`)();
        const BAD = new Function('DEEP', `return ${badValues}`)(DEEP);
        // Groups of [text, id or null]; each group runs on a bridge connection of its own, as a Page
        // of its own would, so a command that takes its time (the clipboard waits for its owner)
        // holds up only its own group.
        const groups = [];
        let group;
        const begin = () => {
          group = [];
          groups.push(group);
        };
        let next = 1;
        const withId = (message) => {
          const id = next++;
          group.push([JSON.stringify({ ...message, id }), id]);
        };
        // Whether the dispatcher lets `value` through for a field of `type`.
        const accepted = (type, value) => {
          if (value === null) return true; // an optional field left out, a required one refused
          switch (type) {
            case 'String':
            case 'Path':
              return typeof value === 'string';
            case 'U32':
            case 'U64':
            case 'I32':
              return Number.isInteger(value);
            case 'Bool':
              return typeof value === 'boolean';
            case 'StringList':
            case 'PathList':
              return Array.isArray(value);
            case 'StringMap':
            case 'Record':
              return typeof value === 'object' && !Array.isArray(value);
            default:
              return true;
          }
        };
        for (const c of commands) {
          begin();
          const filled = Object.fromEntries(c.fields.map((f) => [f.name, f.plausible]));
          // Commands that read the whole screen or drive it take seconds each when they run: they
          // get only the values their arguments refuse, so the run stays short.
          const slow = c.slow;
          if (!slow) withId({ k: 'invoke', cmd: c.name, args: filled });
          for (const bad of BAD) if (!slow) withId({ k: 'invoke', cmd: c.name, args: bad });
          for (const f of c.fields) {
            for (const bad of BAD)
              if (!slow || !accepted(f.type, bad)) withId({ k: 'invoke', cmd: c.name, args: { ...filled, [f.name]: bad } });
            for (const sub of f.fields ?? [])
              for (const bad of BAD)
                withId({ k: 'invoke', cmd: c.name, args: { ...filled, [f.name]: { ...f.plausible, [sub.name]: bad } } });
          }
        }
        // The envelope's own fields. A call's answer may be a reply or, for a fetch, a fetch message.
        begin();
        for (const bad of BAD) {
          withId({ k: bad, cmd: 'system_time' });
          withId({ k: 'invoke', cmd: bad });
          withId({ k: 'service', name: bad });
          // Services that would end or restart the program, open a dialog for a person to close or
          // ask the vendor service take only arguments that are no object here.
          const object = bad !== null && typeof bad === 'object' && !Array.isArray(bad);
          for (const name of ['app.version', 'window.minimize', 'tray.state']) withId({ k: 'service', name, args: bad });
          for (const name of ['dialog.open', 'dialog.save', 'updater.check', 'updater.install', 'process.exit', 'process.relaunch'])
            if (bad !== null && !object) withId({ k: 'service', name, args: bad });
          for (const field of ['url', 'method', 'headers', 'body'])
            withId({ k: 'fetch', url: 'http://127.0.0.1:9/fuzz', method: 'GET', headers: [], ...{ [field]: bad } });
          withId({ k: 'fetch', url: 'http://127.0.0.1:9/fuzz', headers: [bad, ['a', bad]] });
          // Ids of every shape: a call with one that is no number or text gets an error without it.
          if (typeof bad === 'number' && Number.isInteger(bad) && Math.abs(bad) < 2 ** 53) continue;
          if (typeof bad === 'string') continue;
          group.push([JSON.stringify({ k: 'invoke', cmd: 'system_time', id: bad }), null]);
        }
        // Texts that are no message at all, and one too deep to read whose id is still found.
        for (const text of ['', 'not json', '[1,2]', '"\\ud83d"', '{"k":"invoke","id":', JSON.stringify(DEEP(2000))])
          group.push([text, null]);
        group.push([`{"k":"invoke","cmd":"system_time","id":${next},"args":${JSON.stringify(DEEP(2000))}}`, next++]);

        const answered = new Map();
        let errors = 0;
        const sockets = await Promise.all(
          groups.map(
            () =>
              new Promise((resolve, reject) => {
                const ws = new WebSocket(bridge);
                ws.onopen = () => resolve(ws);
                ws.onerror = () => reject(new Error('the bridge did not open'));
                ws.onmessage = (e) => {
                  const m = JSON.parse(e.data);
                  if (m.k === 'error') errors++;
                  else if ((m.k === 'reply' || (typeof m.k === 'string' && m.k.startsWith('fetch-'))) && !answered.has(m.id))
                    answered.set(m.id, m);
                };
              }),
          ),
        );
        const messages = groups.flat();
        const expected = messages.filter(([, id]) => id !== null).map(([, id]) => id);
        const idless = messages.length - expected.length;
        groups.forEach((g, i) => {
          for (const [text] of g) sockets[i].send(text);
        });
        const started = Date.now();
        while (Date.now() - started < 90_000) {
          if (expected.every((id) => answered.has(id)) && errors >= idless) break;
          await new Promise((r) => setTimeout(r, 100));
        }
        const missing = expected.filter((id) => !answered.has(id)).map((id) => messages.find(([, i]) => i === id)[0].slice(0, 160));
        for (const ws of sockets) ws.close();
        return { sent: messages.length, missing, errors, idless };
      },
      {
        commands: commands.map((c) => ({
          name: c.name,
          slow: SLOW.has(c.name),
          fields: c.fields.map((f) => ({ ...f, plausible: plausible(f, host.home) })),
        })),
        bridge: `ws://127.0.0.1:${host.port}/__quvera/ws?t=${host.token}`,
        badValues: BAD_VALUES,
        deepSource: deep.toString(),
      },
    );

    assert.deepEqual(result.missing, [], `${result.missing.length} of ${result.sent} calls went unanswered`);
    assert.ok(result.errors >= result.idless, `${result.errors} errors for ${result.idless} messages without an id`);
    assert.ok(host.alive(), 'the Host is still running');
    // And still answers as before.
    const time = await page.evaluate(() => window.__QUVERA__.invoke('system_time'));
    assert.match(time.utc, /^\d{4}-/);
    await page.close();
  },
);
