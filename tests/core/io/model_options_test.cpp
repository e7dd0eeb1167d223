#include "model_options.hpp"

#include <gtest/gtest.h>

#include <cmath>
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
  ModelTermsOptions o;
  ::testing::internal::CaptureStderr();
  try {
    for (const auto& [option, value] : given)
      EXPECT_TRUE(take_model_terms_option(o, option, value.c_str()));
    check_model_terms_options(o);
  } catch (const RunExit& exit) {
    EXPECT_EQ(exit.status, 1);
  }
  if (taken) *taken = o;
  return ::testing::internal::GetCapturedStderr();
}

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
  EXPECT_FALSE(take_model_terms_option(o, 'f', "0.5"));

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
    EXPECT_NE(error.find(r.message), std::string::npos) << error;
  }
}

TEST(ModelTermsOptions, ReadsTheAreasAndTheDetectionByYear) {
  const testing::ScratchDir scratch;
  testing::write_file(scratch.file("areas.txt"), "area\n1\n4\n16\n");
  testing::write_file(scratch.file("f.txt"), "0.25\n0.5\n");
  ModelTermsOptions o;
  o.areasFile = scratch.file("areas.txt");
  o.extinctionExponent = 0.5;
  o.detectionByYear = scratch.file("f.txt");
  const ModelTerms terms = resolve_model_terms(o, 3, 2, "input.txt");
  EXPECT_NEAR(terms.areaGeometricMean, 4.0, 1e-12);
  EXPECT_NEAR(terms.relativeAreas[0], 0.25, 1e-15);
  EXPECT_EQ(terms.detectionByYear, (std::vector<double>{0.25, 0.5}));
  o.detectionByYear = "0.1,0.9";
  EXPECT_EQ(resolve_model_terms(o, 3, 2, "input.txt").detectionByYear,
            (std::vector<double>{0.1, 0.9}));

  EXPECT_NE(input_error([&] {
              resolve_model_terms(o, 4, 2, "input.txt");
            }).find("holds the values of 3 patches, not of the 4 patches of input.txt"),
            std::string::npos);
  testing::write_file(scratch.file("bad.txt"), "1\n0\n2\n");
  o.areasFile = scratch.file("bad.txt");
  EXPECT_NE(input_error([&] {
              resolve_model_terms(o, 3, 2, "input.txt");
            }).find("the area of patch 1 is 0: every area must be above 0"),
            std::string::npos);
  o.areasFile.clear();
  o.extinctionExponent.reset();
  o.detectionByYear = "0.1,0.9,0.5";
  ::testing::internal::CaptureStderr();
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
  EXPECT_TRUE(model_terms_keys(ModelTerms{}, ModelTermsOptions{}, recording).empty());

  KeyedLines lines(recording, "", "");
  long line = 0;
  for (const auto& [key, value] : model_terms_keys(terms, o, recording)) {
    EXPECT_EQ(model_terms_key_names().count(key), 1u) << key;
    lines.add(key, value, ++line);
  }
  EXPECT_EQ(lines.find("areas")->value, "areas.txt");  // relative to the recording's folder
  const RecordedModelTerms recorded = read_model_terms_keys(lines, recording);
  EXPECT_EQ(recorded.terms.extinctionExponent, 0.5);
  EXPECT_EQ(recorded.terms.areaGeometricMean, terms.areaGeometricMean);
  EXPECT_EQ(recorded.terms.form, ColonisationForm::kExponential);
  EXPECT_EQ(recorded.terms.outside, 0.1);
  EXPECT_TRUE(recorded.terms.rescue);
  EXPECT_EQ(recorded.terms.detectionByYear, terms.detectionByYear);

  // Nothing given: the recorded model, its areas file found from the recording's folder.
  const ModelTermsOptions agreed = agreed_model_terms(recording, recorded, ModelTermsOptions{});
  const ModelTerms again = resolve_model_terms(agreed, 2, 2, "input.txt");
  EXPECT_EQ(again.relativeAreas, terms.relativeAreas);
  EXPECT_EQ(again.detectionByYear, terms.detectionByYear);
  EXPECT_EQ(again.order, EventOrder::kSimultaneous);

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
  other.detectionByYear = "0.3,0.7";
  EXPECT_EQ(input_error([&] { agreed_model_terms(recording, recorded, other); }), "");
  testing::write_file(scratch.file("areas.txt"), "2\n9\n");
  EXPECT_NE(input_error([&] {
              agreed_model_terms(recording, recorded, ModelTermsOptions{});
            }).find("now holds other bytes"),
            std::string::npos);
}

}  // namespace
}  // namespace velquorn
