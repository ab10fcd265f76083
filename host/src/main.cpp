/*
 * Program entry: passes the command line to lexora::run and returns its exit code.
 */
#include "lib/startup.h"

int main(int argc, char** argv) { return lexora::run(argc, argv); }
