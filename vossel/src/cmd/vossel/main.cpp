// Program entry: prints the version until the command framework takes over.
#include <cstdio>
#include <cstring>

namespace vossel {
extern const char* const kBuildVersion;
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "version") == 0) {
      std::printf("vossel version %s\n", vossel::kBuildVersion);
      return 0;
    }
  }
  std::fprintf(stderr, "vossel: no commands are available in this build yet\n");
  return 1;
}
