// Run-time settings of the sanitizer build, linked into every program and test there, so that a
// program started by mpirun behaves as one started by hand or by the tests.
//
// Open MPI does not free everything it allocates before MPI_Finalize returns, and its plug-ins
// are unloaded before the leak check, so those reports cannot be told apart from ours: leak
// detection is off. Every other finding ends the process at once with status 86, which no
// program uses, so a test that expects a refusal (status 1) still fails on a sanitizer report.

extern "C" const char* __asan_default_options() {
  return "detect_leaks=0:halt_on_error=1:exitcode=86:check_initialization_order=1:"
         "strict_init_order=1:detect_stack_use_after_return=1";
}

extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1:exitcode=86";
}
