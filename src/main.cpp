/*
 * Hands the process to run, whose result becomes the exit status.
 */
#include "lib/run.h"

int main(int argc, char** argv) { return sorvel_desktop_lib::run(argc, argv); }
