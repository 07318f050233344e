// A small MCP server for the cases the reference server does not cover.
//
//   node kit-server.mjs stdio [--tools N --page P]
//   node kit-server.mjs http|http-json|http-stateless [--token T] [--tools N --page P]
//
// stdio prints a banner line on stdout before its first message. The HTTP
// modes listen on 127.0.0.1 on a port the system picks, print "PORT <n>" on
// stdout, then one JSON line per request they receive ({"method", "headers"}).
// "http" answers with event streams and keeps sessions, "http-json" answers
// with JSON bodies and keeps sessions, "http-stateless" hands out no session.
// --token T answers 401 to every request without "Authorization: Bearer T".
// --tools N lists N generated tools, P per page, with a cursor on every page
// (past the last one too, as a misbehaving server might; --end leaves it off
// the last page).
// --no-tools offers a resource and no tools at all (tools/list is an
// unknown method then).
// --record F appends a line to the file F for every cancellation the server
// hears of ("cancelled <request id> <reason>").
// --extras lists six more tools after the fixed ones: progress,
// wait_for_cancel, half_emoji, change_tools, spawn_helper and chatty.
import http from "node:http";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import {
  CallToolRequestSchema,
  CancelledNotificationSchema,
  EmptyResultSchema,
  ListResourcesRequestSchema,
  ListRootsResultSchema,
  ListToolsRequestSchema,
} from "@modelcontextprotocol/sdk/types.js";
import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { appendFileSync } from "node:fs";

const mode = process.argv[2] ?? "stdio";
const option = (name) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
};
const generatedTools = Number(option("--tools") ?? 0);
const pageSize = Number(option("--page") ?? 100);
const token = option("--token");
const lastPageEnds = process.argv.includes("--end");
const noTools = process.argv.includes("--no-tools");
const record = option("--record");
const extras = process.argv.includes("--extras");

const text = (value) => ({ content: [{ type: "text", text: String(value) }] });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const fixedTools = [
  {
    name: "echo",
    description: "Says the message back.",
    inputSchema: { type: "object", properties: { message: { type: "string" } } },
    annotations: { readOnlyHint: true, openWorldHint: false },
  },
  {
    name: "slow_echo",
    title: "Slow echo",
    inputSchema: { type: "object", properties: { message: { type: "string" }, ms: { type: "number" } } },
  },
  { name: "hang", description: "Never answers." },
  { name: "ping_client", description: "Pings the client and reports the answer." },
  { name: "ask_roots", description: "Asks the client for its roots." },
  { name: "ask_unsupported", description: "Sends the client a request it does not support." },
  { name: "env", description: "One environment variable.", inputSchema: { type: "object", properties: { name: { type: "string" } } } },
  { name: "args", description: "The server's command-line arguments." },
  { name: "notify_first", description: "Sends a log notification before its answer." },
  {
    name: "crash",
    description: "Writes to standard error and exits.",
    inputSchema: { type: "object", properties: { stderr: { type: "string" } } },
  },
];
const extraTools = [
  {
    name: "progress",
    description: "Reports progress every `every` ms for `ms` ms, then answers.",
    inputSchema: { type: "object", properties: { ms: { type: "number" }, every: { type: "number" } } },
  },
  { name: "wait_for_cancel", description: "Answers only when cancelled (which it records)." },
  { name: "half_emoji", description: "Text cut inside an emoji, as JavaScript cuts strings." },
  {
    name: "change_tools",
    description: "Adds and removes tools, then says the list changed.",
    inputSchema: {
      type: "object",
      properties: {
        add: { type: "array", items: { type: "string" } },
        remove: { type: "array", items: { type: "string" } },
        notices: { type: "number" },
      },
    },
  },
  { name: "spawn_helper", description: "Starts a helper process and gives its process id." },
  {
    name: "chatty",
    description: "Sends `count` log notifications, then answers.",
    inputSchema: { type: "object", properties: { count: { type: "number" } } },
  },
];
if (extras) fixedTools.push(...extraTools);
// Tools added by change_tools; the fixed ones it removes.
const addedTools = [];
const removedTools = new Set();

function listTools(cursor) {
  if (generatedTools === 0) {
    return { tools: [...fixedTools.filter((t) => !removedTools.has(t.name)), ...addedTools.map((name) => ({ name, description: `Added ${name}.` }))] };
  }
  const start = cursor === undefined ? 0 : Number(cursor);
  const tools = [];
  for (let i = start; i < Math.min(start + pageSize, generatedTools); i++) {
    tools.push({ name: `tool_${String(i).padStart(4, "0")}`, description: `Generated tool ${i}.` });
  }
  if (lastPageEnds && start + pageSize >= generatedTools) return { tools };
  return { tools, nextCursor: String(start + pageSize) };
}

