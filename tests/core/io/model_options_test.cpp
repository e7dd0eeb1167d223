/*
 * Follows the options of the model terms through a whole life: taken one by one, checked together,
 * resolved into numbers for a given count of patches and years, recorded as keyed lines, and
 * agreed with by a later run. The order matters, since the check sees what single options cannot
 * show and the agreed options have to be resolved again before they give a model. Errors come in
 * two kinds: a wrong option writes to standard error and throws RunExit, while a file or recording
 * that does not fit throws InputError. The expected numbers are small enough to work out by hand.
 */
#include "model_options.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "input_error.hpp"
#include "keyed_lines.hpp"
#include "run_frame.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::input_error;

// What taking and checking the options writes to standard error, "" when they are accepted.
std::string option_error(const std::vector<std::pair<int, std::string>>& given,
                         ModelTermsOptions* taken = nullptr) {
  // Either step may end the run, so both stand inside the try. The options reach `taken` after a
  // refusal too, holding whatever was accepted before it.
  ModelTermsOptions o;
  ::testing::internal::CaptureStderr();
  try {
    // A true result means that the option is one of the model terms, which every option given here
    // must be.
    for (const auto& [option, value] : given)
      EXPECT_TRUE(take_model_terms_option(o, option, value.c_str()));
    check_model_terms_options(o);
  } catch (const RunExit& exit) {
    EXPECT_EQ(exit.status, 1);
  }
  if (taken) *taken = o;
  return ::testing::internal::GetCapturedStderr();
}

// The accepted options are checked through the values they leave behind, the refused ones through
// their message.
TEST(ModelTermsOptions, TakesEachTermAndRefusesValuesOutsideItsRange) {
  ModelTermsOptions o;
  EXPECT_EQ(option_error({{kAreasOption, "areas.txt"},
                          {'x', "0.5"},
                          {'b', "1"},
                          {'g', "0.1"},
                          {kColonisationFormOption, "sigmoid"},
                          {kEventOrderOption, "simultaneous"},
                          {kRescueOption, "1"},
                          {kDetectionByYearOption, "0.5,0.6"}},
                         &o),
            "");
  EXPECT_EQ(*o.extinctionExponent, 0.5);
  EXPECT_EQ(*o.form, ColonisationForm::kSigmoid);
  EXPECT_EQ(*o.order, EventOrder::kSimultaneous);
  EXPECT_TRUE(*o.rescue);
  // An option that belongs to something else is reported by false, with no message and no end of
  // the run.
  EXPECT_FALSE(take_model_terms_option(o, 'f', "0.5"));

  // The first four values are wrong in themselves. The last two are valid values, refused because
  // the option they depend on was not given.
  const struct {
    std::vector<std::pair<int, std::string>> given;
    const char* message;
  } refused[] = {
      {{{'x', "-1"}}, "Option -x needs a number of 0 or more, not `-1'."},
      {{{'g', "1.5"}}, "Option -g needs a number from 0 to 1, not `1.5'."},
      {{{kColonisationFormOption, "logistic"}},
       "Option --colonisation needs linear, exponential or sigmoid, not `logistic'."},
      {{{kEventOrderOption, "together"}},
       "Option --order needs sequential or simultaneous, not `together'."},
      {{{kRescueOption, "1"}}, "Option --rescue 1 needs --order simultaneous"},
      {{{'b', "0.5"}}, "Option -b needs --areas"},
  };
  for (const auto& r : refused) {
    const std::string error = option_error(r.given);
    // Only a part of the output is compared, so other text may stand around the message.
    EXPECT_NE(error.find(r.message), std::string::npos) << error;
  }
}

