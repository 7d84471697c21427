// The converter program's main(): it hands over to the program's entry.
#include "app/forms/program_entry.h"

int main(int argc, char** argv) {
    return arv::app::RunProgram(argc, argv);
}
