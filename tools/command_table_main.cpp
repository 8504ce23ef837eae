// Writes the router's command table as JSON, for the web wrappers' check.
#include "lib/router.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sorvel_command_table <output.json>\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << sorvel_desktop_lib::command_table_json().dump(2) << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "sorvel_command_table: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
