// What --version prints: the suite's version, the git revision it was built from and the build
// type.
#pragma once

namespace velquorn {

const char* version();
const char* git_revision();
const char* build_type();

}  // namespace velquorn
