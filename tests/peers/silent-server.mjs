// A tool server that starts and never answers: it appends its process id to
// the file named by its first argument (when given) and reads its input
// without replying, so a client's start waits until its time limit. It ends
// when its input is closed.
import { appendFileSync } from "node:fs";

if (process.argv[2]) appendFileSync(process.argv[2], `${process.pid}\n`);
process.stdin.on("data", () => {});
process.stdin.on("end", () => process.exit(0));