TEST(ModelTermsOptions, ReadsTheAreasAndTheDetectionByYear) {
  const testing::ScratchDir scratch;
  // The first line is a header and does not count as a patch: the file holds three areas.
  testing::write_file(scratch.file("areas.txt"), "area\n1\n4\n16\n");
  testing::write_file(scratch.file("f.txt"), "0.25\n0.5\n");
  ModelTermsOptions o;
  o.areasFile = scratch.file("areas.txt");
  o.extinctionExponent = 0.5;
  o.detectionByYear = scratch.file("f.txt");
  const ModelTerms terms = resolve_model_terms(o, 3, 2, "input.txt");
  // The geometric mean is the cube root of 1 * 4 * 16 = 64, which is 4, so the first patch has the
  // relative area 1 / 4.
  EXPECT_NEAR(terms.areaGeometricMean, 4.0, 1e-12);
  EXPECT_NEAR(terms.relativeAreas[0], 0.25, 1e-15);
  EXPECT_EQ(terms.detectionByYear, (std::vector<double>{0.25, 0.5}));
  // The same option takes a file's path or the values themselves, separated by commas.
  o.detectionByYear = "0.1,0.9";
  EXPECT_EQ(resolve_model_terms(o, 3, 2, "input.txt").detectionByYear,
            (std::vector<double>{0.1, 0.9}));

  EXPECT_NE(input_error([&] {
              resolve_model_terms(o, 4, 2, "input.txt");
            }).find("holds the values of 3 patches, not of the 4 patches of input.txt"),
            std::string::npos);
  // The second value is the bad one and the message calls it patch 1: patches are numbered from 0.
  testing::write_file(scratch.file("bad.txt"), "1\n0\n2\n");
  o.areasFile = scratch.file("bad.txt");
  EXPECT_NE(input_error([&] {
              resolve_model_terms(o, 3, 2, "input.txt");
            }).find("the area of patch 1 is 0: every area must be above 0"),
            std::string::npos);
  // The areas and the exponent that goes with them are dropped, so that the bad areas file cannot
  // be refused before the detection values are counted.
  o.areasFile.clear();
  o.extinctionExponent.reset();
  o.detectionByYear = "0.1,0.9,0.5";
  ::testing::internal::CaptureStderr();
  // Here the values came from the option itself, so the wrong count is an option error: RunExit,
  // not InputError.
  EXPECT_THROW(resolve_model_terms(o, 3, 2, "input.txt"), RunExit);
  EXPECT_NE(
      ::testing::internal::GetCapturedStderr().find("gives 3 values, but input.txt holds 2 years"),
      std::string::npos);
}

TEST(ModelTermsOptions, RecordsTheTermsAndAgreesALaterRunWithThem) {
  const testing::ScratchDir scratch;
  testing::write_file(scratch.file("areas.txt"), "2\n8\n");
  ModelTermsOptions o;
  o.areasFile = scratch.file("areas.txt");
  o.extinctionExponent = 0.5;
  o.form = ColonisationForm::kExponential;
  o.outside = 0.1;
  o.order = EventOrder::kSimultaneous;
  o.rescue = true;
  o.detectionByYear = "0.3,0.7";
  const ModelTerms terms = resolve_model_terms(o, 2, 2, "input.txt");
  const std::string recording = scratch.file("table.txt.grid");
  // A model with no terms given records nothing.
  EXPECT_TRUE(model_terms_keys(ModelTerms{}, ModelTermsOptions{}, recording).empty());

  // The keys are stored as if read from the recording's lines, so reading them back needs no file
  // to be written. Each key must also be among the known names.
  KeyedLines lines(recording, "", "");
  long line = 0;
  for (const auto& [key, value] : model_terms_keys(terms, o, recording)) {
    EXPECT_EQ(model_terms_key_names().count(key), 1u) << key;
    lines.add(key, value, ++line);
  }
  EXPECT_EQ(lines.find("areas")->value, "areas.txt");  // relative to the recording's folder
  // The numbers are compared exactly: the recorded text must give back the same doubles, or a
  // later run would use a slightly different model.
  const RecordedModelTerms recorded = read_model_terms_keys(lines, recording);
  EXPECT_EQ(recorded.terms.extinctionExponent, 0.5);
  EXPECT_EQ(recorded.terms.areaGeometricMean, terms.areaGeometricMean);
  EXPECT_EQ(recorded.terms.form, ColonisationForm::kExponential);
  EXPECT_EQ(recorded.terms.outside, 0.1);
  EXPECT_TRUE(recorded.terms.rescue);
  EXPECT_EQ(recorded.terms.detectionByYear, terms.detectionByYear);

  // Nothing given: the recorded model, its areas file found from the recording's folder.
  const ModelTermsOptions agreed = agreed_model_terms(recording, recorded, ModelTermsOptions{});
  // The agreed options hold the areas as a file, so they are resolved once more to get the
  // relative areas.
  const ModelTerms again = resolve_model_terms(agreed, 2, 2, "input.txt");
  EXPECT_EQ(again.relativeAreas, terms.relativeAreas);
  EXPECT_EQ(again.detectionByYear, terms.detectionByYear);
  EXPECT_EQ(again.order, EventOrder::kSimultaneous);

  // Each contradiction is tried on fresh options, so that the message can only concern the one
  // option set.
  ModelTermsOptions other;
  other.extinctionExponent = 0.7;
  EXPECT_EQ(input_error([&] { agreed_model_terms(recording, recorded, other); }),
            recording +
                " records -x 0.5, but -x 0.7 was given: leave -x out to use the "
                "recorded model");
  other = {};
  other.form = ColonisationForm::kSigmoid;
  EXPECT_NE(input_error([&] {
              agreed_model_terms(recording, recorded, other);
            }).find("records --colonisation exponential, but --colonisation sigmoid"),
            std::string::npos);
  other = {};
  // Giving an option again with the recorded value is accepted.
  other.detectionByYear = "0.3,0.7";
  EXPECT_EQ(input_error([&] { agreed_model_terms(recording, recorded, other); }), "");
  // The areas file is changed last, since from here on an agreement with this recording is refused
  // even when no option is given.
  testing::write_file(scratch.file("areas.txt"), "2\n9\n");
  EXPECT_NE(input_error([&] {
              agreed_model_terms(recording, recorded, ModelTermsOptions{});
            }).find("now holds other bytes"),
            std::string::npos);
}

