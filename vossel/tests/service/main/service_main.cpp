// vossel-test-service: the local service stand-in as a program, for the demo.
//
//   vossel-test-service --cert <pem> --key <pem> --token <token> [--port-file <path>]
//
// Serves on a free port of 127.0.0.1, writes the port to the port file (or standard output)
// once it accepts connections, and serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "service/test_service.hpp"

int main(int argc, char** argv) {
  std::string cert, key, token, port_file;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--cert") cert = argv[i + 1];
    else if (flag == "--key") key = argv[i + 1];
    else if (flag == "--token") token = argv[i + 1];
    else if (flag == "--port-file") port_file = argv[i + 1];
  }
  if (cert.empty() || key.empty() || token.empty()) {
    std::cerr << "usage: vossel-test-service --cert <pem> --key <pem> --token <token> "
                 "[--port-file <path>]\n";
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  vossel::testing::TestService service(cert, key, token);
  if (service.port() <= 0) {
    std::cerr << "vossel-test-service: cannot listen on 127.0.0.1\n";
    return 1;
  }
  if (port_file.empty()) {
    std::cout << service.port() << std::endl;
  } else {
    std::ofstream(port_file) << service.port() << '\n';
  }
  std::thread([&service, set] {
    int sig = 0;
    sigwait(&set, &sig);
    service.stop();
  }).detach();
  service.wait();
  return 0;
}
