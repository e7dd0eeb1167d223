#!/usr/bin/env Rscript
# The posterior of e, c and f by JAGS (bench/jags/metapop.jags) on the suite's field data, its
# chains run in parallel, one process and one core each, and written in the layout of
# VELQUORN_fit's draws file so that the suite's own diagnostics judge both samplers.
#
# Usage: Rscript bench/jags/run_jags.R [options]
#   -i FILE   observation file (detections, one line a year, one value a patch)  [input.txt]
#   -J FILE   survey file (surveys of each patch-year, the same shape)           [J.txt]
#   -d REAL   distance between neighbouring patches on a line                     [100]
#   --coordinates FILE  instead of -d: the x and y of each patch, one line a patch, separated by
#             a comma, tabs or blanks, a header line allowed
#   -m REAL   the fixed mean dispersal distance (0: isolated patches)             [400]
#   -p REAL   the fixed first-year occupancy prior                                [0.5]
#   --e-range LOW,HIGH, --c-range LOW,HIGH, --f-range LOW,HIGH  the flat priors' bounds  [0,1]
#   --chains K    chains, each in a process of its own                            [4]
#   --warmup N    adapting iterations of each chain, discarded                    [1000]
#   --samples N   kept draws of each chain                                        [2000]
#   --seed N      chain k's JAGS stream is seeded from (seed, k) alone            [1]
#   --draws FILE  the draws, CSV                                                  [jags_draws.csv]
# The draws file starts with "# key = value" lines that record the run, then the header
# chain,draw,e,c,f,m,p,loglik and one line a draw, as VELQUORN_fit writes it; loglik is NA, since
# JAGS samples the hidden occupancy with the parameters and never computes the likelihood of the
# data alone. Unusable input ends the run with one message and status 1, before any file is
# written; the draws file appears only once every chain has finished.

program <- "run_jags.R"

fail <- function(...) {
  cat(program, ": ", ..., "\n", sep = "", file = stderr())
  quit(save = "no", status = 1)
}

script_folder <- function() {
  args <- commandArgs(trailingOnly = FALSE)
  file <- sub("^--file=", "", args[grep("^--file=", args)])
  if (length(file) == 0) return(".")
  dirname(normalizePath(file[1]))
}

option_number <- function(name, text, low, high, whole = FALSE) {
  value <- suppressWarnings(as.numeric(text))
  if (length(value) != 1 || !is.finite(value) || value < low || value > high ||
      (whole && value != round(value)))
    fail("option ", name, " needs ", if (whole) "a whole number" else "a number", " from ", low,
         " to ", format(high, scientific = FALSE), ", not `", text, "'")
  value
}

option_range <- function(name, text) {
  parts <- strsplit(text, ",", fixed = TRUE)[[1]]
  values <- suppressWarnings(as.numeric(parts))
  if (length(values) != 2 || any(!is.finite(values)) || !(values[1] < values[2]))
    fail("option ", name, " needs LOW,HIGH with LOW below HIGH, not `", text, "'")
  values
}

parse_options <- function(args) {
  o <- list(observations = "input.txt", surveys = "J.txt", spacing = 100, coordinates = NULL,
            m = 400, p = 0.5, e = c(0, 1), c = c(0, 1), f = c(0, 1), chains = 4, warmup = 1000,
            samples = 2000, seed = 1, draws = "jags_draws.csv")
  k <- 1
  while (k <= length(args)) {
    name <- args[k]
    if (k == length(args)) fail("option ", name, " needs a value (Usage: see the script's head)")
    value <- args[k + 1]
    switch(name,
      "-i" = o$observations <- value,
      "-J" = o$surveys <- value,
      "-d" = o$spacing <- option_number(name, value, 0, Inf),
      "--coordinates" = o$coordinates <- value,
      "-m" = o$m <- option_number(name, value, 0, Inf),
      "-p" = o$p <- option_number(name, value, 0, 1),
      "--e-range" = o$e <- option_range(name, value),
      "--c-range" = o$c <- option_range(name, value),
      "--f-range" = o$f <- option_range(name, value),
      "--chains" = o$chains <- option_number(name, value, 2, 1000, TRUE),
      "--warmup" = o$warmup <- option_number(name, value, 0, 1e7, TRUE),
      "--samples" = o$samples <- option_number(name, value, 4, 1e7, TRUE),
      "--seed" = o$seed <- option_number(name, value, 0, 2147483647, TRUE),
      "--draws" = o$draws <- value,
      fail("unknown option `", name, "' (Usage: see the script's head)"))
    k <- k + 2
  }
  for (q in c("e", "f")) if (o[[q]][1] < 0 || o[[q]][2] > 1)
    fail("option --", q, "-range needs bounds from 0 to 1")
  if (o$c[1] < 0) fail("option --c-range needs bounds of 0 or more")
  if (o$m == 0 && is.null(o$coordinates) && o$spacing == 0)
    fail("options -m 0 and -d 0 leave the dispersal weight undefined")
  o
}

