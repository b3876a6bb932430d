// The official MCP TypeScript SDK client against the real `morvforge mcp`: connects, lists the
// tools, calls one, pings and asks for a method the bridge does not have. Writes what it saw as
// JSON to the result file (an "error" member when a step failed), since a Windows test under Wine
// can read a file but not a Linux child's output.
//
//   node mcp_client.mjs --result FILE --program PROGRAM [--tz TZ]
//                       (--config XDG_CONFIG_HOME | --wine WINEPREFIX --appdata APPDATA)
import { writeFileSync, renameSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';
import { EmptyResultSchema, McpError, ErrorCode } from '@modelcontextprotocol/sdk/types.js';

const opts = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) opts[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

const report = {};
function finish(code) {
  const text = JSON.stringify(report, null, 2) + '\n';
  process.stdout.write(text);
  writeFileSync(opts.result + '.part', text);
  renameSync(opts.result + '.part', opts.result);
  process.exit(code);
}

// The SDK passes only a few variables of its own environment on; the bridge needs its settings
// folder and TZ, and Wine its prefix.
const env = { ...getDefaultEnvironment() };
if (opts.tz !== undefined) env.TZ = opts.tz;
let command = opts.program;
let args = ['mcp'];
if (opts.wine) {
  // Wine sets %AppData% from its own registry, whatever the Linux environment says, so a
  // command shell of the prefix sets it for the program.
  if (/[\s"&^|<>%]/.test(opts.appdata)) {
    report.error = 'the settings folder must have no spaces or shell characters under Wine: ' + opts.appdata;
    finish(1);
  }
  const dosProgram = opts.program.startsWith('/') ? 'Z:' + opts.program.replaceAll('/', '\\') : opts.program;
  command = '/usr/bin/wine';
  args = ['cmd', '/c', 'set', `AppData=${opts.appdata}&&`, dosProgram, 'mcp'];
  Object.assign(env, { WINEPREFIX: opts.wine, WINEDEBUG: '-all', PATH: '/usr/bin:/bin' });
} else {
  env.XDG_CONFIG_HOME = opts.config;
}

const transport = new StdioClientTransport({ command, args, env, stderr: 'inherit' });
const client = new Client({ name: 'morvforge-test', version: '1.0.0' });
const step = async (name, fn) => {
  try {
    return await fn();
  } catch (e) {
    report.error = `${name}: ${e && e.stack ? e.stack : e}`;
    await client.close().catch(() => {});
    finish(1);
  }
};

const timer = setTimeout(() => {
  report.error = 'the bridge did not answer within 90 seconds';
  finish(1);
}, 90000);

// The client hands the version that the server answered to a transport that takes it.
report.protocolVersion = null;
transport.setProtocolVersion = (version) => {
  report.protocolVersion = version;
};
await step('connect', () => client.connect(transport));
report.server = client.getServerVersion();
report.instructions = client.getInstructions() ?? null;
const listed = await step('listTools', () => client.listTools());
report.tools = listed.tools.map((t) => t.name);
const called = await step('callTool', () => client.callTool({ name: 'prices', arguments: { item: 'Linen Cloth' } }));
report.call = { text: called.content[0].text, isError: called.isError ?? false };
report.ping = await step('ping', () => client.ping());
try {
  await client.request({ method: 'prices/history' }, EmptyResultSchema);
  report.unknown = { isMcpError: false };
} catch (e) {
  report.unknown = {
    isMcpError: e instanceof McpError && e.code === ErrorCode.MethodNotFound,
    code: e.code ?? null,
    message: e.message,
  };
}
await step('close', () => client.close());
clearTimeout(timer);
finish(0);