// The patches file gives the areas and the covariates, in the patch order of the sites file; a
// recording file records both files with their bytes, each parameter's covariates with their
// coefficients and each column as standardised, and a later run takes them, refusing what
// contradicts them.
TEST(ModelTermsOptions, TakesThePatchesFileAndItsCovariatesAndRecordsThem) {
  const testing::ScratchDir scratch;
  // The rows stand in the order B, A, C and the sites file puts A first. A value read in file
  // order would therefore land on the wrong patch and show in the predictors below.
  testing::write_file(scratch.file("p.csv"),
                      "site,area,habitat,elevation\nB,2,wet,10\nA,8,dry,30\nC,4,dry,20\n");
  testing::write_file(scratch.file("sites.txt"), "A\nB\nC\n");
  const std::string data = scratch.file("input.txt");
  ModelTermsOptions o;
  // The options for the three parameters follow one another: kCovariatesOption itself is for
  // extinction and + 2 is for detection, which is also index 2 in the covariates and coefficients.
  EXPECT_EQ(option_error({{kPatchesOption, scratch.file("p.csv")},
                          {'x', "0.5"},
                          {kCovariatesOption, "habitat,elevation"},
                          {kCoefficientsOption, "0.5,-1"},
                          {kCovariatesOption + 2, "habitat"}},
                         &o),
            "");
  // The check inside option_error had no data file to go by. This second one is given its path and
  // so finds the sites file.
  check_model_terms_options(o, nullptr, data);
  EXPECT_TRUE(o.patchesAreas);
  EXPECT_EQ(o.sitesFile, scratch.file("sites.txt"));  // beside the data
  // The check accepted the detection covariates without coefficients; they are filled in here,
  // before the terms are resolved.
  o.coefficients[2] = std::vector<double>{2.0};
  const ModelTerms terms = resolve_model_terms(o, 3, 2, data);
  // The areas 8, 2 and 4 multiply to 64, whose cube root is 4, so A has 8 / 4 = 2.
  EXPECT_NEAR(terms.areaGeometricMean, 4.0, 1e-12);
  EXPECT_NEAR(terms.relativeAreas[0], 2.0, 1e-15);  // A, first in patch order
  const CovariateEffect& extinction = terms.covariates.of(CovariateTarget::kExtinction);
  // The elevations have mean 20 and sd 10, which gives the u values below. With the coefficients
  // 0.5 and -1, A has 0.5 * 1 - 1 * 1 = -0.5, B has 0 + 1 = 1 and C has 0.5 - 0 = 0.5.
  EXPECT_EQ(extinction.names, (std::vector<std::string>{"habitat=dry", "elevation"}));
  // A: dry, 30 (u = 1); B: wet, the baseline, 10 (u = -1); C: dry, 20 (u = 0).
  EXPECT_EQ(extinction.predictor, (std::vector<double>{0.5 - 1.0, 1.0, 0.5}));
  EXPECT_EQ(terms.covariates.of(CovariateTarget::kDetection).predictor,
            (std::vector<double>{2.0, 0.0, 2.0}));

  // The recording lies one folder below the patches file, so the recorded path has to climb with
  // `..`.
  std::filesystem::create_directory(scratch.file("fit"));
  const std::string recording = scratch.file("fit/draws.csv");
  KeyedLines lines(recording, "# ", "");
  long line = 0;
  for (const auto& [key, value] : model_terms_keys(terms, o, recording))
    lines.add(key, value, ++line);
  for (const char* key : {"patches file", "sites file", "extinction covariates",
                          "extinction coefficients", "covariate habitat", "covariate elevation"})
    ASSERT_NE(lines.find(key), nullptr) << key;
  EXPECT_EQ(lines.find("patches file")->value, "../p.csv");
  EXPECT_EQ(lines.find("covariate habitat")->value, "levels wet,dry");
  EXPECT_EQ(lines.find("areas"), nullptr);  // the patches file's own column
  // The names of the covariate keys depend on the file's columns, so this overload takes the lines
  // to know them.
  EXPECT_EQ(model_terms_key_names(lines).count("covariate elevation"), 1u);
  const RecordedModelTerms recorded = read_model_terms_keys(lines, recording);
  EXPECT_TRUE(recorded.hasAreas);
  EXPECT_EQ(recorded.covariates[0], (std::vector<std::string>{"habitat", "elevation"}));
  EXPECT_EQ(*recorded.coefficients[2], (std::vector<double>{2.0}));

  const ModelTermsOptions agreed = agreed_model_terms(recording, recorded, ModelTermsOptions{});
  // The folder of this data path does not exist: the patches and sites files are found through the
  // recording, not beside the data.
  const ModelTerms again = resolve_model_terms(agreed, 3, 2, scratch.file("elsewhere/input.txt"));
  EXPECT_EQ(again.relativeAreas, terms.relativeAreas);
  EXPECT_EQ(again.covariates.of(CovariateTarget::kExtinction).predictor, extinction.predictor);
  EXPECT_EQ(again.extinctionExponent, 0.5);

  ModelTermsOptions other;
  other.covariates[0] = {"habitat"};
  EXPECT_EQ(input_error([&] { agreed_model_terms(recording, recorded, other); }),
            recording +
                " records --extinction-covariates habitat,elevation, but --extinction-covariates "
                "habitat was given: leave --extinction-covariates out to use the recorded model");
  other = {};
  other.coefficients[2] = std::vector<double>{3.0};
  // The covariates given here agree with the record, so the message is about the coefficients
  // alone.
  other.covariates[2] = {"habitat"};
  EXPECT_EQ(input_error([&] { agreed_model_terms(recording, recorded, other); }),
            recording +
                " records --detection-coefficients 2, but --detection-coefficients 3 was given: "
                "leave --detection-coefficients out to use the recorded model");
  // A fit's free coefficients are its draws': none may be given.
  RecordedModelTerms free = recorded;
  // Unset coefficients stand for those estimated by a fit. The values given next equal the ones
  // recorded before, yet they are refused: here it is the giving that counts, not the value.
  free.coefficients[0].reset();
  other = {};
  other.coefficients[0] = std::vector<double>{0.5, -1.0};
  EXPECT_EQ(input_error([&] { agreed_model_terms(recording, free, other); }),
            recording +
                " holds each draw's extinction coefficients, which the fit estimated, but "
                "--extinction-coefficients was given: leave it out to use the draws'");
  EXPECT_TRUE(agreed_model_terms(recording, free, ModelTermsOptions{}).coefficientsMayBeUnset);
  // A column standardised otherwise than recorded.
  RecordedModelTerms moved = recorded;
  // The patches file is unchanged at this point, so its bytes still match. What differs is the
  // recorded mean, 25 against the 20 that the file gives.
  moved.columns[1].mean = 25.0;
  EXPECT_EQ(input_error([&] {
              resolve_model_terms(agreed_model_terms(recording, moved, ModelTermsOptions{}), 3, 2,
                                  data);
            }),
            recording + " records the covariate column elevation (numeric: mean 25, sd 10), but " +
                scratch.file("fit/../p.csv") + " now gives elevation (numeric: mean 20, sd 10)");
  // Changing C from 30 to another elevation is not needed for a refusal: 20 becoming 21 is enough,
  // because the bytes of the file are compared.
  testing::write_file(scratch.file("p.csv"),
                      "site,area,habitat,elevation\nB,2,wet,10\nA,8,dry,30\nC,4,dry,21\n");
  EXPECT_NE(input_error([&] {
              agreed_model_terms(recording, recorded, ModelTermsOptions{});
            }).find("now holds other bytes"),
            std::string::npos);
}

}  // namespace
}  // namespace velquorn
