/*
 * Turns the command line of the survey simulator into a SimulateOptions, starting from the
 * defaults in its settings. Each option's value is checked for range as it is read, by a callback
 * that offers it first to the shared model terms and then to the switch here. Rules that join
 * several options wait until the whole line is read, because options may come in either order. The
 * values kept in local variables are then converted into the settings, so those are complete only
 * at the return. A bad combination goes to refuse_options with a message that says what to give
 * instead.
 */
#include "simulate_options.hpp"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "model_options.hpp"
#include "model_rules.hpp"
#include "options.hpp"
#include "patch_layout.hpp"
#include "run_frame.hpp"
#include "survey_simulation.hpp"

namespace velquorn {

namespace {

// Spliced together at start-up because model_terms_help() supplies the shared options' text in the
// middle. The defaults in square brackets and the limits under "Values" are typed by hand, so a
// change to SimulationSettings or to a range in the switch has to be repeated here.
const std::string kHelp =
    R"(Usage: VELQUORN_simulate [options]
Simulates an observation file and a survey file from the occupancy model the estimators assume:
each year extinctions first (probability e per occupied patch), then colonisation of every empty
patch with probability min(1, c x the summed weights exp(-distance / m) of the surviving occupied
patches), then J surveys of each patch, each detecting an occupied patch with probability f. The
model's further terms below change these rules.

Options (every one takes a value):
  -N INT     number of patches                                              [8]
  -Y INT     number of survey years                                         [10]
  -j INT     surveys per patch and year                                     [3]
  -e REAL    extinction probability                                         [0.35]
  -c REAL    colonisation parameter (not with --colonisation sigmoid)       [0.1]
  -y REAL    with --colonisation sigmoid, and needed by it: the half-saturation y, the
             connectivity at which an empty patch is colonised with probability 1/2
  -f REAL    detection probability of one survey                            [0.6]
  -m REAL    mean dispersal distance (0: isolated patches)                  [400]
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
  --draw-areas lognormal:SIGMA  instead of --areas: draw each patch's area from the log-normal
             law of median 1 whose logarithm has the standard deviation SIGMA (0 or more), from
             a stream of the seed's own, so that the seed's other files stay as without it
  --areas-out FILE  with --draw-areas, and needed by it: the areas drawn, one a line in patch
             order, the form --areas reads
  --seed N   seed (0 .. 18446744073709551615); without it one is taken from the clock and printed
             on standard error; the same seed and options give the same files
  --help     print this text;  --version  print the version, git revision and build type
Values: -e, -f, -p and -u from 0 to 1; -c, -d and -m 0 or more (-m 0 not with -d 0, nor with two
patches at one point); -y above 0; -N 1 to 100000, -Y 1 to 1000000, -j 0 to 100000.

)" + model_terms_help() +
    R"(Here -y gives the sigmoid's y, --draw-areas may stand for --areas, and --detection-by-year
gives the detection probability of each of the -Y years. The rows of --patches are the patches,
in the file's own order (or that of --sites), and give -N; its x and y their points; its
covariates simulate data with the effects of the coefficients given.

The files have one line per year and one tab-separated value per patch, every line ending with a
newline: the form VELQUORN_MPI, VELQUORNA_MPI and VELQUORN_impute_MPI read with -i and -J.
)";

// Codes from 256 up cannot meet the code of a one-letter option, as letters lie below 128. They
// must also differ from kCoordinatesOption and from the codes of the shared model terms, since all
// of them pass through the same callback.
const int kFirstYearOption = 256;
const int kOccupancyOption = 257;
const int kSeedOption = 258;
const int kDrawAreasOption = 259;
const int kAreasOutOption = 260;

