/*
 * Runs the random-walk sampler on targets whose posterior is known in closed form and compares the
 * summaries of its draws with the exact means and quantiles. Small helpers build the free and
 * fixed parameters, which run_chains takes with a log-likelihood, and its chains go on to the
 * summaries, the warnings and the writers. A row of draws has a column for every parameter, fixed
 * ones too, while the summaries cover the free ones, so the two are indexed differently. The other
 * tests pin down reproducibility by seed and chain index, the packing of chains into flat blocks,
 * and the exact text of errors, warnings and files.
 */
#include "mcmc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace velquorn {
namespace {

// The value is left at its default: a free parameter is described by its bounds and prior, and the
// sampler looks for its own starting point.
SampledParameter free_parameter(const std::string& name, double lower, double upper,
                                Prior prior = Prior::kFlat) {
  SampledParameter s;
  s.name = name;
  s.free = true;
  s.lower = lower;
  s.upper = upper;
  s.prior = prior;
  return s;
}

// Leaves `free` at its default, which is what marks the parameter as fixed; the bounds are then
// not set.
SampledParameter fixed_parameter(const std::string& name, double value) {
  SampledParameter s;
  s.name = name;
  s.value = value;
  return s;
}

// What a writer puts in a stream, without a file.
template <typename Write>
std::string written(Write write) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  write(out);
  // The stream has to be closed before the text is read: buffer and size are up to date only after
  // a flush or a close. The buffer belongs to the caller, hence the free once the text is copied.
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// The fraction of every chain's draws of parameter i at or below x.
double fraction_below(const std::vector<Chain>& chains, std::size_t i, double x) {
  // The index i is a column of the draws, so fixed parameters count in it. Both tallies are
  // doubles, which makes the division a fraction; chains without a draw would give NaN.
  double below = 0, count = 0;
  for (const Chain& c : chains)
    for (const auto& row : c.draws) {
      below += row[i] <= x;
      ++count;
    }
  return below / count;
}

// The posterior's mean within four of its Monte Carlo standard errors, and its 2.5 % and 97.5 %
// quantiles where the draws put 2.5 % and 97.5 % of their mass, within four binomial errors at
// the tail ESS.
void expect_posterior(const std::vector<Chain>& chains, const ParameterSummary& s, std::size_t i,
                      double mean, double q025, double q975) {
  EXPECT_NEAR(s.mean, mean, 4 * s.mcse) << s.name;
  // The number of draws at or below a quantile is treated as binomial, with the tail ESS as the
  // number of trials. At a tail ESS of 1600 the error is sqrt(0.024375 / 1600), about 0.0039, so
  // the fraction may be off by about 0.016.
  const double tailError = std::sqrt(0.025 * 0.975 / s.essTail);
  EXPECT_NEAR(fraction_below(chains, i, q025), 0.025, 4 * tailError) << s.name;
  EXPECT_NEAR(fraction_below(chains, i, q975), 0.975, 4 * tailError) << s.name;
  EXPECT_LT(s.rhat(), 1.01) << s.name;
  EXPECT_GT(s.essBulk, 400) << s.name;
}

TEST(Transforms, RoundTripWithinTheBoundsOnEitherPrior) {
  for (const SampledParameter& s :
       {free_parameter("e", 0.2, 0.7), free_parameter("m", 50, 5000, Prior::kLogUniform)})
    for (const double q : {1e-9, 0.1, 0.5, 0.9, 1 - 1e-9}) {
      const double x = s.lower + q * (s.upper - s.lower);
      // The tolerance follows the upper bound, since rounding grows with the size of the value:
      // 7e-13 for e, 5e-9 for m.
      EXPECT_NEAR(to_natural(s, to_unconstrained(s, x)), x, 1e-12 * s.upper) << s.name;
    }
  // Far out in u the value stays on its bound, and the prior there goes to -infinity smoothly.
  const SampledParameter p = free_parameter("p", 0, 1);
  EXPECT_EQ(to_natural(p, 800), 1.0);
  EXPECT_EQ(to_natural(p, -800), 0.0);
  // For a logistic map of [0, 1] the log density is u - 2 log(1 + e^u), which is -800 here. It has
  // to be computed in that form: e^-800 is below the smallest double, so taking the log of the
  // natural value would give -infinity.
  EXPECT_NEAR(log_prior_in_unconstrained(p, -800), -800, 1e-9);
}

TEST(Sampler, AFlatLikelihoodGivesBackTheFlatAndLogUniformPriors) {
  // Checks the Jacobians: a wrong one would tilt the draws away from the prior.
  const std::vector<SampledParameter> sampled = {free_parameter("e", 0.2, 0.7),
                                                 fixed_parameter("c", 0.3),
                                                 free_parameter("m", 50, 5000, Prior::kLogUniform)};
  const SamplerSettings settings{1000, 4000, 11};
  // The last two arguments are a half-open range of chain indices, here chains 0 to 3. Of the
  // settings, the second is the number of draws kept per chain and the third is the seed.
  const std::vector<Chain> chains = run_chains(
      sampled, [](const std::vector<double>&) { return 0.0; }, settings, 0, 4);
  const std::vector<ParameterSummary> s = summarise_chains(sampled, chains);
  // The fixed c has no summary, so s[1] is m, whose draws are in column 2. The assertion is fatal
  // because the lines below index s.
  ASSERT_EQ(s.size(), 2u);
  expect_posterior(chains, s[0], 0, 0.45, 0.2 + 0.025 * 0.5, 0.2 + 0.975 * 0.5);
  // The bounds are a factor of 100 apart, so the quantile at q is 50 * 100^q: about 56.1 at 0.025
  // and 4456 at 0.975. The mean is (5000 - 50) / ln 100, about 1075.
  const auto logUniformQuantile = [](double q) { return 50 * std::pow(100.0, q); };
  expect_posterior(chains, s[1], 2, 4950 / std::log(100.0), logUniformQuantile(0.025),
                   logUniformQuantile(0.975));
}

TEST(Sampler, ABetaAndABoundedGaussianPosterior) {
  // e: 7 of 20 under a flat prior, Beta(8, 14) (quantiles from R's qbeta); c: one N(5, 1)
  // observation, a Gaussian well inside [0, 10]. f is fixed and reaches the likelihood as given.
  const std::vector<SampledParameter> sampled = {
      free_parameter("e", 0, 1), free_parameter("c", 0, 10), fixed_parameter("f", 0.8)};
  // The likelihood gets the whole vector in the order of `sampled`, fixed values included.
  // Constants are left out, as they cancel in the acceptance ratio; x^7 (1 - x)^13 is the Beta(8,
  // 14) density up to such a constant.
  const LogLikelihood logLikelihood = [](const std::vector<double>& x) {
    EXPECT_EQ(x[2], 0.8);
    return 7 * std::log(x[0]) + 13 * std::log1p(-x[0]) - 0.5 * (x[1] - 5) * (x[1] - 5);
  };
  const std::vector<Chain> chains = run_chains(sampled, logLikelihood, {1000, 3000, 5}, 0, 4);
  const std::vector<ParameterSummary> s = summarise_chains(sampled, chains);
  expect_posterior(chains, s[0], 0, 8.0 / 22, 0.181071625540173, 0.569675482904124);
  expect_posterior(chains, s[1], 1, 5, 5 - 1.95996398454005, 5 + 1.95996398454005);
  EXPECT_NEAR(s[0].q50, 0.359434266646247, 0.02);
  // The frozen proposal of a two-dimensional walk accepts near a quarter of its moves.
  EXPECT_GT(s[0].acceptance, 0.15);
  EXPECT_LT(s[0].acceptance, 0.45);
  EXPECT_TRUE(diagnostic_warnings(s).empty());
}

TEST(Sampler, ASeedGivesTheSameDrawsWhateverTheSplitOfChains) {
  const std::vector<SampledParameter> sampled = {free_parameter("e", 0, 1),
                                                 free_parameter("c", 0, 1)};
  const LogLikelihood logLikelihood = [](const std::vector<double>& x) {
    return 3 * std::log(x[0]) + 5 * std::log1p(-x[0]) + 2 * std::log(x[1]);
  };
  const SamplerSettings settings{50, 100, 123456789012345ull};
  const std::vector<Chain> together = run_chains(sampled, logLikelihood, settings, 0, 3);
  // Chain 2 is run before chains 0 and 1, so `apart` is out of order. The files still agree
  // because a chain's random stream depends on the seed and its own index, and the writer orders
  // chains by index.
  std::vector<Chain> apart = run_chains(sampled, logLikelihood, settings, 2, 3);
  for (Chain& c : run_chains(sampled, logLikelihood, settings, 0, 2)) apart.push_back(c);
  const auto file = [&](const std::vector<Chain>& chains) {
    return written(
        [&](std::FILE* out) { write_draws_csv(out, sampled, chains, "# landscape = -d 400\n"); });
  };
  EXPECT_EQ(file(together), file(apart));
  // Chains of one seed must still differ from each other, or R-hat would compare copies.
  EXPECT_NE(together[0].draws, together[1].draws);
  // Through a gather's block and back, the same file.
  std::vector<double> block = pack_chains({apart[0]});
  const std::vector<double> rest = pack_chains({apart[1], apart[2]});
  block.insert(block.end(), rest.begin(), rest.end());
  const std::vector<Chain> gathered = unpack_chains(block, sampled.size());
  EXPECT_EQ(file(gathered), file(together));
  // The acceptance is not a column of the draws file, so comparing files would not show it lost in
  // the packing.
  EXPECT_EQ(summarise_chains(sampled, gathered)[0].acceptance,
            summarise_chains(sampled, together)[0].acceptance);
  // One number short, the block no longer holds whole chains and must be refused, not read past
  // its end.
  block.pop_back();
  EXPECT_THROW(unpack_chains(block, sampled.size()), std::invalid_argument);
  const std::vector<Chain> reseeded = run_chains(sampled, logLikelihood, {50, 100, 7}, 0, 1);
  EXPECT_NE(reseeded[0].draws, together[0].draws);
}

// The terms at each kept draw leave the draws as they were; they are taken from the likelihood's
// call only where it was at the draw, and repeated where the state stayed; through a gather's
// block and back they come to their chains.
TEST(Sampler, PointwiseTermsAtEachKeptDrawLeaveTheDraws) {
  const std::vector<SampledParameter> sampled = {
      free_parameter("e", 0, 1), fixed_parameter("m", 400), free_parameter("c", 0, 1)};
  // Both lambdas below share this, so the check that a term's point was the last one evaluated
  // relies on the chains running one after another.
  std::vector<double> lastCall;
  const LogLikelihood logLikelihood = [&](const std::vector<double>& x) {
    lastCall = x;
    return 3 * std::log(x[0]) + 5 * std::log1p(-x[0]) + 2 * std::log(x[2]);
  };
  std::size_t calls = 0, fromTheCall = 0;
  const PointwiseTerms pointwise = [&](const std::vector<double>& x, bool lastEvaluated) {
    ++calls;
    if (lastEvaluated) {
      ++fromTheCall;
      EXPECT_EQ(lastCall, x);
    }
    return std::vector<double>{x[0], x[2], 2.0 * x[0]};
  };
  const SamplerSettings settings{50, 300, 99};
  const std::vector<Chain> plain = run_chains(sampled, logLikelihood, settings, 0, 2);
  std::vector<Chain> withTerms = run_chains(sampled, logLikelihood, settings, 0, 2, {}, pointwise);
  std::size_t moves = 0;
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(withTerms[k].draws, plain[k].draws);
    EXPECT_EQ(withTerms[k].logLikelihood, plain[k].logLikelihood);
    ASSERT_EQ(withTerms[k].pointwise.size(), 300u);
    for (std::size_t t = 0; t < 300; ++t) {
      const std::vector<double>& draw = withTerms[k].draws[t];
      EXPECT_EQ(withTerms[k].pointwise[t], (std::vector<double>{draw[0], draw[2], 2.0 * draw[0]}));
      // The first kept draw counts as a move, and the test on t also keeps the index t - 1 from
      // going below 0.
      moves += t == 0 || draw != withTerms[k].draws[t - 1];
    }
  }
  // Terms are computed at a chain's first kept draw and whenever the state changes. With the kept
  // steps accept, reject, accept there are two calls, and the second draw repeats the first one's
  // terms.
  EXPECT_EQ(calls, moves);
  EXPECT_EQ(fromTheCall, withTerms[0].accepted + withTerms[1].accepted);
  // A call away from the last evaluation can happen once per chain: when the first kept proposal
  // is rejected, the state dates from before it and the likelihood was last called at the
  // proposal. Two chains give at most 2.
  EXPECT_LE(calls - fromTheCall, 2u);

