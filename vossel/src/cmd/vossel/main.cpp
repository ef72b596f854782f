// Program entry: runs the command line and exits with the code the run chose.
#include <iostream>
#include <string>
#include <vector>

#include "cmd/execute.hpp"

namespace vossel {
extern const char* const kBuildVersion;
}

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  int code = vossel::cmd::ExecuteWithVersion(vossel::kBuildVersion, args, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return code;
}
