// tolveca: the run time runs the application's initialisers and then its main procedure.
#include "app/procedures.h"

int main(int argc, char** argv) {
  tolveca::ProgramSetup setup;
  setup.initialisers = tolveca::application_initialisers();
  setup.main_procedure = tolveca::main_procedure;
  return tolveca::run_program(argc, argv, setup);
}
