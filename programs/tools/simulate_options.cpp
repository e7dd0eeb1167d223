#include "simulate_options.hpp"

#include <climits>
#include <cstdlib>
#include <string>

#include "model_rules.hpp"
#include "options.hpp"
#include "patch_layout.hpp"
#include "run_frame.hpp"
#include "survey_simulation.hpp"

namespace velquorn {

namespace {

const char* const kHelp = R"(Usage: VELQUORN_simulate [options]
Simulates an observation file and a survey file from the occupancy model the estimators assume:
each year extinctions first (probability e per occupied patch), then colonisation of every empty
patch with probability min(1, c x the summed weights exp(-distance / m) of the surviving occupied
patches), then J surveys of each patch, each detecting an occupied patch with probability f.

Options (every one takes a value):
  -N INT     number of patches                                              [8]
  -Y INT     number of survey years                                         [10]
  -j INT     surveys per patch and year                                     [3]
  -e REAL    extinction probability                                         [0.35]
  -c REAL    colonisation parameter                                         [0.1]
  -f REAL    detection probability of one survey                            [0.6]
  -m REAL    mean dispersal distance                                        [400]
  -d REAL    distance between neighbouring patches on a line                [100]
  --coordinates FILE  instead of -d: the x and y of each patch, one line per patch, separated
             by a comma, tabs or blanks (a header line allowed), in the unit of -m; the distance
             is the straight one, and the file's lines give -N
  -p REAL    probability that a patch is occupied in the first year         [0.5]
  -u REAL    share of patch-years left unsurveyed (0 surveys)               [0]
  -i FILE    observation file to write                                      [input.txt]
  -J FILE    survey file to write                                           [J.txt]
  --first-year FILE  also write the true first-year occupancy as one line of 0/1 values, the
             value form the scenario programs read
  --occupancy FILE   also write the true occupancy of every year, one line per year
  --seed N   seed (0 .. 18446744073709551615); without it one is taken from the clock and printed
             on standard error; the same seed and options give the same files
  --help     print this text;  --version  print the version, git revision and build type
Values: -e, -f, -p and -u from 0 to 1; -c and -d 0 or more; -m above 0; -N 1 to 100000, -Y 1
to 1000000, -j 0 to 100000.

The files have one line per year and one tab-separated value per patch, every line ending with a
newline: the form VELQUORN_MPI, VELQUORNA_MPI and VELQUORN_impute_MPI read with -i and -J.
)";

const int kFirstYearOption = 256;
const int kOccupancyOption = 257;
const int kSeedOption = 258;

}  // namespace

SimulateOptions parse_simulate_options(int argc, char** argv) {
  SimulateOptions o;
  SimulationSettings& s = o.settings;
  double meanDispersal = mean_distance(s.alpha);
  long patches = s.patchCount, years = s.yearCount;
  parse_options(
      argc, argv, "N:Y:j:e:c:f:m:d:p:u:i:J:",
      {{"first-year", kFirstYearOption},
       {"occupancy", kOccupancyOption},
       {"seed", kSeedOption},
       {"coordinates", kCoordinatesOption}},
      OptionErrors::kStandard,
      [&](int option, const char* value) {
        switch (option) {
          case 'N':
            patches = integer_option("-N", value, 1, 100000);
            o.patchesGiven = true;
            break;
          case 'Y': years = integer_option("-Y", value, 1, 1000000); break;
          case 'j':
            s.surveysPerYear = static_cast<int>(integer_option("-j", value, 0, 100000));
            break;
          case 'e': s.extinction = real_option("-e", value, kProbability); break;
          case 'c': s.colonisation = real_option("-c", value, kNotNegative); break;
          case 'f': s.detection = real_option("-f", value, kProbability); break;
          case 'm': meanDispersal = real_option("-m", value, kAboveZero); break;
          case 'd':
            s.spacing = real_option("-d", value, kNotNegative);
            o.layout.spacingGiven = true;
            break;
          case 'p': s.firstYearOccupancy = real_option("-p", value, kProbability); break;
          case 'u': s.unsurveyedShare = real_option("-u", value, kProbability); break;
          case 'i': o.observationFile = value; break;
          case 'J': o.surveyFile = value; break;
          case kFirstYearOption: o.firstYearFile = value; break;
          case kOccupancyOption: o.occupancyFile = value; break;
          case kCoordinatesOption: o.layout.coordinatesFile = value; break;
          case kSeedOption:
            s.seed = whole_number_option("seed", value, 0, ULLONG_MAX), o.seeded = true;
            break;
          default: std::abort();
        }
      },
      kHelp);
  check_patch_layout(o.layout);
  s.patchCount = static_cast<unsigned>(patches);
  s.yearCount = static_cast<unsigned>(years);
  s.alpha = kernel_rate(meanDispersal);
  return o;
}

}  // namespace velquorn
