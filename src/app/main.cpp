// Program start and end. The window, its handlers and its module's texts are in src/main; what
// happens around them (the last-resort display, freeing the forms, the modules' finalizations,
// stopping the engine, the exit code) is the toolkit's ProgramMain.
#include <cstdio>
#include <cstring>

#include "main/MainForm.h"
#include "platform/Forms.h"

int main(int argc, char* argv[]) {
  // The one option, for an installation to tell its version; it opens no window and starts nothing.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("Mervo (Mervo Table Recovery) %s\n", MERVO_VERSION);
    return 0;
  }
  return ProgramMain(argc, argv, [] {
    Application->Initialize();
    Application->CreateForm(MainForm);
    Application->Run();
  });
}