  std::vector<Chain> gathered = withTerms;
  for (Chain& c : gathered) c.pointwise.clear();
  // Chain 1 is packed ahead of chain 0, so the terms must find their chain by the index in the
  // block and not by position.
  std::vector<double> block = pack_pointwise({withTerms[1]});
  const std::vector<double> first = pack_pointwise({withTerms[0]});
  block.insert(block.end(), first.begin(), first.end());
  unpack_pointwise(block, gathered);
  for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(gathered[k].pointwise, withTerms[k].pointwise);
  block.pop_back();
  EXPECT_THROW(unpack_pointwise(block, gathered), std::invalid_argument);
  // With chain 1 gone from `gathered`, its terms have nowhere to go, which must be an error and
  // not a silent loss.
  gathered.pop_back();
  EXPECT_THROW(unpack_pointwise(pack_pointwise({withTerms[1]}), gathered), std::invalid_argument);
}

// The same chains in a range of 1e-200 or of 1e300: every summary scales with them (or does not
// change), none is 0 or NA for the squares that would under- or overflow.
TEST(Summaries, FollowTheScaleOfTheDraws) {
  const std::vector<SampledParameter> base = {free_parameter("c", 0, 1)};
  const std::vector<Chain> chains = run_chains(
      base, [](const std::vector<double>& x) { return 4 * std::log(x[0]) + 6 * std::log1p(-x[0]); },
      {200, 400, 3}, 0, 2);
  const ParameterSummary unit = summarise_chains(base, chains).front();
  // Squared, these scales are 1e-400 and 1e600, both outside the range of a double. Multiplying by
  // them also rounds each draw, so even the ESS and R-hat, which do not depend on scale, are
  // compared within a tolerance.
  for (const double scale : {1e-200, 1e300}) {
    std::vector<Chain> scaled = chains;
    for (Chain& c : scaled)
      for (auto& draw : c.draws) draw[0] *= scale;
    const ParameterSummary s = summarise_chains({free_parameter("c", 0, scale)}, scaled).front();
    EXPECT_NEAR(s.mean / scale, unit.mean, 1e-12 * unit.mean) << scale;
    EXPECT_NEAR(s.sd / scale, unit.sd, 1e-9 * unit.sd) << scale;
    EXPECT_NEAR(s.mcse / scale, unit.mcse, 1e-9 * unit.mcse) << scale;
    EXPECT_NEAR(s.essBulk, unit.essBulk, 1e-9 * unit.essBulk) << scale;
    EXPECT_NEAR(s.essTail, unit.essTail, 1e-9 * unit.essTail) << scale;
    EXPECT_NEAR(s.rhat(), unit.rhat(), 1e-12) << scale;
  }
}

