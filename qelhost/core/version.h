// The system's version, as both runners (qel and qelhist) report it with --version.
#pragma once

namespace qelhost {

inline constexpr const char* system_version = "0.1.0";

}  // namespace qelhost