# A file of years x patches whole numbers, one line a year, as the suite's readers take it: the
# patch count from the first line's separators, the years from the newlines.
read_year_table <- function(path, patches = NULL, years = NULL) {
  if (!file.exists(path)) fail(path, ": cannot be opened")
  text <- readChar(path, file.info(path)$size, useBytes = TRUE)
  if (length(text) == 0 || !grepl("\n", text, fixed = TRUE))
    fail(path, ": has no complete line: every year's line must end with a newline")
  lines <- strsplit(text, "\n", fixed = TRUE)[[1]]
  if (is.null(years)) years <- length(gregexpr("\n", text, fixed = TRUE)[[1]])
  if (is.null(patches)) patches <- lengths(regmatches(lines[1], gregexpr("[\t ]", lines[1]))) + 1
  words <- unlist(strsplit(trimws(lines), "[\t \r]+"))
  words <- words[words != ""]
  values <- suppressWarnings(as.numeric(words))
  if (any(is.na(values)) || any(values != round(values)))
    fail(path, ": holds `", words[which(is.na(values) | values != round(values))[1]],
         "', which is not a whole number")
  if (length(values) < patches * years)
    fail(path, ": holds ", length(values), " numbers where ", years, " years x ", patches,
         " patches need ", patches * years)
  list(values = matrix(values[seq_len(patches * years)], nrow = years, ncol = patches,
                       byrow = TRUE), patches = patches, years = years)
}

read_coordinates <- function(path, patches) {
  if (!file.exists(path)) fail(path, ": cannot be opened")
  lines <- readLines(path, warn = FALSE)
  lines <- lines[trimws(lines) != ""]
  rows <- lapply(strsplit(trimws(lines), "[,\t ]+"), function(w) suppressWarnings(as.numeric(w)))
  if (length(rows) > 0 && any(is.na(rows[[1]]))) rows <- rows[-1]  # a header line
  if (length(rows) != patches)
    fail(path, ": holds ", length(rows), " patches where the observation file has ", patches)
  for (k in seq_along(rows))
    if (length(rows[[k]]) != 2 || any(!is.finite(rows[[k]])))
      fail(path, ": patch ", k - 1, " (numbered from 0) has no x and y of two numbers")
  do.call(rbind, rows)
}

# W[i, j] = exp(-d_ij / m) for j != i, the weight of a surviving patch j in patch i's
# connectivity; 0 on the diagonal, and everywhere when m = 0.
dispersal_weights <- function(o, patches) {
  if (is.null(o$coordinates)) {
    at <- cbind((seq_len(patches) - 1) * o$spacing, 0)
  } else {
    at <- read_coordinates(o$coordinates, patches)
  }
  distances <- as.matrix(dist(at))
  weights <- if (o$m == 0) 0 * distances else exp(-distances / o$m)
  diag(weights) <- 0
  weights
}

