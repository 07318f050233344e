// An https server on 127.0.0.1 for redirect tests: "/final" answers 200 with
// "secure", every other path redirects (302) to the address given on the
// command line, with "{PORT}" replaced by this server's own port. It prints
// "PORT <n>" once it listens, then one JSON line per request.
//   node https-redirect.mjs KEY_FILE CERT_FILE TARGET
import { readFileSync } from 'node:fs';
import https from 'node:https';

const [keyFile, certFile, target] = process.argv.slice(2);
const server = https.createServer({ key: readFileSync(keyFile), cert: readFileSync(certFile) }, (req, res) => {
  console.log(JSON.stringify({ method: req.method, path: req.url, authorization: req.headers.authorization ?? null }));
  if (req.url === '/final') {
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    res.end('secure');
    return;
  }
  res.writeHead(302, { Location: target.replace('{PORT}', String(server.address().port)) });
  res.end();
});
server.listen(0, '127.0.0.1', () => console.log(`PORT ${server.address().port}`));
