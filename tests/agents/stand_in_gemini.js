// A stand-in for the Gemini API on loopback, enough for one headless Gemini
// CLI turn: every model call gets a short final answer, streamed or not.
'use strict';

const http = require('node:http');

const ANSWER = 'Done.';

function candidate(text) {
  return {
    candidates: [{ content: { role: 'model', parts: [{ text }] }, finishReason: 'STOP', index: 0 }],
    usageMetadata: { promptTokenCount: 8, candidatesTokenCount: 2, totalTokenCount: 10 },
    modelVersion: 'stand-in',
  };
}

// Gemini CLI asks the model small JSON questions of its own (which model to
// route to, who speaks next); answer those in kind.
function answerFor(body) {
  const wanted = body && body.generationConfig && body.generationConfig.responseMimeType;
  if (wanted === 'application/json') {
    const schema = JSON.stringify(body.generationConfig.responseJsonSchema || body.generationConfig.responseSchema || {});
    if (schema.includes('next_speaker')) return JSON.stringify({ reasoning: 'The answer is complete.', next_speaker: 'user' });
    if (schema.includes('model_choice')) return JSON.stringify({ reasoning: 'simple', model_choice: 'flash' });
    return '{}';
  }
  return ANSWER;
}

function start() {
  const requests = [];
  const server = http.createServer((req, res) => {
    let data = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => { data += chunk; });
    req.on('end', () => {
      let body = null;
      try { body = data ? JSON.parse(data) : null; } catch (_) { /* not JSON */ }
      requests.push({ method: req.method, url: req.url });
      if (req.url.includes(':streamGenerateContent')) {
        res.writeHead(200, { 'content-type': 'text/event-stream' });
        res.end(`data: ${JSON.stringify(candidate(answerFor(body)))}\r\n\r\n`);
      } else if (req.url.includes(':generateContent')) {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify(candidate(answerFor(body))));
      } else if (req.url.includes(':countTokens')) {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ totalTokens: 10 }));
      } else if (req.url.includes(':embedContent') || req.url.includes(':batchEmbedContents')) {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ embeddings: [{ values: [0, 0, 0] }], embedding: { values: [0, 0, 0] } }));
      } else {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: { code: 404, message: 'not in the stand-in', status: 'NOT_FOUND' } }));
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  })));
}

module.exports = { start, ANSWER };
