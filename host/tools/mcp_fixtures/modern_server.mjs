// An MCP server that speaks only the stateless revision: no handshake, every request
// names its version in _meta. Over stdio by default; `--http` serves it on loopback and
// prints "PORT=<n>", demanding the bearer token given in MCP_TEST_TOKEN.
import http from 'node:http';
import readline from 'node:readline';

const VERSION = '2026-07-28';
const tools = [
  { name: 'add', description: 'Adds two numbers', inputSchema: { type: 'object', properties: { a: { type: 'number' }, b: { type: 'number' } } } },
  { name: 'slow', description: 'Answers after ms milliseconds', inputSchema: { type: 'object' } },
  { name: 'big', description: 'Answers with bytes characters', inputSchema: { type: 'object' } },
  { name: 'picture', description: 'An image, a link and structured content', inputSchema: { type: 'object' } },
];

function error(id, code, message, data) {
  return { jsonrpc: '2.0', id, error: { code, message, ...(data ? { data } : {}) } };
}

async function handle(m) {
  const meta = m.params?._meta ?? {};
  if (m.method === 'initialize') return error(m.id, -32601, `initialize is not offered; supported versions: ${VERSION}`);
  if (meta['io.modelcontextprotocol/protocolVersion'] !== VERSION) {
    return error(m.id, -32022, 'Unsupported protocol version', { supported: [VERSION], requested: meta['io.modelcontextprotocol/protocolVersion'] ?? null });
  }
  const result = (r) => ({ jsonrpc: '2.0', id: m.id, result: { resultType: 'complete', ...r } });
  switch (m.method) {
    case 'server/discover':
      return result({ supportedVersions: [VERSION], capabilities: { tools: {} }, serverInfo: { name: 'modern-test', version: '1.0.0' } });
    case 'tools/list':
      return result({ tools });
    case 'tools/call': {
      const a = m.params.arguments ?? {};
      if (m.params.name === 'add') return result({ content: [{ type: 'text', text: String(a.a + a.b) }], structuredContent: { sum: a.a + a.b } });
      if (m.params.name === 'slow') {
        await new Promise((r) => setTimeout(r, a.ms ?? 0));
        return result({ content: [{ type: 'text', text: `slept ${a.ms}` }] });
      }
      if (m.params.name === 'big') return result({ content: [{ type: 'text', text: 'x'.repeat(a.bytes) }] });
      if (m.params.name === 'picture')
        return result({
          content: [
            { type: 'image', data: Buffer.from('png-bytes').toString('base64'), mimeType: 'image/png' },
            { type: 'resource_link', uri: 'file:///tmp/report.txt', name: 'report.txt' },
          ],
          structuredContent: { rows: 2 },
        });
      return error(m.id, -32602, `Unknown tool ${m.params.name}`);
    }
    default:
      return error(m.id, -32601, `Method not found: ${m.method}`);
  }
}

if (process.argv.includes('--http')) {
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      if (req.headers.authorization !== `Bearer ${process.env.MCP_TEST_TOKEN}`) {
        res.writeHead(401, { 'content-type': 'application/json' }).end(JSON.stringify({ error: 'unauthorized' }));
        return;
      }
      const m = JSON.parse(body);
      const version = m.params?._meta?.['io.modelcontextprotocol/protocolVersion'];
      if (req.headers['mcp-protocol-version'] !== version || req.headers['mcp-method'] !== m.method) {
        res.writeHead(400, { 'content-type': 'application/json' }).end(JSON.stringify(error(m.id, -32001, 'Header mismatch')));
        return;
      }
      const answer = await handle(m);
      const status = answer.error?.code === -32022 ? 400 : 200;
      // tools/call streams its answer as events, the rest is plain JSON: the client must take both.
      if (m.method === 'tools/call' && status === 200) {
        res.writeHead(200, { 'content-type': 'text/event-stream' });
        res.write(`data: ${JSON.stringify({ jsonrpc: '2.0', method: 'notifications/progress', params: { progress: 1 } })}\n\n`);
        res.end(`event: message\ndata: ${JSON.stringify(answer)}\n\n`);
      } else {
        res.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify(answer));
      }
    });
  });
  server.listen(0, '127.0.0.1', () => console.log(`PORT=${server.address().port}`));
} else {
  const rl = readline.createInterface({ input: process.stdin });
  rl.on('line', async (line) => process.stdout.write(JSON.stringify(await handle(JSON.parse(line))) + '\n'));
  rl.on('close', () => process.exit(0));
}