TEST(Sampler, AStartIsFoundWhereTheLikelihoodIsFinite) {
  // Half the range ruled out: every draw stays where the data allow.
  const std::vector<SampledParameter> sampled = {free_parameter("e", 0, 1)};
  // A log-likelihood of -infinity is a legal value meaning zero probability: a start there is
  // passed over and a proposal there is rejected. NaN, by contrast, stops the run, as the next
  // test shows.
  const LogLikelihood logLikelihood = [](const std::vector<double>& x) {
    return x[0] < 0.5 ? -INFINITY : 0.0;
  };
  for (const Chain& c : run_chains(sampled, logLikelihood, {100, 200, 3}, 0, 4))
    for (const auto& row : c.draws) EXPECT_GE(row[0], 0.5);
}

TEST(Sampler, StopsWithAMessage) {
  const std::vector<SampledParameter> sampled = {free_parameter("e", 0, 1),
                                                 fixed_parameter("f", 0.5)};
  try {
    run_chain(
        sampled, [](const std::vector<double>&) { return NAN; }, {10, 10, 1}, 0);
    FAIL();
  } catch (const std::runtime_error& error) {
    // The value of e after the prefix comes from the random start, so the message is matched by
    // its beginning and by the fixed f that follows.
    EXPECT_EQ(std::string(error.what()).rfind("the log-likelihood is not a number at e = ", 0), 0u);
    EXPECT_NE(std::string(error.what()).find(", f = 0.5"), std::string::npos);
  }
  try {
    run_chain(
        sampled, [](const std::vector<double>&) { return -INFINITY; }, {10, 10, 1}, 2);
    FAIL();
  } catch (const std::runtime_error& error) {
    // Chain index 2 is named chain 3, since messages count from 1 as the draws file does.
    EXPECT_STREQ(error.what(), "chain 3 found no starting point with a finite log-likelihood");
  }
}

