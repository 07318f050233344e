// Preloaded into the HTTP test peers (node -r): the peer ends when its
// standard input closes. The test that started it holds the other end, which
// closes however the test ends (a crash or a kill at its time limit too), so
// no peer outlives its test.
process.stdin.on("data", () => {});
process.stdin.on("end", () => process.exit(0));
