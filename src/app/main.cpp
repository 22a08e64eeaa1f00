// The updater: no command line, no configuration; the run is shown in the
// front end that fits where it was started.
#include "app/program.h"

int main() { return tovren::RunProgram(); }
