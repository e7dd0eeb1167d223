#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errors.hpp"

namespace velquorn {

namespace {

// ---- Temporary files removed when a signal ends the run ----

// Names the handler may read at any moment: each slot is set only once its name is complete and
// emptied before the name is freed.
constexpr int kTemporarySlots = 64;
std::atomic<char*> temporaries[kTemporarySlots];
static_assert(std::atomic<char*>::is_always_lock_free, "the signal handler reads the slots");

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temporaries(int signal) {
  // Files first, then the folders they emptied.
  for (auto& slot : temporaries) {
    const char* name = slot.load();
    if (name != nullptr) unlink(name);
  }
  for (auto& slot : temporaries) {
    const char* name = slot.load();
    if (name != nullptr) rmdir(name);
  }
  // Ended by the signal itself, so that the exit status still tells which one.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
}

void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction handler {};
  handler.sa_handler = remove_temporaries;
  sigemptyset(&handler.sa_mask);
  for (int signal : kEndingSignals) sigaddset(&handler.sa_mask, signal);
  for (int signal : kEndingSignals) {
    struct sigaction previous {};
    sigaction(signal, nullptr, &previous);
    // A signal the run was started to ignore (nohup) stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &handler, nullptr);
  }
}

int register_temporary(const std::string& name) {
  char* copy = strdup(name.c_str());
  if (copy == nullptr) throw std::bad_alloc();
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    char* empty = nullptr;
    if (temporaries[slot].compare_exchange_strong(empty, copy)) return slot;
  }
  VELQUORN_BUG_CHECK(!"more temporary files than slots");
  return -1;
}

void unregister_temporary(int slot) {
  if (slot >= 0) std::free(temporaries[slot].exchange(nullptr));
}

// Holds the ending signals back while a temporary file is made and listed, so that none is left
// unlisted.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kEndingSignals) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// ---- Paths ----

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string read_link(const std::string& path) {
  std::vector<char> text(256);
  for (;;) {
    const ssize_t length = readlink(path.c_str(), text.data(), text.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < text.size())
      return std::string(text.data(), static_cast<std::size_t>(length));
    text.resize(text.size() * 2);
  }
}

bool inside_proc(const std::string& folder) {
  char* real = realpath(folder.c_str(), nullptr);
  if (real == nullptr) return false;
  const bool inside = std::strncmp(real, "/proc/", 6) == 0;
  std::free(real);
  return inside;
}

// The path after following every symbolic link of its last part. `throughProc` is set for a
// link into /proc (/dev/stdout, /dev/fd/N), whose text names no file that can be replaced: such
// a path is kept as given.
struct Resolved {
  std::string path;
  bool throughProc = false;
  int descriptor = -1;  // N of a link to /proc/self/fd/N or of /dev/fd/N: one of ours
};

// N of "/proc/self/fd/N" or "/dev/fd/N", else -1.
int own_descriptor(const std::string& path) {
  for (const char* prefix : {"/proc/self/fd/", "/dev/fd/"}) {
    const std::size_t length = std::strlen(prefix);
    if (path.compare(0, length, prefix) != 0 || path.size() == length) continue;
    int number = 0;
    for (std::size_t k = length; k < path.size(); ++k) {
      if (path[k] < '0' || path[k] > '9' || number > 100000) return -1;
      number = number * 10 + (path[k] - '0');
    }
    return number;
  }
  return -1;
}

Resolved resolve_links(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat status {};
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return {current, false};
    const std::string link = read_link(current);
    if (link.empty()) return {current, false};
    if (inside_proc(folder_of(current)) || link.compare(0, 6, "/proc/") == 0) {
      int descriptor = own_descriptor(current);
      if (descriptor < 0) descriptor = own_descriptor(link);
      return {path, true, descriptor};
    }
    current = link[0] == '/' ? link : folder_of(current) + "/" + link;
  }
  return {path, false};  // a loop of links: stat says so below
}

