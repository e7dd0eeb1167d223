// The "key = value" lines of a sidecar or of a draws file's header, by key: each key once, each
// value with the line it stands on, for messages that name it.
#pragma once

#include <map>
#include <set>
#include <string>

namespace velquorn {

class KeyedLines {
 public:
  struct Entry {
    std::string value;
    long line;
  };

  // `file` names the file in messages; a missing key is refused as having no "KEY = ..." line
  // (`keyPrefix` before KEY, "# " in a draws file), followed by `missingNote`.
  KeyedLines(std::string file, std::string keyPrefix, std::string missingNote);

  // Refuses (InputError naming the file and `line`) a key given twice.
  void add(const std::string& key, const std::string& value, long line);
  const Entry* find(const std::string& key) const;
  const Entry& required(const std::string& key) const;
  // Refuses the first key, by line, that is not one of `known`, with `why` after its name.
  void require_known(const std::set<std::string>& known, const std::string& why) const;

  const std::string& file() const { return file_; }

 private:
  std::string file_, keyPrefix_, missingNote_;
  std::map<std::string, Entry> entries_;
};

}  // namespace velquorn
