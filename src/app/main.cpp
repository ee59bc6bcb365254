#include "app/flow.h"
#include "platform/launcher.h"

int main(int argc, char** argv) { return platform::launch(argc, argv, app::runProgram); }
