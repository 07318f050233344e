// Runs the reference MCP server's Streamable HTTP mode on 127.0.0.1 only
// (it would otherwise listen on every interface) and prints "PORT <n>" on
// stdout once it listens. PORT=0 (the default here) lets the system pick the
// port. The server's own log lines go to stderr.
import net from "node:net";

const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (port, ...rest) {
  const callback = typeof rest[rest.length - 1] === "function" ? rest.pop() : undefined;
  return listen.call(this, port, "127.0.0.1", () => {
    process.stdout.write(`PORT ${this.address().port}\n`);
    callback?.();
  });
};
console.log = console.error;
process.env.PORT ??= "0";

await import("@modelcontextprotocol/server-everything/dist/transports/streamableHttp.js");