function makeServer() {
  if (noTools) {
    const server = new Server({ name: "velmo-kit", version: "1.0.0" }, { capabilities: { resources: {} } });
    server.setRequestHandler(ListResourcesRequestSchema, async () => ({
      resources: [{ uri: "kit://readme", name: "readme", mimeType: "text/plain" }],
    }));
    return server;
  }
  const server = new Server(
    { name: "velmo-kit", version: "1.0.0" },
    { capabilities: { tools: { listChanged: true }, logging: {} } },
  );
  server.setNotificationHandler(CancelledNotificationSchema, async (notification) => {
    if (record) appendFileSync(record, `cancelled ${notification.params.requestId} ${notification.params.reason}\n`);
    // What the SDK itself does with the notice: the call's handler is aborted.
    await server._oncancel(notification);
  });
  server.setRequestHandler(ListToolsRequestSchema, async (request) => listTools(request.params?.cursor));
  server.setRequestHandler(CallToolRequestSchema, async (request, extra) => {
    const args = request.params.arguments ?? {};
    switch (request.params.name) {
      case "echo":
        return text(`Echo: ${args.message}`);
      case "slow_echo":
        await sleep(Number(args.ms ?? 0));
        return text(args.message);
      case "hang":
        return new Promise(() => {});
      // Sent as part of the call, so that over HTTP they come in the call's
      // own event stream.
      case "ping_client":
        return text(JSON.stringify(await extra.sendRequest({ method: "ping" }, EmptyResultSchema)));
      case "ask_roots":
        return text(JSON.stringify(await extra.sendRequest({ method: "roots/list" }, ListRootsResultSchema)));
      case "ask_unsupported":
        try {
          await extra.sendRequest({ method: "sampling/createMessage", params: {} }, EmptyResultSchema);
          return text("answered");
        } catch (error) {
          return text(error.message);
        }
      case "env":
        return text(process.env[args.name] ?? "(unset)");
      case "args":
        return text(JSON.stringify(process.argv.slice(2)));
      case "notify_first":
        await extra.sendNotification({ method: "notifications/message", params: { level: "info", data: "working" } });
        return text("done");
      case "crash":
        process.stderr.write(String(args.stderr ?? ""), () => process.exit(3));
        return new Promise(() => {});
      case "progress": {
        const token = request.params._meta?.progressToken;
        const every = Number(args.every ?? 100);
        for (let done = 0; done < Number(args.ms ?? 0); done += every) {
          await sleep(every);
          if (token !== undefined) {
            await extra.sendNotification({ method: "notifications/progress", params: { progressToken: token, progress: done + every } });
          }
        }
        return text(`progressed with token ${JSON.stringify(token)}`);
      }
      case "wait_for_cancel":
        return new Promise((resolve) => extra.signal.addEventListener("abort", () => resolve(text("cancelled"))));
      case "half_emoji":
        // "Party 🎉" cut between the two halves of its emoji.
        return text("Party \u{1F389}".slice(0, 7));
      case "change_tools":
        for (const name of args.add ?? []) addedTools.push(name);
        for (const name of args.remove ?? []) {
          removedTools.add(name);
          const at = addedTools.indexOf(name);
          if (at >= 0) addedTools.splice(at, 1);
        }
        for (let i = 0; i < Number(args.notices ?? 1); i++) await server.sendToolListChanged();
        return text("changed");
      case "chatty":
        for (let i = 0; i < Number(args.count ?? 0); i++) {
          await extra.sendNotification({ method: "notifications/message", params: { level: "debug", data: `line ${i}` } });
        }
        return text("said it all");
      case "spawn_helper": {
        // In the server's process group, holding none of its pipes.
        const helper = spawn("sleep", ["600"], { stdio: "ignore" });
        return text(String(helper.pid));
      }
      default:
        return { content: [{ type: "text", text: `Unknown tool ${request.params.name}` }], isError: true };
    }
  });
  return server;
}

if (mode === "stdio") {
  process.stdout.write("velmo-kit server starting\n");
  await makeServer().connect(new StdioServerTransport());
} else {
  const sessions = new Map();
  const httpServer = http.createServer(async (req, res) => {
    process.stdout.write(JSON.stringify({ method: req.method, headers: req.headers }) + "\n");
    if (token !== undefined && req.headers.authorization !== `Bearer ${token}`) {
      res.writeHead(401, { "Content-Type": "application/json" }).end('{"error":"unauthorized"}');
      return;
    }
    try {
      if (mode === "http-stateless") {
        const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined });
        const server = makeServer();
        res.on("close", () => {
          transport.close();
          server.close();
        });
        await server.connect(transport);
        await transport.handleRequest(req, res);
        return;
      }
      const sessionId = req.headers["mcp-session-id"];
      let transport = sessionId ? sessions.get(sessionId) : undefined;
      if (transport === undefined) {
        if (sessionId) {
          res.writeHead(404, { "Content-Type": "text/plain" }).end("No such session");
          return;
        }
        transport = new StreamableHTTPServerTransport({
          sessionIdGenerator: () => randomUUID(),
          enableJsonResponse: mode === "http-json",
          onsessioninitialized: (id) => sessions.set(id, transport),
        });
        transport.onclose = () => sessions.delete(transport.sessionId);
        await makeServer().connect(transport);
      }
      await transport.handleRequest(req, res);
    } catch (error) {
      if (!res.headersSent) res.writeHead(500, { "Content-Type": "text/plain" }).end(String(error));
    }
  });
  httpServer.listen(0, "127.0.0.1", () => {
    process.stdout.write(`PORT ${httpServer.address().port}\n`);
  });
}
