/*
 * Keeps each value with its line number in a map ordered by key. add fills it, and the lookups
 * turn a missing or unknown key into a message that names the file.
 */
#include "keyed_lines.hpp"

#include <utility>

#include "errors.hpp"

namespace velquorn {

KeyedLines::KeyedLines(std::string file, std::string keyPrefix, std::string missingNote)
    : file_(std::move(file)),
      keyPrefix_(std::move(keyPrefix)),
      missingNote_(std::move(missingNote)) {}

void KeyedLines::add(const std::string& key, const std::string& value, long line) {
  // emplace leaves an existing entry alone, so `at` still holds the first line for the message.
  const auto [at, added] = entries_.emplace(key, Entry{value, line});
  if (!added)
    throw_input_error(
        file_, line,
        key + " is given twice (first on line " + std::to_string(at->second.line) + ")");
}

// The pointer outlives later calls of add, since a std::map does not move its entries.
const KeyedLines::Entry* KeyedLines::find(const std::string& key) const {
  const auto at = entries_.find(key);
  return at == entries_.end() ? nullptr : &at->second;
}

const KeyedLines::Entry& KeyedLines::required(const std::string& key) const {
  const Entry* entry = find(key);
  if (entry == nullptr)
    throw_input_error(file_, 0, "has no \"" + keyPrefix_ + key + " = ...\" line: " + missingNote_);
  return *entry;
}

void KeyedLines::require_known(const std::set<std::string>& known, const std::string& why) const {
  const std::pair<const std::string, Entry>* first = nullptr;
  // The map runs in key order, so the smallest line number has to be searched for.
  for (const auto& entry : entries_)
    if (known.count(entry.first) == 0 &&
        (first == nullptr || entry.second.line < first->second.line))
      first = &entry;
  if (first != nullptr)
    throw_input_error(file_, first->second.line, "the key '" + first->first + "' " + why);
}

}  // namespace velquorn
