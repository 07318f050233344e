// What the memory benchmarks share: a replay server in a child process (it
// keeps every request it receives, which must not count as the measured
// process's memory), a streamed answer for it, and readings of this
// process's memory.
#pragma once

#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "replay_server.h"

namespace velmo::bench {

// A chat-completions event stream of `deltas` pieces.
inline std::string answerStream(int deltas) {
  std::string s;
  for (int i = 0; i < deltas; ++i) {
    s += "data: {\"id\":\"g\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"content\":"
         "\"word " +
         std::to_string(i) + " ...\"},\"finish_reason\":null}]}\n\n";
  }
  s += "data: {\"id\":\"g\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{},"
       "\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
  return s;
}

// Starts a replay server that answers every chat question with `stream`, in
// a child process that ends with this one; its port.
inline int startServerProcess(const std::string& stream) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    close(fds[0]);
    test::ReplayServer server;
    server.route("POST", "/v1/chat/completions", test::Reply::eventStream(stream));
    const int port = server.port();
    if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
    close(fds[1]);
    for (;;) pause();
  }
  close(fds[1]);
  int port = 0;
  if (read(fds[0], &port, sizeof port) != sizeof port) std::abort();
  close(fds[0]);
  return port;
}

inline double residentMB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The resident pages that are not backed by files: a machine short of
// memory drops the libraries' pages from the resident size, but not these.
inline double residentAnonymousMB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0, shared = 0;
  statm >> size >> resident >> shared;
  return double(resident - shared) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

inline double heapInUseMB() { return double(mallinfo2().uordblks) / (1024.0 * 1024.0); }

}  // namespace velmo::bench
