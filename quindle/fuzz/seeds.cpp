// Writes fuzz seeds: the program bytes of every test program (<programs dir>/*.js) into
// <out dir>/program-bytes/, one file per program, the programs' source text into
// <out dir>/source-text/, a few JSON texts into <out dir>/json-parse/, and the raw snapshot
// bytes of every stop of the suspending test programs (<programs dir>/../suspending/*.js) into
// <out dir>/snapshot-bytes/.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "async/driver.hpp"
#include "builtins/dispatch.hpp"
#include "compiler/compile.hpp"
#include "snapshot/program_bytes.hpp"
#include "snapshot/snapshot.hpp"

namespace {

// Compiles each script and stores its serialized program, then runs a second set of scripts from
// stop to stop and stores the state at each one. Program and snapshot seeds both go through
// write_seed, which replaces an existing file and needs its directory to exist already, so main
// creates each directory before filling it. Built-ins are installed between the two halves,
// because only the second executes programs.
void write_seed(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream seed(path, std::ios::binary);
  seed.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

/// Runs one suspending program, answering every stop with its number, and writes each stop's
/// snapshot. Returns the number written.
int write_snapshot_seeds(const std::string& source, const std::filesystem::path& out_stem) {
  auto compiled = quindle::compiler::compile_source(source, false);
  if (!compiled) return 0;
  auto program = std::make_shared<const quindle::bytecode::BytecodeProgram>(std::move(*compiled));
  quindle::vm::StartOptions options;
  // The snapshot fuzz target lists the same three names in its resume policy; change them
  // together.
  options.capabilities = {"lookup", "note", "console.log"};
  auto outcome = quindle::snapshot::start_program_raw(program, options);
  // Lives outside the loop because each resume works on this runtime by reference.
  quindle::runtime::Runtime current;
  int written = 0;
  // Ends on an error, on an outcome that is not a stop, or on a snapshot that cannot be written;
  // seeds already written still count.
  while (outcome) {
    auto* suspended = std::get_if<quindle::vm::SuspendedOutcome>(&*outcome);
    if (suspended == nullptr) break;
    // Moved out before `outcome` is reassigned below, as `suspended` points into it.
    current = std::move(suspended->execution->runtime);
    auto bytes = quindle::snapshot::serialize_snapshot(current);
    if (!bytes) break;
    ++written;
    // Counting comes first, so a script named a.js gives a-1.bin, then a-2.bin, and the first stop
    // is answered with 1, the second with 2.
    write_seed(out_stem.string() + "-" + std::to_string(written) + ".bin", *bytes);
    outcome = quindle::async::resume_with_host_result(
        current, quindle::async::HostValueAnswer{quindle::runtime::Value::number(written)});
  }
  return written;
}

}  // namespace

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
    // Written before compiling, so a script that does not compile still becomes a source seed.
    std::ofstream(source_dir / entry.path().filename(), std::ios::binary) << source.str();
    auto program = quindle::compiler::compile_source(source.str(), false);
    if (!program) continue;
    auto bytes = quindle::snapshot::serialize_program(*program);
    if (!bytes) continue;
    write_seed(out_dir / (entry.path().stem().string() + ".bin"), *bytes);
    ++written;
  }
  const std::filesystem::path json_dir = std::filesystem::path(argv[2]) / "json-parse";
  std::filesystem::create_directories(json_dir);
  // Covers a surrogate pair, nesting, negative zero, a number beyond the range of a double
  // (1e400), 2^64 + 1, and escapes with surrounding whitespace.
  const char* const json_seeds[] = {
      R"({"a":[1,-2.5e-3,true,false,null],"b":{"c":"d\u00e9\ud83d\ude00\n"}})",
      "[[[[[]]]],{},\"\",0,-0,1e400,18446744073709551617]",
      " \t\r\n\"x\\\"\\/\" ",
  };
  int json_written = 0;
  for (const char* text : json_seeds) {
    // The post-increment names the files seed0 to seed2 and leaves the count at 3.
    std::ofstream seed(json_dir / ("seed" + std::to_string(json_written++) + ".json"));
    seed << text;
  }
  std::cout << "quindle-fuzz-seeds: " << written << " program seeds, " << json_written
            << " JSON seeds\n";

  quindle::builtins::install_builtins();
  const std::filesystem::path snapshot_dir = std::filesystem::path(argv[2]) / "snapshot-bytes";
  std::filesystem::create_directories(snapshot_dir);
  // A sibling of the programs directory: tests/programs leads to tests/suspending.
  const std::filesystem::path suspending = std::filesystem::path(argv[1]) / ".." / "suspending";
  int snapshots = 0;
  // Iterating a missing directory would throw; skipping it leaves the count at 0, which makes the
  // exit status 1.
  if (std::filesystem::is_directory(suspending)) {
    for (const auto& entry : std::filesystem::directory_iterator(suspending)) {
      if (entry.path().extension() != ".js") continue;
      std::ifstream file(entry.path());
      std::stringstream source;
      source << file.rdbuf();
      snapshots += write_snapshot_seeds(source.str(), snapshot_dir / entry.path().stem());
    }
  }
  std::cout << "quindle-fuzz-seeds: " << snapshots << " snapshot seeds\n";
  // Scripts that fail individually are tolerated, but each half must produce at least one seed.
  return written > 0 && snapshots > 0 ? 0 : 1;
}