// lognormal:SIGMA, SIGMA 0 or more.
double area_sigma_option(const char* value) {
  // The prefix has 10 characters, so for lognormal:0.5 the number starts at the 0. strtod must use
  // at least one character and stop at the end of the text: lognormal: alone fails the first test
  // and lognormal:0.5x the second. It also accepts inf and nan, which isfinite turns away.
  const std::string given = value;
  const std::string prefix = "lognormal:";
  if (given.compare(0, prefix.size(), prefix) == 0) {
    char* end = nullptr;
    const char* number = value + prefix.size();
    const double sigma = std::strtod(number, &end);
    if (end != number && *end == '\0' && std::isfinite(sigma) && sigma >= 0.0) return sigma;
  }
  // Reached by a wrong prefix as well as by a bad number. refuse_options must not return, because
  // nothing is left to give back after it.
  refuse_options(
      "Option --draw-areas needs lognormal:SIGMA with SIGMA a number of 0 or more, not `" + given +
      "'.");
}

// Once every option is read: the terms' options together, with the areas drawn standing for a
// file of them, and the sigmoid's y in place of c.
void check_simulate_terms(const SimulateOptions& o, bool colonisationGiven) {
  const ModelTermsOptions& t = o.terms;
  if (o.areaSigma && !t.areasFile.empty())
    refuse_options(
        "Options --areas and --draw-areas cannot go together: the areas are read or drawn, not "
        "both.");
  // This also guarantees that areasOutFile holds a name when it is dereferenced below.
  if (o.areaSigma && !o.areasOutFile)
    refuse_options(
        "Option --draw-areas needs --areas-out FILE: the fit needs the areas the data were "
        "simulated with.");
  if (o.areasOutFile && !o.areaSigma)
    refuse_options("Option --areas-out needs --draw-areas: only drawn areas are written.");
  // A patches file is let through, since it may bring a column of areas. With both exponents given
  // the message names -x.
  if (t.areasFile.empty() && !o.areaSigma && t.patchesFile.empty() &&
      (t.extinctionExponent || t.emigrationExponent))
    refuse_options(std::string("Option ") + (t.extinctionExponent ? "-x" : "-b") +
                   " needs --areas or --draw-areas: without areas every patch has the area 1.");
  // The shared check knows areas only as a file, so the file to be written stands in for one. That
  // is done on a copy: in o.terms the name would make run_simulate read as input a file it has yet
  // to write.
  ModelTermsOptions checked = t;
  if (o.areaSigma && t.patchesFile.empty()) checked.areasFile = *o.areasOutFile;
  // Also a copy, as the check takes it by pointer and nothing it changes there should reach the
  // options returned.
  PatchLayout layout = o.layout;
  check_model_terms_options(checked, &layout);
  if (o.areaSigma && checked.patchesAreas)
    refuse_options("Options --draw-areas and --patches cannot go together here: " + t.patchesFile +
                   " has a column area, which gives the areas; give one of the two.");
  // These three tests leave one source for the colonisation value: y with the sigmoid, c with the
  // other forms. colonisationGiven is needed because settings.colonisation has a default, which
  // does not show whether -c was typed.
  const bool sigmoid = t.form == ColonisationForm::kSigmoid;
  if (sigmoid && colonisationGiven)
    refuse_options(
        "Option -c has no use with --colonisation sigmoid: give the half-saturation with -y "
        "instead.");
  if (sigmoid && !o.halfSaturation)
    refuse_options(
        "Option --colonisation sigmoid needs -y REAL, the connectivity at which an empty patch "
        "is colonised with probability 1/2.");
  if (!sigmoid && o.halfSaturation)
    refuse_options(
        "Option -y needs --colonisation sigmoid: the other forms take the colonisation "
        "parameter -c.");
}

}  // namespace