FileIdentity identity_of(const std::string& path) {
  FileIdentity identity;
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) {
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.comparable = S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode);
    return identity;
  }
  if (errno != ENOENT || stat(folder_of(path).c_str(), &status) != 0) {
    identity.comparable = false;
    return identity;
  }
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.name = name_of(path);
  return identity;
}

std::string error_text() { return std::strerror(errno); }

// False, with errno set, when not all could be written.
bool write_all(int descriptor, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(descriptor, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The identity of a file the run reads, through its symbolic links.
FileIdentity input_identity(const std::string& path) {
  return identity_of(resolve_links(path).path);
}

}  // namespace

RemovedOnSignal::RemovedOnSignal(const std::string& path) {
  EndingSignalsHeld held;
  install_signal_handlers();
  slot_ = register_temporary(path);
}

RemovedOnSignal::~RemovedOnSignal() { unregister_temporary(slot_); }

// ---- OutputFile ----

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  inspect();
  open();
}

OutputFile::OutputFile(std::string path, std::string option)
    : path_(std::move(path)), option_(std::move(option)) {}

OutputFile::~OutputFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  std::free(memory_);
  discard_temporary();
}

void OutputFile::discard_temporary() {
  if (temporary_.empty()) return;
  unlink(temporary_.c_str());
  unregister_temporary(slot_);
  slot_ = -1;
  temporary_.clear();
}

void OutputFile::inspect() {
  const std::string label = option_.empty() ? "" : " (" + option_ + ")";
  if (path_.empty())
    throw InputError((option_.empty() ? std::string("an output") : "option " + option_) +
                     ": the output file name is empty");
  auto refuse = [&](const std::string& what) { throw_input_error(path_, 0, what); };
  if (path_.back() == '/')
    refuse("cannot create the output file" + label + ": the name ends in '/', as a folder's does");

  const Resolved resolved = resolve_links(path_);
  target_ = resolved.path;
  struct stat status {};
  if (stat(target_.c_str(), &status) == 0) {
    exists_ = true;
    mode_ = status.st_mode;
    owner_ = status.st_uid;
    group_ = status.st_gid;
    if (S_ISDIR(status.st_mode)) refuse("the output file" + label + " is a folder");
    if (S_ISSOCK(status.st_mode)) refuse("the output file" + label + " is a socket");
    if (access(target_.c_str(), W_OK) != 0)
      refuse("cannot write the output file" + label + ": " + error_text());
    // The superuser may write any file, but a file without write permission is not meant to
    // be written.
    if ((status.st_mode & 0222) == 0) {
      char mode[16];
      std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(status.st_mode & 0777));
      refuse("cannot write the output file" + label + ": it is read-only (mode " + mode + ")");
    }
    identity_ = identity_of(target_);
    descriptor_ = resolved.descriptor;
    if (descriptor_ >= 0)
      placing_ = Placing::kDescriptor;
    else if (resolved.throughProc)
      placing_ = S_ISREG(status.st_mode) ? Placing::kAppendTo : Placing::kWriteInto;
    else if (!S_ISREG(status.st_mode) || status.st_nlink > 1)
      placing_ = Placing::kWriteInto;
    return;
  }
  if (errno != ENOENT || resolved.throughProc)
    refuse("cannot create the output file" + label + ": " + error_text());
  const std::string folder = folder_of(target_);
  if (stat(folder.c_str(), &status) != 0)
    refuse("cannot create the output file" + label + ": " +
           (errno == ENOENT ? "the folder " + folder + " does not exist" : error_text()));
  if (!S_ISDIR(status.st_mode))
    refuse("cannot create the output file" + label + ": " + folder + " is not a folder");
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    refuse("cannot create the output file" + label + " in the folder " + folder + ": " +
           error_text());
  identity_ = identity_of(target_);
}

