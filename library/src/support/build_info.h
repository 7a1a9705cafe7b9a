// Texts about this build and this machine. Built once, valid for the life of the process;
// any thread.
#pragma once

#include <string>

namespace tavrine {

const std::u16string& VersionText();    // the project version, e.g. u"1.0.0"
const std::u16string& BuildInfoText();  // compiler, architecture, build type, linked versions
const std::string& SimdText();          // CPU features detected at run time, and their users

}  // namespace tavrine
