// Program start and end. The window, its handlers and its module's texts are in src/main; what
// happens around them (the last-resort display, freeing the forms, the modules' finalizations,
// stopping the engine, the exit code) is the toolkit's ProgramMain.
#include "main/MainForm.h"
#include "platform/Forms.h"

int main(int argc, char* argv[]) {
  return ProgramMain(argc, argv, [] {
    Application->Initialize();
    Application->CreateForm(MainForm);
    Application->Run();
  });
}