int OutputFile::make_temporary(int& error) {
  std::vector<char> name(target_.begin(), target_.end());
  const char suffix[] = ".partial-XXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof suffix);
  int descriptor;
  {
    EndingSignalsHeld held;
    install_signal_handlers();
    descriptor = mkstemp(name.data());
    error = errno;
    if (descriptor >= 0) {
      temporary_ = name.data();
      slot_ = register_temporary(temporary_);
    }
  }
  if (descriptor < 0) return descriptor;
  mode_t permissions = mode_ & 07777;
  if (!exists_) {
    const mode_t mask = umask(0);
    umask(mask);
    permissions = 0666 & ~mask;
  }
  // mkstemp makes the file private; give it the replaced file's mode (or the one fopen would give
  // a new file) and, where allowed, its owner.
  fchmod(descriptor, permissions);
  if (exists_ && (owner_ != geteuid() || group_ != getegid()) &&
      fchown(descriptor, owner_, group_) == 0)
    fchmod(descriptor, permissions);  // a change of owner clears the set-id bits
  return descriptor;
}

void OutputFile::open() {
  const std::string label = option_.empty() ? "" : " (" + option_ + ")";
  if (placing_ == Placing::kRename) {
    int error = 0;
    const int descriptor = make_temporary(error);
    if (descriptor < 0) {
      // A writable file in a folder that takes no new file: written in place at the end.
      if (!(exists_ && (error == EACCES || error == EPERM || error == EROFS)))
        throw_input_error(path_, 0,
                          "cannot create the output file" + label + ": " + std::strerror(error));
      placing_ = Placing::kWriteInto;
    } else if (late_) {
      // The folder takes the temporary file; it is made again once the contents are complete.
      close(descriptor);
      discard_temporary();
    } else {
      stream_ = fdopen(descriptor, "wb");
      if (stream_ == nullptr) {
        close(descriptor);
        discard_temporary();
        throw_input_error(path_, 0, "cannot write the output file" + label + ": " + error_text());
      }
      return;
    }
  }
  // The private copy: an unnamed temporary file, or memory where none can be made.
  stream_ = std::tmpfile();
  if (stream_ == nullptr) {
    stream_ = open_memstream(&memory_, &memorySize_);
    inMemory_ = true;
  }
  if (stream_ == nullptr)
    throw_input_error(path_, 0, "cannot write the output file" + label + ": " + error_text());
}

void OutputFile::stage() {
  int error = 0;
  const int descriptor = make_temporary(error);
  if (descriptor < 0)
    throw_input_error(path_, 0,
                      std::string("cannot create the output file: ") + std::strerror(error));
  try {
    copy_contents(descriptor);
  } catch (...) {
    close(descriptor);
    discard_temporary();
    throw;
  }
  if (close(descriptor) != 0) {
    discard_temporary();
    throw_input_error(path_, 0, std::string("could not write the output file: ") + error_text());
  }
}

void OutputFile::finish() {
  if (finished_) return;
  bool failed = std::ferror(stream_) != 0;
  if ((placing_ == Placing::kRename && !late_) || inMemory_) {
    // A temporary file, or the memory copy (whose buffer is complete once closed).
    failed = std::fclose(stream_) != 0 || failed;
    stream_ = nullptr;
  } else {
    failed = std::fflush(stream_) != 0 || failed;
  }
  finished_ = true;
  if (failed) throw_input_error(path_, 0, "could not write the output file (disk full?)");
}

void OutputFile::write_into_target() {
  if (placing_ == Placing::kDescriptor) {
    // Our own standard output (or another open descriptor): after what the console has sent to
    // it, at the place it has reached.
    std::fflush(stdout);
    std::fflush(stderr);
    copy_contents(descriptor_);
    return;
  }
  int flags = O_WRONLY | O_CLOEXEC;
  if (placing_ == Placing::kAppendTo) flags |= O_APPEND;
  if (placing_ == Placing::kWriteInto && S_ISREG(mode_)) flags |= O_TRUNC;
  // A FIFO blocks here until a reader opens it.
  int descriptor;
  do descriptor = ::open(target_.c_str(), flags);
  while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0)
    throw_input_error(path_, 0, std::string("cannot write the output file: ") + error_text());
  try {
    copy_contents(descriptor);
  } catch (...) {
    close(descriptor);
    throw;
  }
  if (close(descriptor) != 0)
    throw_input_error(path_, 0, std::string("could not write the output file: ") + error_text());
}