SimulateOptions parse_simulate_options(int argc, char** argv) {
  SimulateOptions o;
  // A reference into o, so the cases below that assign to s fill the result directly.
  SimulationSettings& s = o.settings;
  // The option is a mean distance but the settings hold a rate, so the default is turned into a
  // distance here and whichever value stands after parsing is turned back by kernel_rate.
  double meanDispersal = mean_distance(s.alpha);
  long patches = s.patchCount, years = s.yearCount;
  bool colonisationGiven = false;
  std::vector<LongOption> longOptions = {{"first-year", kFirstYearOption},
                                         {"occupancy", kOccupancyOption},
                                         {"seed", kSeedOption},
                                         {"coordinates", kCoordinatesOption},
                                         {"draw-areas", kDrawAreasOption},
                                         {"areas-out", kAreasOutOption}};
  // The shared long options are appended to the table, but their cases are not in the switch
  // below.
  for (const LongOption& option : model_terms_long_options()) longOptions.push_back(option);
  // The letters x, b and g have no case in the switch: they belong to the shared terms, while y is
  // handled here.
  parse_options(
      argc, argv, "N:Y:j:e:c:f:m:d:p:u:i:J:x:b:g:y:", longOptions, OptionErrors::kStandard,
      [&](int option, const char* value) {
        // True means the shared terms have used the option. A code known to both would therefore
        // never reach the switch.
        if (take_model_terms_option(o.terms, option, value)) return;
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
          case 'c':
            s.colonisation = real_option("-c", value, kNotNegative);
            colonisationGiven = true;
            break;
          case 'y': o.halfSaturation = real_option("-y", value, kAboveZero); break;
          case 'f': s.detection = real_option("-f", value, kProbability); break;
          case 'm': meanDispersal = real_option("-m", value, kNotNegative); break;
          case 'd':
            s.spacing = real_option("-d", value, kNotNegative);
            // The spacing has a default, so this flag is what tells check_patch_layout that -d was
            // typed.
            o.layout.spacingGiven = true;
            break;
          case 'p': s.firstYearOccupancy = real_option("-p", value, kProbability); break;
          case 'u': s.unsurveyedShare = real_option("-u", value, kProbability); break;
          case 'i': o.observationFile = value; break;
          case 'J': o.surveyFile = value; break;
          case kFirstYearOption: o.firstYearFile = value; break;
          case kOccupancyOption: o.occupancyFile = value; break;
          case kCoordinatesOption: o.layout.coordinatesFile = value; break;
          case kDrawAreasOption: o.areaSigma = area_sigma_option(value); break;
          case kAreasOutOption:
            // An empty name has to stop here: copied into areasFile by check_simulate_terms it
            // would read as no areas at all.
            if (*value == '\0') refuse_options("Option --areas-out needs a file name.");
            o.areasOutFile = value;
            break;
          case kSeedOption:
            // 0 is a valid seed, so a separate flag records that one was given; without it
            // run_simulate replaces the seed by the clock.
            s.seed = whole_number_option("seed", value, 0, ULLONG_MAX), o.seeded = true;
            break;
          // Reached when an option is in the tables but has no case, a mistake in the program and
          // not in the command line.
          default: std::abort();
        }
      },
      kHelp.c_str());
  check_patch_layout(o.layout);
  // The patches file's rows are the patches, in their own order unless --sites gives one.
  o.terms.patchesInRowOrder = true;
  // Has to follow the line above, because it checks a copy of o.terms as they stand now.
  check_simulate_terms(o, colonisationGiven);
  // The ranges checked for -N and -Y, at most 100000 and 1000000, fit an unsigned.
  s.patchCount = static_cast<unsigned>(patches);
  s.yearCount = static_cast<unsigned>(years);
  s.alpha = kernel_rate(meanDispersal);
  // With -m 0 and -d 0 the kernel's exponent would be 0 / 0. Points from a coordinates file cannot
  // be tested yet, as the file is read later, in run_simulate.
  if (o.layout.coordinatesFile.empty()) require_defined_dispersal(s.alpha, s.spacing, "-d");
  // The simulation takes the sigmoid's y where the other forms take c.
  if (o.halfSaturation) s.colonisation = *o.halfSaturation;
  return o;
}

}  // namespace velquorn
