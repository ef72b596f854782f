// Writes fuzz seeds: the program bytes of every test program (<programs dir>/*.js) into
// <out dir>/program-bytes/, one file per program, the programs' source text into
// <out dir>/source-text/, and a few JSON texts into <out dir>/json-parse/.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "compiler/compile.hpp"
#include "snapshot/program_bytes.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quindle-fuzz-seeds <programs dir> <out dir>\n";
    return 2;
  }
  const std::filesystem::path out_dir = std::filesystem::path(argv[2]) / "program-bytes";
  std::filesystem::create_directories(out_dir);
  const std::filesystem::path source_dir = std::filesystem::path(argv[2]) / "source-text";
  std::filesystem::create_directories(source_dir);
  int written = 0;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.path().extension() != ".js") continue;
    std::ifstream file(entry.path());
    std::stringstream source;
    source << file.rdbuf();
    std::ofstream(source_dir / entry.path().filename(), std::ios::binary) << source.str();
    auto program = quindle::compiler::compile_source(source.str(), false);
    if (!program) continue;
    auto bytes = quindle::snapshot::serialize_program(*program);
    if (!bytes) continue;
    std::ofstream seed(out_dir / (entry.path().stem().string() + ".bin"), std::ios::binary);
    seed.write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
    ++written;
  }
  const std::filesystem::path json_dir = std::filesystem::path(argv[2]) / "json-parse";
  std::filesystem::create_directories(json_dir);
  const char* const json_seeds[] = {
      R"({"a":[1,-2.5e-3,true,false,null],"b":{"c":"d\u00e9\ud83d\ude00\n"}})",
      "[[[[[]]]],{},\"\",0,-0,1e400,18446744073709551617]",
      " \t\r\n\"x\\\"\\/\" ",
  };
  int json_written = 0;
  for (const char* text : json_seeds) {
    std::ofstream seed(json_dir / ("seed" + std::to_string(json_written++) + ".json"));
    seed << text;
  }
  std::cout << "quindle-fuzz-seeds: " << written << " program seeds, " << json_written
            << " JSON seeds\n";
  return written > 0 ? 0 : 1;
}
