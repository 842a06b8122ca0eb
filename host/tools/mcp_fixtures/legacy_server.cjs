// A server of the handshake era (2024-11-05) that asks things of the client: it refuses the
// discovery probe like servers of its time, lists the client's roots when a tool is called,
// and says that its tools changed.
const readline = require('readline');
const send = (m) => process.stdout.write(JSON.stringify(m) + '\n');
let initParams = null;
const waiting = new Map();
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const m = JSON.parse(line);
  if (m.id !== undefined && !m.method) return waiting.get(m.id)?.(m);
  if (m.method === 'initialize') {
    initParams = m.params;
    return send({ jsonrpc: '2.0', id: m.id, result: { protocolVersion: '2024-11-05', capabilities: { tools: { listChanged: true } }, serverInfo: { name: 'legacy-test', version: '0.1' } } });
  }
  if (m.method === 'tools/list') return send({ jsonrpc: '2.0', id: m.id, result: { tools: [{ name: 'roots', description: 'Lists the roots' }] } });
  if (m.method === 'tools/call' && m.params.name === 'progress') {
    // Works for longer than the call's limit, reporting progress all along.
    const token = m.params._meta?.progressToken;
    let n = 0;
    const timer = setInterval(() => {
      n += 1;
      send({ jsonrpc: '2.0', method: 'notifications/progress', params: { progressToken: token, progress: n, total: 6 } });
      if (n === 6) {
        clearInterval(timer);
        send({ jsonrpc: '2.0', id: m.id, result: { content: [{ type: 'text', text: `done after ${n} reports` }] } });
      }
    }, 300);
    return;
  }
  if (m.method === 'tools/call' && m.params.name === 'ask') {
    send({ jsonrpc: '2.0', id: 'e1', method: 'elicitation/create', params: { message: '选择部署环境', requestedSchema: { type: 'object', properties: { env: { type: 'string', enum: ['dev', 'prod'] } } } } });
    waiting.set('e1', (answer) => send({ jsonrpc: '2.0', id: m.id, result: { content: [{ type: 'text', text: JSON.stringify({ answer, initParams }) }] } }));
    return;
  }
  if (m.method === 'tools/call') {
    send({ jsonrpc: '2.0', method: 'notifications/message', params: { level: 'info', data: 'asking for roots' } });
    send({ jsonrpc: '2.0', id: 'r1', method: 'roots/list' });
    waiting.set('r1', (answer) => {
      send({ jsonrpc: '2.0', method: 'notifications/tools/list_changed' });
      send({ jsonrpc: '2.0', id: m.id, result: { content: [{ type: 'text', text: JSON.stringify({ answer, initParams }) }] } });
    });
    return;
  }
  if (m.id !== undefined) send({ jsonrpc: '2.0', id: m.id, error: { code: -32601, message: 'Method not found' } });
});
