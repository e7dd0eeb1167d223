// VELQUORN_data: a detection-history spreadsheet (CSV) turned into the files the estimators and the
// imputation read, with a summary of the data and warnings on what the model cannot take.
#include "data_options.hpp"
#include "data_run.hpp"
#include "run_frame.hpp"

using namespace velquorn;

int main(int argc, char** argv) {
  return run_program(
      argc, argv, [&](RunContext& ctx) { return run_data(ctx, parse_data_options(argc, argv)); });
}
