// Pictures drawn by gnuplot: the picture format chosen by the file's extension, a private folder
// for the plotted data and the script, and gnuplot started without a shell, so that no file name
// can become part of a command.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "output_file.hpp"

namespace velquorn {

enum class ImageFormat { kPng, kSvg };

// By the extension of `path`, ".png" or ".svg" in any case; InputError for any other.
ImageFormat image_format(const std::string& path);

// The picture's size in pixels (in SVG's units): a figure of many panels asks for more.
struct PictureSize {
  int width = 1200, height = 900;
};

// The lines that open a script: the terminal (pngcairo where gnuplot has it, else png; or svg),
// the size and fonts for print, and the output `outputName` inside the folder.
std::string gnuplot_preamble(ImageFormat format, const std::string& outputName,
                             PictureSize size = {});

// A fresh folder under TMPDIR (or /tmp), or under `base` when given, removed with everything in
// it, also when a signal ends the run.
class PlotFolder {
 public:
  PlotFolder();
  explicit PlotFolder(const std::string& base);
  ~PlotFolder();
  PlotFolder(const PlotFolder&) = delete;
  PlotFolder& operator=(const PlotFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes `text` to the file `name` of the folder.
  void write(const std::string& name, const std::string& text) const;
  // A file that another program writes into the folder.
  void expect(const std::string& name) const;

 private:
  std::string path_;
  // The folder first; emptied of its files, it is removed after them.
  mutable std::vector<std::unique_ptr<RemovedOnSignal>> removedOnSignal_;
};

// Runs gnuplot on the script `scriptName` inside `folder` (its working folder) and returns the
// bytes of the picture it wrote to `outputName`. Throws InputError when gnuplot cannot be started,
// fails (with what it said), or writes no picture.
std::string run_gnuplot(const PlotFolder& folder, const std::string& scriptName,
                        const std::string& outputName);

}  // namespace velquorn
