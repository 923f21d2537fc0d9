// A strict, real HTTPS peer for the client tests: Node's own https server at its defaults
// (ALPN rules, llhttp's request parser). It prints its port, takes one request, answers 200 with
// the body "1", prints what it received as one JSON line and ends.
'use strict';
const fs = require('fs');
const https = require('https');

const [certFile, keyFile] = process.argv.slice(2);
const server = https.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) },
  (request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      response.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' });
      response.end('1', () => {
        process.stdout.write(JSON.stringify({
          method: request.method,
          url: request.url,
          httpVersion: request.httpVersion,
          rawHeaders: request.rawHeaders,
          body: Buffer.concat(chunks).toString('utf8'),
          alpn: request.socket.alpnProtocol,
        }) + '\n', () => server.close());
      });
    });
  });
server.on('tlsClientError', (error) => {
  process.stdout.write(JSON.stringify({ tlsError: String(error) }) + '\n', () => server.close());
});
server.listen(0, '127.0.0.1', () => process.stdout.write(server.address().port + '\n'));
