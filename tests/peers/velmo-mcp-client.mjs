// An independent MCP client for "velmo --mcp": the official TypeScript SDK
// starts the server over stdio on a fixture data folder and checks what a
// client sees. Usage: node velmo-mcp-client.mjs <fixture.json>, where the
// fixture (written by the C++ test) holds the command, its environment and
// what the data folder contains. Prints "ok <check>" or "not ok <check>: why"
// per check and exits 1 when any failed.
import { readFileSync } from 'node:fs';
import { isDeepStrictEqual } from 'node:util';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const fixture = JSON.parse(readFileSync(process.argv[2], 'utf8'));
let failures = 0;

function check(name, condition, detail = '') {
  if (condition) {
    console.log(`ok ${name}`);
  } else {
    failures += 1;
    console.log(`not ok ${name}: ${detail}`);
  }
}

function equal(name, actual, expected) {
  check(name, isDeepStrictEqual(actual, expected), `got ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
}

// Node's segmenter slows down sharply on long texts outside ASCII, so the
// count goes line by line: a line feed not after a carriage return is a
// cluster of its own and a boundary on both sides.
const segmenter = new Intl.Segmenter('en', { granularity: 'grapheme' });
const graphemes = (text) => {
  if (text.includes('\r')) return [...segmenter.segment(text)].length;
  const lines = text.split('\n');
  return lines.reduce((sum, line) => sum + [...segmenter.segment(line)].length, lines.length - 1);
};

function textOf(result) {
  if (!Array.isArray(result.content) || result.content.length !== 1 || result.content[0].type !== 'text') {
    throw new Error(`not one text block: ${JSON.stringify(result)}`);
  }
  return result.content[0].text;
}

const deadline = (seconds) => Date.now() + seconds * 1000;

async function main() {
  const transport = new StdioClientTransport({
    command: fixture.command,
    args: ['--mcp'],
    env: fixture.env,
    cwd: fixture.cwd,
    stderr: 'inherit',
  });
  const client = new Client({ name: 'velmo-test-client', version: '1.0.0' });
  await client.connect(transport);
  const child = transport._process;
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  // Initialization.
  equal('server info', client.getServerVersion(), { name: 'velmo', version: '0.1' });
  equal('capabilities', client.getServerCapabilities(), { tools: {} });
  equal(
    'instructions',
    client.getInstructions(),
    'Velmo is the user\'s desktop assistant. Search it for what was said in meetings, earlier chats, and facts the user saved.',
  );

  // The four tools, in order, with their texts and schemas.
  const { tools, nextCursor } = await client.listTools();
  check('no paging', nextCursor === undefined, `nextCursor ${nextCursor}`);
  equal('tool names', tools.map((t) => t.name), ['search_velmo', 'list_meetings', 'get_meeting', 'list_memory']);
  equal('tool descriptions', tools.map((t) => t.description), [
    'Search the user\'s Velmo meeting notes and transcripts, past chats, saved memory and watched folders by keywords and meaning.',
    'The user\'s recent meetings recorded by Velmo: id, title, date and whether there\'s a summary.',
    'One meeting\'s summary (decisions, action items) and transcript, by id from list_meetings.',
    'Facts the user asked Velmo to remember about them.',
  ]);
  equal('input schemas', tools.map((t) => t.inputSchema), [
    { type: 'object', properties: { query: { type: 'string' } }, required: ['query'] },
    { type: 'object', properties: { limit: { type: 'integer', description: 'Default 20.' } } },
    { type: 'object', properties: { id: { type: 'string' } }, required: ['id'] },
    { type: 'object', properties: {} },
  ]);
  check('read-only', tools.every((t) => t.annotations && t.annotations.readOnlyHint === true));

  // ping
  equal('ping', await client.ping(), {});

  // list_meetings: newest first, its line form, and the limits.
  const call = (name, args) => client.callTool({ name, arguments: args });
  const lines = (result) => textOf(result).split('\n');
  const listed = lines(await call('list_meetings', {}));
  equal('default limit', listed.length, 20);
  const line = /^\[id: [0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\] .+, .+$/u;
  check('line form', listed.every((l) => line.test(l)), listed.find((l) => !line.test(l)));
  const head = `[id: ${fixture.newest.id}] ${fixture.newest.title}, `;
  check('newest first', listed[0].startsWith(head), listed[0]);
  check('summary marker', listed[0].endsWith(' · summary'), listed[0]);
  check('no summary marker', !listed[1].includes('summary'), listed[1]);
  check('date with time', /^Jan 31, 2026.*9:15/u.test(listed[0].slice(head.length)), listed[0]);
  for (const [limit, count] of [[2, 2], [0, 1], [-5, 1], [250, 100], [1e300, 100], ['7', 20], [2.9, 2]]) {
    equal(`limit ${JSON.stringify(limit)}`, lines(await call('list_meetings', { limit })).length, count);
  }

  // get_meeting: by an id in lower case, cut at 40,000 characters.
  const long = textOf(await call('get_meeting', { id: fixture.long.id.toLowerCase() }));
  equal('long meeting cut to 40000 characters', graphemes(long), 40000);
  check('long meeting heading', long.startsWith(`# ${fixture.long.title}\n`), long.slice(0, 80));
  check('no summary', long.includes('\n\n## Summary\n(none)\n\n## Transcript\nYou: '), long.slice(0, 200));
  check('cut without a marker', fixture.long.transcriptStart.startsWith(long.slice(long.indexOf('## Transcript\n') + 14)));
  const newest = textOf(await call('get_meeting', { id: fixture.newest.id }));
  check('summary and speakers', newest.endsWith(fixture.newest.tail), newest);
  check('complete date', /^# .*\nSaturday, January 31, 2026.*9:15/u.test(newest), newest.split('\n').slice(0, 2).join(' | '));
  for (const id of ['not-a-uuid', '00000000-0000-4000-8000-000000000000', 7]) {
    const failed = await call('get_meeting', { id });
    equal(`no meeting ${JSON.stringify(id)}`, [failed.isError, textOf(failed)], [true, 'No meeting with that id. Use list_meetings.']);
  }

  // list_memory
  equal('memory', textOf(await call('list_memory', {})), fixture.facts.map((f) => `- ${f}`).join('\n'));

  // search_velmo: meetings, chats, memory and the watched folder, never the
  // home folder's files. The folder is read in the background: wait for it.
  let found = '';
  for (const until = deadline(60); Date.now() < until;) {
    found = textOf(await call('search_velmo', { query: fixture.folderWord }));
    if (found.startsWith('[Files] ')) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  check('watched folder passage', found.startsWith(`[Files] ${fixture.folderFile} — `), found);
  const blocks = (text) => text.split('\n\n');
  const meetingHits = blocks(textOf(await call('search_velmo', { query: fixture.meetingWord })));
  equal('at most 10 results', meetingHits.length, 10);
  const block = /^\[(Meetings|Chats|Memory|Files)\] (.+) — (.+)\n(.*)$/su;
  check('result form', meetingHits.every((b) => block.test(b)), meetingHits.find((b) => !block.test(b)));
  check('snippets within 200 characters and their cut marks',
    meetingHits.every((b) => graphemes(b.match(block)[4]) <= 202), meetingHits.map((b) => graphemes(b)).join(','));
  check('chat', textOf(await call('search_velmo', { query: fixture.chatWord })).startsWith('[Chats] '));
  check('memory hit', textOf(await call('search_velmo', { query: fixture.memoryWord })).startsWith('[Memory] '));
  equal('no home folder files', textOf(await call('search_velmo', { query: fixture.homeWord })),
    `Nothing found for “${fixture.homeWord}”.`);
  equal('empty query', textOf(await call('search_velmo', { query: '' })), 'Nothing found for “”.');
  const missing = await call('search_velmo', {});
  equal('missing query', [missing.isError, textOf(missing)], [true, 'Needs a query.']);
  const unknown = await call('delete_everything', {});
  equal('unknown tool', [unknown.isError, textOf(unknown)], [true, 'Unknown tool delete_everything.']);

  // Closing standard input ends the server with status 0.
  await client.close();
  const end = await Promise.race([exited, new Promise((resolve) => setTimeout(() => resolve('still running'), 10000))]);
  equal('exit status on close', end, { code: 0, signal: null });
}

main()
  .catch((error) => {
    failures += 1;
    console.log(`not ok run: ${error && error.stack ? error.stack : error}`);
  })
  .finally(() => process.exit(failures === 0 ? 0 : 1));
