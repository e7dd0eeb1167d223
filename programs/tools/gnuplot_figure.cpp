/*
 * Picks a picture format from a file name, builds the matching gnuplot settings, and runs gnuplot
 * as a child process inside a temporary folder. A caller writes its script into a PlotFolder, then
 * passes the folder to run_gnuplot with the script's name and the output name that the preamble
 * was given. The picture comes back as bytes in memory, so it outlives the folder, which its
 * destructor deletes. Failures at each stage are thrown, with gnuplot's own last words added once
 * it has run.
 */
#include "gnuplot_figure.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

#include "errors.hpp"

extern char** environ;

namespace velquorn {

namespace {

const char* const kLogName = "gnuplot.log";

std::string lower_case(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return text;
}

std::string read_whole(const std::string& path) {
  // A file that cannot be opened reads as an empty string, which run_gnuplot relies on to notice a
  // picture that was never written.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The last lines gnuplot wrote on standard error, where it says what went wrong.
std::string tail_of(const std::string& text, std::size_t lines) {
  std::size_t end = text.find_last_not_of("\n \t");
  if (end == std::string::npos) return "(gnuplot said nothing)";
  // Walks back from the last visible character, counting newlines. For "a\nb\nc\n" and 2 lines, it
  // stops on the newline after "a", steps past it and returns "b\nc". A shorter text is returned
  // from its start.
  std::size_t start = end + 1;
  for (std::size_t seen = 0; start > 0 && seen < lines;)
    if (text[--start] == '\n') ++seen;
  if (text[start] == '\n') ++start;
  return text.substr(start, end + 1 - start);
}

// posix_spawn file actions, released on every path.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  // A copy would make two destructors release the same actions.
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

ImageFormat image_format(const std::string& path) {
  // Searching for the slash as well keeps a dot in a folder's name from counting: "v1.png/map"
  // stops at the slash and is rejected, while "map.PNG" gives ".png".
  const std::size_t dot = path.find_last_of("./");
  const std::string extension =
      dot != std::string::npos && path[dot] == '.' ? lower_case(path.substr(dot)) : "";
  if (extension == ".png") return ImageFormat::kPng;
  if (extension == ".svg") return ImageFormat::kSvg;
  throw_input_error(path, 0,
                    "the picture's name must end in .png or .svg, which choose its format");
}

std::string gnuplot_preamble(ImageFormat format, const std::string& outputName, PictureSize size) {
  const std::string pixels = std::to_string(size.width) + "," + std::to_string(size.height);
  std::string text = "reset\n";
  if (format == ImageFormat::kPng)
    // The cairo terminal draws smooth lines and text; the plain one is the fallback of builds
    // without it.
    text +=
        "if (strstrt(GPVAL_TERMINALS, \"pngcairo\") > 0) {\n"
        "  set terminal pngcairo size " +
        pixels +
        " enhanced font \"sans,18\" linewidth 2\n"
        "} else {\n"
        "  set terminal png size " +
        pixels +
        " enhanced\n"
        "}\n";
  else
    text += "set terminal svg size " + pixels +
            " enhanced font \"sans,18\" linewidth 2 background rgb \"white\"\n";
  text += "set output '" + outputName + "'\n";
  text += "set border linewidth 1.5\nset tics out nomirror\n";
  return text;
}

namespace {

std::string temporary_base() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the folder's path would begin at the root
  // directory.
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

}  // namespace

PlotFolder::PlotFolder() : PlotFolder(temporary_base()) {}

PlotFolder::PlotFolder(const std::string& base) {
  std::string pattern = base + "/velquorn_plot.XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer ending in a
  // null.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr)
    throw_input_error(pattern, 0,
                      std::string("cannot create a temporary folder: ") + std::strerror(errno));
  path_ = name.data();
  expect("");
}

void PlotFolder::expect(const std::string& name) const {
  removedOnSignal_.push_back(std::make_unique<RemovedOnSignal>(name.empty() ? path_ : file(name)));
}

PlotFolder::~PlotFolder() {
  // With an error code, remove_all reports failure without throwing a filesystem error out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void PlotFolder::write(const std::string& name, const std::string& text) const {
  const std::string path = file(name);
  expect(name);
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Closing flushes the buffer, so the test below also catches a write that fails only then, as
  // well as a failed open.
  out.close();
  if (!out) throw_input_error(path, 0, "could not write the temporary file (disk full?)");
}

std::string run_gnuplot(const PlotFolder& folder, const std::string& scriptName,
                        const std::string& outputName) {
  // gnuplot reads nothing but the script and runs in the folder, where every name the script uses
  // is one of ours.
  folder.expect(kLogName);
  folder.expect(outputName);
  SpawnActions actions;
  // The child performs these actions in the order added: the folder change comes first so that the
  // relative log name lands in the folder, and standard error is duplicated only after standard
  // output points to the log.
  posix_spawn_file_actions_addchdir_np(actions.get(), folder.path().c_str());
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, kLogName,
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  std::string program = "gnuplot", script = scriptName;
  char* const arguments[] = {program.data(), script.data(), nullptr};
  pid_t child = 0;
  // posix_spawnp returns the error number itself, so the messages use started and not errno.
  const int started = posix_spawnp(&child, "gnuplot", actions.get(), nullptr, arguments, environ);
  if (started != 0)
    throw InputError(std::string("cannot start gnuplot: ") + std::strerror(started) +
                     (started == ENOENT ? " (install it: apt-get install gnuplot-nox, or run "
                                          "scripts/setup)"
                                        : ""));
  int status = 0;
  // A signal can interrupt the wait with EINTR while the child still runs, so only other errors
  // end it.
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR)
      throw InputError(std::string("lost track of gnuplot: ") + std::strerror(errno));

  const std::string log = read_whole(folder.file(kLogName));
  // A child killed by a signal has no exit code, so WIFEXITED is tested first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw InputError("gnuplot could not draw the picture: " + tail_of(log, 3));
  std::string picture = read_whole(folder.file(outputName));
  // A zero exit status does not prove that anything was drawn; a missing output file also ends up
  // here.
  if (picture.empty()) throw InputError("gnuplot drew an empty picture: " + tail_of(log, 3));
  return picture;
}

}  // namespace velquorn