main <- function() {
  o <- parse_options(commandArgs(trailingOnly = TRUE))
  detections <- read_year_table(o$observations)
  visits <- read_year_table(o$surveys, detections$patches, detections$years)
  N <- detections$patches
  Y <- detections$years
  if (Y < 2) fail(o$observations, ": holds one year; the dynamics need two or more")
  if (N < 2) fail(o$observations, ": holds one patch; the model file needs two or more")
  if (any(visits$values < 0)) fail(o$surveys, ": holds a negative survey count")
  if (any(detections$values < 0 | detections$values > visits$values))
    fail(o$observations, ": holds a negative count or more detections than surveys")
  W <- dispersal_weights(o, N)
  draws_dir <- dirname(o$draws)
  if (!dir.exists(draws_dir)) fail(o$draws, ": its folder does not exist")
  if (file.access(draws_dir, 2) != 0) fail(o$draws, ": its folder cannot be written")
  if (!requireNamespace("rjags", quietly = TRUE))
    fail("the R package rjags is missing (Debian: apt-get install jags r-cran-rjags)")
  model_file <- file.path(script_folder(), "metapop.jags")
  if (!file.exists(model_file)) fail(model_file, ": cannot be opened")

  # The surveyed patch-years, y[t, i] as the k-th; those of no survey are left out.
  surveyed <- which(t(visits$values) > 0, arr.ind = TRUE)  # rows: patch, year
  others <- t(vapply(seq_len(N), function(i) setdiff(seq_len(N), i), numeric(N - 1)))
  if (N == 2) others <- matrix(others, ncol = 1)
  data <- list(N = N, Y = Y, W = W, others = others, p = o$p, K = nrow(surveyed), site = surveyed[, 1],
               year = surveyed[, 2], detections = t(detections$values)[surveyed],
               visits = t(visits$values)[surveyed], eLow = o$e[1], eHigh = o$e[2],
               cLow = o$c[1], cHigh = o$c[2], fLow = o$f[1], fHigh = o$f[2])

  # Chain k starts from e, c and f drawn within the middle 90 % of their bounds from (seed, k),
  # and from every patch occupied and surviving every year, a state every data set allows.
  run_chain <- function(k) {
    set.seed(o$seed * 1000 + k)
    middle <- function(b) b[1] + (b[2] - b[1]) * runif(1, 0.05, 0.95)
    survives <- matrix(1, N, Y)
    survives[, 1] <- NA
    # Colonists arrive wherever they can, so that a start of every patch occupied is possible
    # whatever the connectivity: a patch that some other one reaches at m has min(1, c S) > 0.
    arrives <- survives * (rowSums(W) > 0)
    inits <- list(e = middle(o$e), c = middle(o$c), f = middle(o$f), first = rep(1, N),
                  survives = survives, arrives = arrives, .RNG.name = "base::Mersenne-Twister",
                  .RNG.seed = (o$seed * 1000 + k) %% 2147483647)
    start <- proc.time()[["elapsed"]]
    model <- rjags::jags.model(model_file, data = data, inits = inits, n.chains = 1,
                               n.adapt = o$warmup, quiet = TRUE)
    warm <- proc.time()[["elapsed"]]
    # rjags notes on standard output that sampling ends the adaptation, which the warm-up is.
    utils::capture.output(
      samples <- rjags::coda.samples(model, c("e", "c", "f"), n.iter = o$samples,
                                     progress.bar = "none")[[1]])
    done <- proc.time()[["elapsed"]]
    list(draws = as.matrix(samples)[, c("e", "c", "f"), drop = FALSE],
         seconds = c(warm - start, done - warm))
  }
  chains <- suppressWarnings(parallel::mclapply(seq_len(o$chains), run_chain,
                                                mc.cores = o$chains, mc.preschedule = FALSE))
  for (k in seq_along(chains)) {
    if (is.null(chains[[k]])) fail("chain ", k, " failed: its process ended without a result")
    if (inherits(chains[[k]], "try-error"))
      fail("chain ", k, " failed: ", trimws(conditionMessage(attr(chains[[k]], "condition"))))
  }

  header <- c("# program = JAGS by bench/jags/run_jags.R",
              paste0("# jags = ", as.character(rjags::jags.version())),
              paste0("# landscape = ", if (is.null(o$coordinates)) paste0("-d ", o$spacing)
                     else paste0("--coordinates ", o$coordinates)),
              paste0("# patches = ", N), paste0("# years = ", Y),
              paste0("# -i = ", o$observations), paste0("# -J = ", o$surveys),
              paste0("# -m = ", o$m), paste0("# -p = ", o$p),
              paste0("# bounds = e ", o$e[1], ",", o$e[2], " c ", o$c[1], ",", o$c[2], " f ",
                     o$f[1], ",", o$f[2]),
              paste0("# chains = ", o$chains), paste0("# warmup = ", o$warmup),
              paste0("# samples = ", o$samples), paste0("# seed = ", o$seed),
              "# free = e c f",
              "# loglik = NA: JAGS samples the hidden occupancy with the parameters",
              "chain,draw,e,c,f,m,p,loglik")
  number <- function(x) sprintf("%.17g", x)
  rows <- unlist(lapply(seq_along(chains), function(k) {
    d <- chains[[k]]$draws
    paste(k, seq_len(nrow(d)), number(d[, "e"]), number(d[, "c"]), number(d[, "f"]),
          number(o$m), number(o$p), "NA", sep = ",")
  }))
  temporary <- paste0(o$draws, ".tmp")
  written <- tryCatch({
    writeLines(c(header, rows), temporary)
    file.rename(temporary, o$draws)
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (!isTRUE(written)) {
    unlink(temporary)
    fail(o$draws, ": cannot be written")
  }

  seconds <- do.call(rbind, lapply(chains, function(chain) chain$seconds))
  cat(sprintf("JAGS %s: %d chains of %d warm-up and %d kept draws of e, c, f, seed %d\n",
              as.character(rjags::jags.version()), o$chains, o$warmup, o$samples, o$seed))
  cat(sprintf("slowest chain: %.2f s to compile and warm up, %.2f s to sample\n",
              max(seconds[, 1]), max(seconds[, 2])))
  cat("Wrote ", o$draws, "\n", sep = "")
}

main()
