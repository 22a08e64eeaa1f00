// The updater. Its command line (--help) chooses the front end and the
// device; the run is shown in the front end that fits where it was started.
#include "app/program.h"

int main(int argc, char* argv[]) { return tovren::ProgramMain(argc, argv); }
