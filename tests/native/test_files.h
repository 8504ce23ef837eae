// File helpers for tests that build fixtures on disk and read back what the
// code under test wrote.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sorvel_test_files {

inline const std::filesystem::path kRepo = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Runs `node <repo>/<script> args...`; its output, both streams, lands in
// `log_file` and `*log`. Returns the shell's exit status.
inline int run_node(const std::string& script, const std::vector<std::filesystem::path>& args,
                    const std::filesystem::path& log_file, std::string* log) {
  std::string cmd = "node '" + (kRepo / script).string() + "'";
  for (const auto& arg : args) cmd += " '" + arg.string() + "'";
  cmd += " > '" + log_file.string() + "' 2>&1";
  int rc = std::system(cmd.c_str());
  *log = slurp(log_file);
  return rc;
}

}  // namespace sorvel_test_files