TEST(SampledParameters, RefusedWhenTheyCannotBeSampled) {
  // Equal bounds leave an empty range, an infinite bound has no flat density, and a log-uniform
  // prior cannot reach 0, where the logarithm diverges. A fixed value is checked too, as it
  // reaches the likelihood.
  const struct {
    std::vector<SampledParameter> sampled;
    const char* message;
  } cases[] = {
      {{fixed_parameter("e", 0.1), fixed_parameter("c", 0.2)}, "no parameter is free"},
      {{free_parameter("e", 0.5, 0.5)}, "the bounds of e must be finite, lower below upper"},
      {{free_parameter("c", 0, INFINITY)}, "the bounds of c must be finite, lower below upper"},
      {{free_parameter("m", 0, 5000, Prior::kLogUniform)},
       "a log-uniform m needs a lower bound above 0"},
      {{free_parameter("e", 0, 1), fixed_parameter("p", NAN)},
       "the fixed value of p is not finite"},
  };
  for (const auto& c : cases) {
    try {
      check_sampled_parameters(c.sampled);
      // Unlike FAIL, this does not return, so the remaining cases are still tried.
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(Writers, DrawsAndSummaryFiles) {
  const std::vector<SampledParameter> sampled = {free_parameter("e", 0, 1),
                                                 fixed_parameter("f", 0.7)};
  Chain second;
  second.index = 1;
  second.draws = {{0.25, 0.7}};
  second.logLikelihood = {-12.5};
  Chain first;
  first.draws = {{0.1, 0.7}, {0.3, 0.7}};
  first.logLikelihood = {-10, -11.25};
  // The chains are passed in reverse and must come out by index, numbered from 1. Values have 17
  // significant digits, enough to read back the same double, which is why 0.1 prints as
  // 0.10000000000000001.
  EXPECT_EQ(written([&](std::FILE* out) {
              write_draws_csv(out, sampled, {second, first}, "# landscape = -d 100\n");
            }),
            "# landscape = -d 100\n"
            "chain,draw,e,f,loglik\n"
            "1,1,0.10000000000000001,0.69999999999999996,-10\n"
            "1,2,0.29999999999999999,0.69999999999999996,-11.25\n"
            "2,1,0.25,0.69999999999999996,-12.5\n");

  EXPECT_EQ(free_parameter_names(sampled), std::vector<std::string>{"e"});

  ParameterSummary s;
  s.name = "e";
  s.mean = 0.5;
  s.sd = 0.25;
  s.q025 = 0.125;
  s.q50 = 0.5;
  s.q975 = 0.875;
  s.mcse = 0.01;
  s.rhatBulk = 1.02;
  s.rhatTail = NAN;
  s.essBulk = 350.7;
  s.essTail = 1200;
  s.acceptance = 0.25;
  // The overall R-hat is the larger of bulk and tail, and a NaN in either makes it NA; a plain
  // maximum could hide the missing one behind 1.02.
  EXPECT_EQ(written([&](std::FILE* out) { write_summary_csv(out, {s}); }),
            "parameter,mean,sd,q2.5,q50,q97.5,mcse_mean,rhat,rhat_bulk,rhat_tail,ess_bulk,"
            "ess_tail,acceptance\n"
            "e,0.5,0.25,0.125,0.5,0.875,0.01,NA,1.02,NA,350.69999999999999,1200,0.25\n");
  s.rhatTail = 1.0;
  // The table cuts the ESS down to a whole number, 350.7 to 350, so it is never overstated.
  EXPECT_EQ(summary_table({s}),
            "parameter       mean         sd       2.5%        50%      97.5%       MCSE      "
            "R-hat   ESS bulk   ESS tail   accepted\n"
            "e                0.5       0.25      0.125        0.5      0.875       0.01       "
            "1.02        350       1200       0.25\n");
}

TEST(Warnings, OnRhatAboveTheLimitAndSmallEffectiveSamples) {
  ParameterSummary good;
  good.name = "c";
  good.rhatBulk = good.rhatTail = 1.005;
  good.essBulk = good.essTail = 800;
  ParameterSummary bad = good;
  bad.name = "f";
  bad.rhatTail = 1.0321;
  // Printed as 399: rounding to 400 would give a warning that contradicts itself. The R-hat
  // reported is the tail's 1.0321, the larger of the two.
  bad.essBulk = 399.6;
  EXPECT_TRUE(diagnostic_warnings({good}).empty());
  EXPECT_EQ(diagnostic_warnings({good, bad}),
            (std::vector<std::string>{
                "warning: R-hat of f is 1.032, above 1.01: the chains have not mixed; run longer "
                "chains",
                "warning: the bulk ESS of f is 399, below 400: its intervals are not yet "
                "reliable; run longer chains"}));
  // Just above the limit, with the digits that show it.
  ParameterSummary close = good;
  // At three decimals this would read 1.010, which does not look above 1.01, so a fourth digit is
  // printed; 1.0321 above needs just three.
  close.rhatBulk = 1.0104;
  EXPECT_EQ(diagnostic_warnings({close}),
            (std::vector<std::string>{"warning: R-hat of c is 1.0104, above 1.01: the chains have "
                                      "not mixed; run longer chains"}));
}

}  // namespace
}  // namespace velquorn
