// An OpenID Connect sign-in server for the ChatGPT-plan tests: the pinned
// oauth2-mock-server, reached at the sign-in paths of the real service.
//
//   node oauth-mock.mjs [--client-id ID] [--email E] [--scope S]
//
// Listens on 127.0.0.1 on a port the system picks, uses
// "http://127.0.0.1:<port>" as its issuer, prints "PORT <n>" once it
// listens, then one JSON line per request it answers:
// {"endpoint": "authorize" | "token" | "revoke", "params": {...}}.
// --client-id adds client_id=ID to the authorize redirect (the id the real
// service assigns on a first sign-in); --email adds that e-mail to the id
// tokens of a code exchange; --scope is the "scope" of every token reply.
import http from "node:http";
import { OAuth2Issuer, OAuth2Service } from "oauth2-mock-server";

const option = (name) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
};
const clientId = option("--client-id");
const email = option("--email");
const scope = option("--scope");

const issuer = new OAuth2Issuer();
await issuer.keys.generate("RS256");
const service = new OAuth2Service(issuer, {
  authorize: "/api/accounts/authorize",
  token: "/api/accounts/oauth/token",
});

const log = (endpoint, params) => process.stdout.write(JSON.stringify({ endpoint, params }) + "\n");

service.on("beforeAuthorizeRedirect", (redirect, req) => {
  log("authorize", Object.fromEntries(new URL(req.url, "http://x").searchParams));
  if (clientId !== undefined) redirect.url.searchParams.set("client_id", clientId);
});
service.on("beforeTokenSigning", (token, req) => {
  const isIDToken = token.payload.aud !== undefined;
  if (isIDToken && email !== undefined && req.body.grant_type === "authorization_code") token.payload.email = email;
});
service.on("beforeResponse", (response, req) => {
  log("token", req.body);
  if (scope !== undefined && response.statusCode === 200) response.body.scope = scope;
});

const handler = service.requestHandler;
const server = http.createServer((req, res) => {
  // The mock answers revocations without reading them; the tests want to see
  // what was sent.
  if (req.method === "POST" && req.url.startsWith("/revoke")) {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      log("revoke", Object.fromEntries(new URLSearchParams(body)));
      handler(req, res);
    });
    return;
  }
  handler(req, res);
});
server.listen(0, "127.0.0.1", () => {
  const port = server.address().port;
  issuer.url = `http://127.0.0.1:${port}`;
  process.stdout.write(`PORT ${port}\n`);
});