void OutputFile::copy_contents(int descriptor) {
  bool written = true;
  if (inMemory_) {
    written = write_all(descriptor, memory_, memorySize_);
  } else {
    std::rewind(stream_);
    std::vector<char> block(1 << 16);
    std::size_t count;
    while (written && (count = std::fread(block.data(), 1, block.size(), stream_)) > 0)
      written = write_all(descriptor, block.data(), count);
    if (std::ferror(stream_)) written = false;
  }
  if (!written) throw_input_error(path_, 0, "could not write the output file: " + error_text());
}

void OutputFile::place() {
  if (placing_ == Placing::kRename) {
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0)
      throw_input_error(path_, 0, std::string("cannot replace the output file: ") + error_text());
    unregister_temporary(slot_);
    slot_ = -1;
    temporary_.clear();
  } else {
    write_into_target();
  }
  committed_ = true;
}

bool OutputFile::staged_late() const {
  return late_ && placing_ == Placing::kRename && temporary_.empty();
}

void OutputFile::commit() {
  finish();
  if (committed_) return;
  if (staged_late()) stage();
  place();
}

// ---- RunOutputs ----

void RunOutputs::add_input(const std::string& option, const std::string& path) {
  inputs_.push_back({option, path});
}

OutputFile& RunOutputs::add_output(const std::string& option, const std::string& path,
                                   Temporary temporary) {
  outputs_.push_back(std::unique_ptr<OutputFile>(new OutputFile(path, option)));
  outputs_.back()->late_ = temporary == Temporary::kAtTheEnd;
  return *outputs_.back();
}

void RunOutputs::open() {
  for (auto& output : outputs_) output->inspect();
  auto also = [](const std::string& path, const std::string& other) {
    return path == other ? std::string() : " " + other;
  };
  for (std::size_t k = 0; k < outputs_.size(); ++k) {
    const OutputFile& output = *outputs_[k];
    if (!output.identity_.comparable) continue;
    for (std::size_t j = 0; j < k; ++j)
      if (outputs_[j]->identity_.comparable && outputs_[j]->identity_ == output.identity_)
        throw_input_error(output.path_, 0,
                          "the output files of " + outputs_[j]->option_ +
                              also(output.path_, outputs_[j]->path_) + " and " + output.option_ +
                              " are the same file: give each its own name");
    for (const Input& input : inputs_) {
      const FileIdentity identity = input_identity(input.path);
      if (identity.comparable && identity == output.identity_)
        throw_input_error(output.path_, 0,
                          "the output file (" + output.option_ + ") is the input file (" +
                              input.option + also(output.path_, input.path) +
                              "): writing it would destroy the input; give another name");
    }
  }
  for (auto& output : outputs_) output->open();
}

void RunOutputs::commit() {
  for (auto& output : outputs_) output->finish();
  // Every file beside its target before any is put in place, so that a full disk replaces none.
  for (auto& output : outputs_)
    if (output->staged_late()) output->stage();
  for (auto& output : outputs_)
    if (output->placing_ != OutputFile::Placing::kRename) output->commit();
  for (auto& output : outputs_) output->commit();
}

void write_rows(std::FILE* out, const DoubleMatrix& table) {
  for (std::size_t row = 0; row < table.rows(); ++row) {
    for (std::size_t column = 0; column < table.columns(); ++column)
      std::fprintf(out, "%.20lf\t", table[row][column]);
    std::fprintf(out, "\n");
  }
}

}  // namespace velquorn
